// Typed reading of JSON values for the settings records, with messages that name where the
// value sits ("instances[0].color: ...") and what was expected. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv::json_read {

// "where: " or nothing when where is empty.
std::string prefix(std::string_view where);
// The location of a key below `where` ("where.key", or "key" at the top).
std::string member(std::string_view where, std::string_view key);
// The location of an array element ("where[i]").
std::string element(std::string_view where, std::size_t index);

std::unexpected<Error> invalid_type(std::string_view where, const Json& value, std::string_view expected);
std::unexpected<Error> missing_field(std::string_view where, std::string_view key);

Result<bool> boolean(const Json& value, std::string_view where);
Result<std::string> text(const Json& value, std::string_view where);
Result<std::optional<std::string>> optional_text(const Json& value, std::string_view where);
// An integer within the signed 64-bit range; a number with a fraction is refused.
Result<std::int64_t> int64(const Json& value, std::string_view where);
// Any number, integers read as floating point.
Result<double> number(const Json& value, std::string_view where);

// Moves a successful read into `field`, or answers its error.
template <class T, class R>
Status<> assign(T& field, R&& read) {
    if (!read) return std::unexpected(read.error());
    field = std::move(*read);
    return {};
}

// An array whose elements are each read by read_one(element, where-of-element).
template <class T, class ReadOne>
Result<std::vector<T>> sequence(const Json& value, std::string_view where, std::string_view expected,
                                ReadOne read_one) {
    if (!value.is_array()) return invalid_type(where, value, expected);
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = read_one(value[i], element(where, i));
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace qv::json_read
