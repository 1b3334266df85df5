/*
 * Checks the kind of a JSON value before taking it out, so that a mismatch comes back as an error
 * with its location instead of an exception or a silent conversion. The location is plain text
 * that callers extend with member and element as they go down, and prefix puts it in front of the
 * message. No state is kept between calls.
 */
#include "core/app/settings/json_read.h"

#include <fmt/format.h>

#include <limits>

namespace qv::json_read {

namespace {

// Scalars are shown with their value and containers by kind alone, so a large array does not end
// up in the message. Strings go through dump, which adds quotes and escapes.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::string:
            return fmt::format("string {}", value.dump());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace

std::string prefix(std::string_view where) {
    return where.empty() ? std::string() : fmt::format("{}: ", where);
}

// Calls nest: element("instances", 0) and then member with "color" give "instances[0].color".
std::string member(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

std::string element(std::string_view where, std::size_t index) {
    return fmt::format("{}[{}]", where, index);
}

// A string "red" read as an integer at `color` gives: color: invalid type: string "red", expected
// i64.
std::unexpected<Error> invalid_type(std::string_view where, const Json& value, std::string_view expected) {
    return fail(fmt::format("{}invalid type: {}, expected {}", prefix(where), describe(value), expected));
}

std::unexpected<Error> missing_field(std::string_view where, std::string_view key) {
    return fail(fmt::format("{}missing field `{}`", prefix(where), key));
}

Result<bool> boolean(const Json& value, std::string_view where) {
    if (!value.is_boolean()) return invalid_type(where, value, "a boolean");
    return value.get<bool>();
}

Result<std::string> text(const Json& value, std::string_view where) {
    if (!value.is_string()) return invalid_type(where, value, "a string");
    return value.get<std::string>();
}

// Only null counts as absent; an empty string is kept as a present, empty text.
Result<std::optional<std::string>> optional_text(const Json& value, std::string_view where) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return invalid_type(where, value, "a string or null");
    return value.get<std::string>();
}

// The unsigned test must come first, because the library counts unsigned values as integers too.
// Taken by the signed branch, 9223372036854775808, one above the limit, would turn negative
// instead of being refused.
Result<std::int64_t> int64(const Json& value, std::string_view where) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(fmt::format("{}invalid value: integer `{}`, expected i64", prefix(where), v));
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Floating point values end here, even whole ones such as 3.0.
    return invalid_type(where, value, "i64");
}

// Integers beyond 2^53 may be rounded, as a double cannot hold each of them exactly.
Result<double> number(const Json& value, std::string_view where) {
    if (!value.is_number()) return invalid_type(where, value, "a number");
    return value.get<double>();
}

}  // namespace qv::json_read
