// An error as a page receives it, with the text only the log keeps: {"code", "params", "text"}.
// Comparing this whole value checks the code, every parameter and the message at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/common/result.h"

namespace qv::test {

inline Json error_of(const Error& e) {
    Json out = error_json(e);
    out["text"] = e.text();
    return out;
}

inline Json error_is(std::string_view code, std::string text, Json params = Json::object()) {
    return Json{{"code", std::string(code)}, {"params", std::move(params)}, {"text", std::move(text)}};
}

// {"code", "params"}: how an error's params hold the error that led to it, as "cause".
inline Json cause_is(std::string_view code, Json params = Json::object()) {
    return Json{{"code", std::string(code)}, {"params", std::move(params)}};
}

}  // namespace qv::test
