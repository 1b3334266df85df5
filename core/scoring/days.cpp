#include "core/scoring/days.h"

#include <chrono>

namespace qv {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "YYYY-MM-DD" at the start of `s`.
std::optional<std::int64_t> read_date(std::string_view s) {
    auto y = digits(s, 0, 4);
    auto m = digits(s, 5, 2);
    auto d = digits(s, 8, 2);
    if (!y || !m || !d || s[4] != '-' || s[7] != '-') return std::nullopt;
    return civil_day_number(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
}

}  // namespace

std::optional<std::int64_t> civil_day_number(std::int64_t year, unsigned month, unsigned day) {
    using namespace std::chrono;
    if (year < -32767 || year > 32767) return std::nullopt;
    year_month_day ymd{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                       std::chrono::day{day}};
    if (!ymd.ok()) return std::nullopt;
    return sys_days(ymd).time_since_epoch().count();
}

std::optional<std::int64_t> due_day_number(std::optional<std::string_view> due) {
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
    if (*hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos;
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
        offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    Rfc3339 out;
    out.hour = *hh;
    out.minute = *mm;
    out.offset_secs = offset;
    out.utc_secs = *day * 86400 + *hh * 3600 + *mm * 60 + *ss - offset;
    return out;
}

}  // namespace qv
