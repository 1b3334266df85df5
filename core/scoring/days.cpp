/*
 * Turns date and date-time text into day numbers and UTC seconds. Both text parsers read the date
 * through one fixed-position reader, which passes its numbers to the calendar check, so a date
 * that does not exist is refused the same way on either path. A failed step answers an empty
 * optional, which the callers hand up as it is. There is no shared state.
 */
#include "core/scoring/days.h"

namespace qv {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
    // Callers may ask past the end of the text: "+05" cut short fails here instead of being read
    // out of bounds.
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "YYYY-MM-DD" at the start of `s`. Every row's dates come through here, several times.
std::optional<std::int64_t> read_date(std::string_view s) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    // The subtraction is unsigned, so a character below '0' wraps to a huge number and the single
    // test against 9 catches both sides.
    auto digit = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0'; };
    static constexpr std::size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9};
    for (std::size_t i : kDigits)
        if (digit(i) > 9) return std::nullopt;
    const unsigned year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    return civil_day_number(year, digit(5) * 10 + digit(6), digit(8) * 10 + digit(9));
}

}  // namespace

std::optional<std::int64_t> civil_day_number(std::int64_t year, unsigned month, unsigned day) {
    if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static constexpr unsigned kLastDay[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // February gets its 29th here: 2024-02-29 passes, 2023-02-29 and 1900-02-29 do not.
    if (day > kLastDay[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from 1970-01-01 in the proleptic Gregorian calendar, each year counted from March.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // The 399 makes the division round down for negative years: y = -1 gives era -1 and year 399
    // of it, not era 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March as 0. Starting in March puts the leap day last, so it
    // shifts no other month: 1 January is (153 * 10 + 2) / 5 = 306.
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01: era 4, year 369, day 306, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> due_day_number(std::optional<std::string_view> due) {
    // read_date looks only at the first ten characters, so the length test is what refuses a date
    // followed by a time.
    if (!due || due->size() != 10) return std::nullopt;
    return read_date(*due);
}

std::optional<Rfc3339> parse_rfc3339(std::string_view s) {
    // date, separator, time: "YYYY-MM-DDTHH:MM:SS" is 19 bytes
    if (s.size() < 20) return std::nullopt;
    auto day = read_date(s);
    if (!day) return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    auto hh = digits(s, 11, 2);
    auto mm = digits(s, 14, 2);
    auto ss = digits(s, 17, 2);
    if (!hh || !mm || !ss || s[13] != ':' || s[16] != ':') return std::nullopt;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (*hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos;
        // A point needs at least one digit after it. The fraction itself is dropped, so the result
        // is in whole seconds.
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    std::int32_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        auto oh = digits(s, pos + 1, 2);
        auto om = digits(s, pos + 4, 2);
        if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        // East of UTC is positive and is subtracted below: "+05:30" gives 19800, "-05:30" gives
        // -19800.
        offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Text left over after the offset fails the whole parse.
    if (pos != s.size()) return std::nullopt;
    Rfc3339 out;
    out.hour = *hh;
    out.minute = *mm;
    out.offset_secs = offset;
    out.utc_secs = *day * 86400 + *hh * 3600 + *mm * 60 + *ss - offset;
    return out;
}

}  // namespace qv
