/*
 * Turns error codes into names and JSON, and names back into codes. The name table is generated
 * from the same list as the enum, so a code's number is its index in the table.
 */
#include "core/common/error_code.h"

#include <array>

#include "core/common/result.h"

namespace qv {

namespace {

constexpr std::array NAMES = {
#define QV_ERROR_CODE_NAME(name) std::string_view(#name),
    QV_ERROR_CODES(QV_ERROR_CODE_NAME)
#undef QV_ERROR_CODE_NAME
};

}  // namespace

std::string_view error_code_name(ErrorCode code) {
    const auto i = static_cast<std::size_t>(code);
    // A number past the table's end reads as "failed" instead of indexing outside it.
    return i < NAMES.size() ? NAMES[i] : std::string_view("failed");
}

std::optional<ErrorCode> error_code_from_name(std::string_view name) {
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        if (NAMES[i] == name) return static_cast<ErrorCode>(i);
    return std::nullopt;
}

Json error_json(const Error& error) {
    Json out = Json::object();
    out["code"] = error_code_name(error.code);
    out["params"] = error.params.is_object() ? error.params : Json::object();
    return out;
}

Error caused(ErrorCode code, std::string message, const Error& cause, Json params) {
    if (!params.is_object()) params = Json::object();
    // The cause goes in with its own params, so a chain of causes nests; a "cause" already in
    // `params` is replaced.
    params["cause"] = error_json(cause);
    return Error{std::move(message), code, std::move(params)};
}

}  // namespace qv
