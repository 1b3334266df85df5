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

}  // namespace qv
