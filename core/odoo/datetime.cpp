/*
 * Converts between Odoo's date and datetime text, UTC instants and local time in a zone. Datetime
 * text is read as UTC, and a zone is applied only afterwards, through TimeZone, where a null zone
 * pointer stands for UTC. Parsers return nothing for text they can't read, so callers must test
 * the result before using it. Going from local time back to UTC passes through local_to_utc, the
 * one place that deals with hours skipped or repeated by clock changes.
 */
#include "core/odoo/datetime.h"

#include "core/odoo/text.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <stdexcept>

namespace qv {
namespace {

using namespace std::chrono;

// Reads exactly `n` ASCII digits.
bool read_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    // There is no bounds check, so the caller must know that pos + n fits in the text. After a
    // failure `out` may hold a partial number.
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD" in exactly the first 10 bytes of `s` (which has at least 10).
std::optional<year_month_day> read_date(std::string_view s) {
    int y = 0, m = 0, d = 0;
    if (!read_digits(s, 0, 4, y) || s[4] != '-' || !read_digits(s, 5, 2, m) || s[7] != '-' ||
        !read_digits(s, 8, 2, d))
        return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // Digits alone do not make a date: this refuses days the calendar lacks, such as 2023-02-29.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

std::string two(long v) {
    return fmt::format("{:02}", v);
}

// The instants whose local form, in any zone (offsets stay under a day), still has a four-digit
// year: what the app writes from them must read back.
constexpr sys_seconds kFirstWritable = sys_days{year{0} / January / 2};
// This is 9999-12-30 23:59:59, so even an offset of 23:59:59 ahead ends at 9999-12-31 23:59:58.
constexpr sys_seconds kLastWritable = sys_days{year{9999} / December / 31} - seconds{1};

}  // namespace

std::optional<TimeZone> TimeZone::locate(std::string_view name) {
    if (name.empty()) return std::nullopt;
    try {
        return TimeZone(date::locate_zone(name));
    } catch (const std::exception&) {
        // Unknown names, and a missing database, both mean "no such zone".
        return std::nullopt;
    }
}

std::string_view TimeZone::name() const {
    return zone_ ? zone_->name() : std::string_view("UTC");
}

seconds TimeZone::offset_at(sys_seconds t) const {
    if (!zone_) return seconds{0};
    // The offset holds for this instant only, since daylight saving can change it within the same
    // zone.
    return zone_->get_info(t).offset;
}

local_seconds TimeZone::to_local(sys_seconds t) const {
    return local_seconds{(t + offset_at(t)).time_since_epoch()};
}

// A local time skipped by a clock change gives nothing. One that occurs twice gives the earlier
// instant: 02:30 in Europe/Madrid on 2024-10-27 uses +02:00 and becomes 00:30 UTC, not 01:30.
std::optional<sys_seconds> local_to_utc(const TimeZone& zone, local_seconds local) {
    if (!zone.zone_) return sys_seconds{local.time_since_epoch()};
    date::local_info info = zone.zone_->get_info(date::local_seconds{local.time_since_epoch()});
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // Unique or ambiguous: `first` is the earlier of the two readings.
    return sys_seconds{local.time_since_epoch() - info.first.offset};
}

// The flag is true when UTC was put in place of a missing or unknown name, so callers can tell
// that from a zone really found.
ParsedTz parse_tz(std::optional<std::string_view> name) {
    if (name) {
        std::string_view trimmed = trim_ws(*name);
        if (auto zone = TimeZone::locate(trimmed)) return {*zone, false};
    }
    return {TimeZone::utc(), true};
}

// Text after the tenth byte is ignored, so a full datetime yields its written day with no zone
// shift.
std::optional<year_month_day> parse_odoo_date(std::string_view text) {
    std::string_view s = trim_ws(text);
    if (s.size() < 10 || !is_char_boundary(s, 10)) return std::nullopt;
    return read_date(s);
}

// Stricter than parse_odoo_date: no trimming, nothing after the day, and no year below 1000, so
// "0024-05-06" is refused.
std::optional<year_month_day> parse_user_day(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    auto day = read_date(text);
    if (!day || day->year() < year{1000}) return std::nullopt;
    return day;
}

std::optional<sys_seconds> parse_odoo_datetime(std::string_view text) {
    std::string s(trim_ws(text));
    if (s.size() < 19) return std::nullopt;
    // Lets the ISO form with a T pass the same checks as Odoo's form with a space. Anything after
    // the nineteenth byte, such as fractional seconds, is ignored.
    if (auto t = s.find('T'); t != std::string::npos) s[t] = ' ';
    if (!is_char_boundary(s, 19)) return std::nullopt;
    auto date = read_date(s);
    int h = 0, m = 0, sec = 0;
    if (!date || s[10] != ' ' || !read_digits(s, 11, 2, h) || s[13] != ':' || !read_digits(s, 14, 2, m) ||
        s[16] != ':' || !read_digits(s, 17, 2, sec) || h > 23 || m > 59 || sec > 59)
        return std::nullopt;
    const sys_seconds t = sys_days{*date} + hours{h} + minutes{m} + seconds{sec};
    if (t < kFirstWritable || t > kLastWritable) return std::nullopt;
    return t;
}

std::optional<year_month_day> parse_odoo_datetime_local(std::string_view text, const TimeZone& zone) {
    auto t = parse_odoo_datetime(text);
    if (!t) return std::nullopt;
    // The local day can differ from the written one: "2024-05-06 23:30:00" at +02:00 is 01:30 on 7
    // May.
    return year_month_day{floor<days>(zone.to_local(*t))};
}

std::string format_odoo_date(year_month_day date) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string format_odoo_utc(sys_seconds t) {
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one second
    // before the epoch is 1969-12-31 23:59:59.
    sys_days day = floor<days>(t);
    hh_mm_ss<seconds> tod{t - day};
    return fmt::format("{} {}:{}:{}", format_odoo_date(year_month_day{day}), two(tod.hours().count()),
                       two(tod.minutes().count()), two(tod.seconds().count()));
}

// Without a usable minute (0 to 1439), the result is noon UTC on the given date, with no zone
// conversion. That still falls on the same local day for offsets from -12:00 up to just under
// +12:00.
std::string format_odoo_datetime(year_month_day date, std::optional<int> minutes_after_midnight,
                                 const TimeZone& zone) {
    if (date.ok() && minutes_after_midnight && *minutes_after_midnight >= 0 &&
        *minutes_after_midnight <= 1439) {
        local_seconds local{(sys_days{date} + minutes{*minutes_after_midnight}).time_since_epoch()};
        auto utc = local_to_utc(zone, local);
        // The time fell in a skipped stretch, so try an hour later: 02:30 becomes 03:30 when
        // clocks jump from 02:00 to 03:00. If that is skipped too, the noon text is used.
        if (!utc) utc = local_to_utc(zone, local + hours{1});
        if (utc) return format_odoo_utc(*utc);
    }
    return format_odoo_date(date) + " 12:00:00";
}

std::string format_rfc3339(sys_seconds t, const TimeZone& zone) {
    // The text carries whole minutes of offset; an offset with seconds (local mean time before
    // standard zones) is cut, and the wall time follows the cut offset so the text names `t`.
    const seconds offset = duration_cast<minutes>(zone.offset_at(t));
    const local_seconds local{(t + offset).time_since_epoch()};
    local_days day = floor<days>(local);
    hh_mm_ss<seconds> tod{local - day};
    // The sign is written apart, so the division works on the absolute value: -03:30 is 210
    // minutes, giving 3 and 30.
    long off_min = std::abs(offset.count()) / 60;
    return fmt::format("{}T{}:{}:{}{}{}:{}",
                       format_odoo_date(year_month_day{sys_days{day.time_since_epoch()}}),
                       two(tod.hours().count()), two(tod.minutes().count()), two(tod.seconds().count()),
                       offset.count() < 0 ? '-' : '+', two(off_min / 60), two(off_min % 60));
}

// Counts back from the clock's UTC day, not a local one: 7 days before 2024-03-03 is 2024-02-25.
std::string utc_date_minus_days(const Clock& clock, int n) {
    return format_odoo_date(year_month_day{floor<days>(clock.now()) - days{n}});
}

}  // namespace qv
