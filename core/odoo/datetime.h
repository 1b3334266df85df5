// Odoo sends dates as "%Y-%m-%d" and date-times as "%Y-%m-%d %H:%M:%S" in UTC. What the user sees is
// cut in the user's zone, after the conversion. Pure functions: safe from any thread.
#pragma once

#include "core/common/clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace qv {

// A zone of the IANA time-zone database (OS copy), or UTC. Cheap to copy.
class TimeZone {
  public:
    TimeZone() = default;  // UTC
    static TimeZone utc() { return TimeZone(); }
    // The zone named `name`, or none when the database does not know it.
    static std::optional<TimeZone> locate(std::string_view name);

    std::string_view name() const;
    // The local wall time of an instant in this zone.
    std::chrono::local_seconds to_local(std::chrono::sys_seconds t) const;
    // The offset from UTC in force at an instant.
    std::chrono::seconds offset_at(std::chrono::sys_seconds t) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.zone_ == b.zone_; }

  private:
    explicit TimeZone(const date::time_zone* zone) : zone_(zone) {}
    const date::time_zone* zone_ = nullptr;  // null is UTC
    friend std::optional<std::chrono::sys_seconds> local_to_utc(const TimeZone&, std::chrono::local_seconds);
};

struct ParsedTz {
    TimeZone zone;
    bool fallback = false;  // true when the name was absent, blank or unknown and UTC stands in
};

// The user's tz as Odoo sends it, trimmed and looked up; UTC (fallback) when absent, blank or unknown.
ParsedTz parse_tz(std::optional<std::string_view> name);

std::optional<std::chrono::year_month_day> parse_odoo_date(std::string_view text);
// A day the user chose: exactly "YYYY-MM-DD", a year from 1000 to 9999 and a real day of that
// month, nothing around it. What Odoo and the cache are given must read back as four digits.
std::optional<std::chrono::year_month_day> parse_user_day(std::string_view text);
// None also on the first day of year 0 and the last of year 9999: their local form in some zone
// would leave the four-digit years that every reader of the app expects.
std::optional<std::chrono::sys_seconds> parse_odoo_datetime(std::string_view text);
// The calendar date, in `zone`, of an Odoo UTC date-time.
std::optional<std::chrono::year_month_day> parse_odoo_datetime_local(std::string_view text,
                                                                     const TimeZone& zone);

// "%Y-%m-%d".
std::string format_odoo_date(std::chrono::year_month_day date);
// "%Y-%m-%d %H:%M:%S" of a UTC instant.
std::string format_odoo_utc(std::chrono::sys_seconds t);
// The UTC text Odoo expects for a due the user chose: `date` at `minutes` after local midnight in
// `zone` (a time in a daylight-saving gap moves one hour later); without usable minutes, noon as typed.
std::string format_odoo_datetime(std::chrono::year_month_day date, std::optional<int> minutes,
                                 const TimeZone& zone);
// RFC 3339 with the zone's offset at that instant, e.g. "2025-03-11T00:30:00+01:00"; an offset
// with seconds is cut to whole minutes and the wall time moved with it, so the text reads back
// as `t`.
std::string format_rfc3339(std::chrono::sys_seconds t, const TimeZone& zone);

// The current UTC date minus `days`, as "%Y-%m-%d".
std::string utc_date_minus_days(const Clock& clock, int days);

// The UTC instant of a local wall time: the earlier one when ambiguous, none inside a gap.
std::optional<std::chrono::sys_seconds> local_to_utc(const TimeZone& zone, std::chrono::local_seconds local);

}  // namespace qv
