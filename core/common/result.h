// Errors are values: every fallible operation answers a Result.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "core/common/error_code.h"
#include "core/common/json.h"

namespace qv {

// A failure: what the log keeps (`message`, in Spanish), and what a page needs to say it in the
// user's language (`code` and `params`). Params are named values, texts or numbers; "cause" holds
// the error that led to this one, as error_json writes it, and "odoo" Odoo's own words.
struct Error {
    std::string message;
    ErrorCode code = ErrorCode::failed;
    Json params = Json::object();

    const std::string& text() const { return message; }
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T, class E = Error>
using Result = std::expected<T, E>;

// Result of an operation that answers nothing on success.
template <class E = Error>
using Status = std::expected<void, E>;

// A failure with no code of its own: the page says only that it failed.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

inline std::unexpected<Error> fail(ErrorCode code, std::string message, Json params = Json::object()) {
    return std::unexpected(Error{std::move(message), code, std::move(params)});
}

// {"code", "params"}: what a page reads of an error, and how a cause is kept in params.
Json error_json(const Error& error);

// The error `code` that `cause` led to: `message` is the whole text the log keeps, and the cause
// goes into params as "cause", for the page to write.
Error caused(ErrorCode code, std::string message, const Error& cause, Json params = Json::object());

}  // namespace qv
