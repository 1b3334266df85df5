// Day numbers and start times as the feeds count them. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// Quotient rounded toward minus infinity (C++ '/' truncates toward zero, which puts the
// seconds before 1970 and negative offsets on the wrong day). `d` must be positive.
constexpr std::int64_t floor_div(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    if ((n % d != 0) && (n < 0)) --q;
    return q;
}

// Days since 1970-01-01 (day 0) of a calendar date; none when the date does not exist.
std::optional<std::int64_t> civil_day_number(std::int64_t year, unsigned month, unsigned day);

// The day number of an item's cached `due` when the whole text is a "%Y-%m-%d" date.
std::optional<std::int64_t> due_day_number(std::optional<std::string_view> due);

// The user's local day: floor((now + offset east of UTC) / 86400).
constexpr std::int64_t local_day_number(std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return floor_div(now_secs + tz_offset_secs, 86400);
}

// An RFC 3339 date-time with its offset: "T", "t" or a blank between date and time, an
// optional fraction of a second, "Z" or "+hh:mm"/"-hh:mm".
struct Rfc3339 {
    std::int64_t utc_secs = 0;     // seconds since 1970-01-01 UTC
    std::int32_t offset_secs = 0;  // the offset written in the text
    int hour = 0;                  // wall-clock time in that offset
    int minute = 0;
};
std::optional<Rfc3339> parse_rfc3339(std::string_view text);

}  // namespace qv
