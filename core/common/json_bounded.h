// Reading JSON that another party wrote (a server's answer, a page's message). The reading is
// as lenient as the library's own (a key given twice keeps the last value), but arrays and
// objects may nest only so deep: copying, writing out or comparing a value recurses once per
// level, so a few hundred thousand levels in a small text would exhaust the stack later, far
// from the read. Safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

// Odoo's answers and the pages' messages nest a handful of levels; this leaves ample room.
inline constexpr std::size_t kMaxJsonDepth = 256;

enum class JsonReadError {
    syntax,    // not one JSON value
    too_deep,  // arrays and objects nested past the bound
};

// The value of `text` ("[]" is one level deep, "[[]]" two), or why there is none.
Result<Json, JsonReadError> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace qv
