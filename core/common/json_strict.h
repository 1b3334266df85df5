// Strict JSON text reading for files and arguments that a person or another program wrote:
// one value, white space around it, nothing after it, and no object with a key given twice
// (the usual reader keeps the last one silently). Safe from any thread.
#pragma once

#include <string_view>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

// The parsed value, or a reader's message: the syntax error with its line and column,
// "duplicate field `<key>`", or "nested deeper than 256 levels".
Result<Json> parse_json_strict(std::string_view text);

// As parse_json_strict, but a key given twice in an object does not stop the reading: the object
// keeps both members, in text order (items() yields both; find() and at() the first). A reader
// then refuses the repeat in an object it reads and passes over it inside a value it skips.
Result<Json> parse_json_keeping_repeats(std::string_view text);

}  // namespace qv
