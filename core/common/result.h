// Errors are values: every fallible operation answers a Result.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qv {

// A plain error text, for failures that reach the user or a log as they are.
struct Error {
    std::string message;

    const std::string& text() const { return message; }
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T, class E = Error>
using Result = std::expected<T, E>;

// Result of an operation that answers nothing on success.
template <class E = Error>
using Status = std::expected<void, E>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace qv
