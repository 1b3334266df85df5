/*
 * Checks the conversions between Odoo's date text, UTC instants and local time, mostly through
 * tables of inputs and expected text. Text is parsed into an optional day or instant, and the
 * helpers turn that back into a string, with "none" for a refusal, so one column covers success
 * and failure alike. Zone-dependent tables look up each zone by name and pick instants on both
 * sides of a clock change. The RFC 3339 tests also feed the written text to a second parser and
 * compare seconds. The last test uses a manual clock, so its result does not depend on the day it
 * runs.
 */
#include "core/odoo/datetime.h"

#include "core/scoring/days.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono;

// Returns a value, so it cannot use ASSERT, which needs a void function. An unknown name is
// recorded as a failure and UTC stands in, which lets the rest of the table run.
TimeZone zone(std::string_view name) {
    auto z = TimeZone::locate(name);
    EXPECT_TRUE(z) << name;
    return z.value_or(TimeZone::utc());
}

std::string show(std::optional<year_month_day> d) {
    return d ? format_odoo_date(*d) : "none";
}
std::string show(std::optional<sys_seconds> t) {
    return t ? format_odoo_utc(*t) : "none";
}

// A date is read from the first ten bytes after trimming, so a time behind it is ignored. Month
// and day need two digits, and the day must exist in the calendar: 2025-02-30 has the right shape
// and is still refused.
TEST(OdooDates, ParseDate) {
    struct Case {
        std::string_view text, want;
    } cases[] = {
        {"2025-03-10", "2025-03-10"},
        {"  2025-03-10\n", "2025-03-10"},
        {"2025-03-10 23:30:00", "2025-03-10"},
        {"2025-3-10", "none"},
        {"2025-02-30", "none"},
        {"2025/03/10", "none"},
        {"", "none"},
        {"   ", "none"},
        {"2025-03-1\xc3\xa9", "none"},  // the 10th byte ends inside a character
    };
    for (const auto& c : cases) EXPECT_EQ(show(parse_odoo_date(c.text)), c.want) << c.text;
}

// Whatever follows the seconds is dropped without being applied: "+05:00" leaves 23:30:00 as it
// was. The separator may be a space or a T, and text that stops at the minutes is refused rather
// than completed with zeros.
TEST(OdooDates, ParseDateTimeReadsTheFirst19BytesAsUtc) {
    struct Case {
        std::string_view text, want;
    } cases[] = {
        {"2025-03-10 23:30:00", "2025-03-10 23:30:00"},
        {"2025-03-10T23:30:00Z", "2025-03-10 23:30:00"},
        {"2025-03-10 23:30:00.123456", "2025-03-10 23:30:00"},
        {" 2025-03-10 23:30:00+05:00 ", "2025-03-10 23:30:00"},
        {"2025-03-10 23:30", "none"},
        {"2025-03-10 24:00:00", "none"},
        {"2025-03-10x23:30:00", "none"},
        {"", "none"},
        {"  \t ", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(parse_odoo_datetime(c.text)), c.want) << c.text;
}

// The local date is cut after converting with the offset in force at that instant.
TEST(OdooDates, LocalDateAcrossDaylightSavingInTwoZones) {
    // Cases sit close to local midnight, where a wrong offset changes the date. At 22:30 UTC
    // Madrid is still on 29 March at +1, but one day later +2 gives 00:30 on the 31st.
    struct Case {
        std::string_view zone, utc, want;
    } cases[] = {
        {"UTC", "2025-03-10 23:30:00", "2025-03-10"},
        {"Europe/Madrid", "2025-03-10 23:30:00", "2025-03-11"},     // +1 in winter
        {"Europe/Madrid", "2025-03-29 22:30:00", "2025-03-29"},     // 23:30 CET
        {"Europe/Madrid", "2025-03-30 22:30:00", "2025-03-31"},     // 00:30 CEST: +2 after the change
        {"Europe/Madrid", "2025-10-25 21:59:59", "2025-10-25"},     // 23:59:59 CEST
        {"Europe/Madrid", "2025-10-26 22:30:00", "2025-10-26"},     // 23:30 CET, back to +1
        {"America/New_York", "2025-03-09 04:30:00", "2025-03-08"},  // 23:30 EST
        {"America/New_York", "2025-03-10 03:30:00", "2025-03-09"},  // 23:30 EDT
        {"America/New_York", "2025-03-10 04:30:00", "2025-03-10"},  // 00:30 EDT
        {"America/New_York", "2025-11-03 04:30:00", "2025-11-02"},  // 23:30 EST
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(parse_odoo_datetime_local(c.utc, zone(c.zone))), c.want) << c.zone << " " << c.utc;
    EXPECT_EQ(show(parse_odoo_datetime_local("", TimeZone::utc())), "none");
    // A bare date has no time to convert, so it is refused here although parse_odoo_date accepts
    // the same text.
    EXPECT_EQ(show(parse_odoo_datetime_local("2025-03-10", zone("Europe/Madrid"))), "none");
}

TEST(OdooDates, FormatDueChosenByTheUser) {
    struct Case {
        std::string_view zone;
        year_month_day date;
        // Local minutes after midnight, valid from 0 to 1439. With none, or with -1 or 1440, the
        // result is 12:00 UTC on the given date and the zone plays no part. In Madrid in winter
        // 570 is 09:30 local, so 08:30 UTC, while 0 falls on the previous UTC day.
        std::optional<int> minutes;
        std::string_view want;
    } cases[] = {
        {"UTC", 2025y / 3 / 10, std::nullopt, "2025-03-10 12:00:00"},
        {"Europe/Madrid", 2025y / 3 / 10, std::nullopt, "2025-03-10 12:00:00"},
        {"Europe/Madrid", 2025y / 3 / 10, 570, "2025-03-10 08:30:00"},
        {"Europe/Madrid", 2025y / 3 / 10, 1440, "2025-03-10 12:00:00"},
        {"Europe/Madrid", 2025y / 3 / 10, -1, "2025-03-10 12:00:00"},
        {"Europe/Madrid", 2025y / 3 / 10, 0, "2025-03-09 23:00:00"},
        {"Europe/Madrid", 2025y / 3 / 30, 150, "2025-03-30 01:30:00"},    // 02:30 does not exist: 03:30 CEST
        {"Europe/Madrid", 2025y / 10 / 26, 150, "2025-10-26 00:30:00"},   // repeated hour: the earlier one
        {"America/New_York", 2025y / 3 / 9, 150, "2025-03-09 07:30:00"},  // gap: 03:30 EDT
        {"America/New_York", 2025y / 7 / 1, 1439, "2025-07-02 03:59:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_odoo_datetime(c.date, c.minutes, zone(c.zone)), c.want)
            << c.zone << " " << format_odoo_date(c.date);
}

TEST(OdooDates, Rfc3339CarriesTheOffsetInForce) {
    // One instant is written in four zones, so the offset must follow the zone's rule for that
    // moment: New York is already at -04:00 on 10 March, and Kolkata needs the minutes part.
    auto t = parse_odoo_datetime("2025-03-10 23:30:00").value();
    EXPECT_EQ(format_rfc3339(t, TimeZone::utc()), "2025-03-10T23:30:00+00:00");
    EXPECT_EQ(format_rfc3339(t, zone("Europe/Madrid")), "2025-03-11T00:30:00+01:00");
    EXPECT_EQ(format_rfc3339(t, zone("America/New_York")), "2025-03-10T19:30:00-04:00");
    EXPECT_EQ(format_rfc3339(t, zone("Asia/Kolkata")), "2025-03-11T05:00:00+05:30");
}

// What is written from a date-time read from Odoo reads back, with the same instant, by the
// reader the feeds use; instants whose local form would leave the four-digit years are refused.
TEST(OdooDates, Rfc3339ReadsBackAtTheEndsOfTheRange) {
    struct Case {
        // Both the last day of year 9999 and the first of year 0000 are refused in UTC terms,
        // whatever the zone. The day next to each is accepted and stays within four digits even at
        // +14 or -12. For Monrovia the exact wall time would be 23:15:30; cutting the offset to
        // -00:44 moves it to 23:16:00, which keeps the instant.
        std::string_view zone, utc, want;  // want "none": the read refuses it
    } cases[] = {
        {"Europe/Paris", "9999-12-31 23:59:59", "none"},
        {"UTC", "9999-12-31 00:00:00", "none"},
        {"Pacific/Kiritimati", "9999-12-30 23:59:59", "9999-12-31T13:59:59+14:00"},
        {"America/New_York", "0000-01-01 05:00:00", "none"},
        {"Etc/GMT+12", "0000-01-02 00:00:00", "0000-01-01T12:00:00-12:00"},
        // Local mean time, with seconds in its offset: cut to minutes, wall time moved along.
        {"Europe/Madrid", "1900-01-01 00:00:00", "1899-12-31T23:46:00-00:14"},
        {"Africa/Monrovia", "1960-01-01 00:00:00", "1959-12-31T23:16:00-00:44"},  // -00:44:30
        {"Asia/Kolkata", "2025-03-10 23:30:00", "2025-03-11T05:00:00+05:30"},
    };
    for (const auto& c : cases) {
        auto t = parse_odoo_datetime(c.utc);
        if (c.want == "none") {
            EXPECT_FALSE(t) << c.utc;
            // The local reader must refuse the same text, otherwise a date could be shown for an
            // instant the other reader rejects.
            EXPECT_FALSE(parse_odoo_datetime_local(c.utc, zone(c.zone))) << c.utc;
            continue;
        }
        ASSERT_TRUE(t) << c.utc;
        const std::string text = format_rfc3339(*t, zone(c.zone));
        EXPECT_EQ(text, c.want) << c.zone << " " << c.utc;
        auto back = parse_rfc3339(text);
        ASSERT_TRUE(back) << text;
        // Comparing seconds since the epoch proves the instant survived, which the text comparison
        // alone would not.
        EXPECT_EQ(back->utc_secs, t->time_since_epoch().count()) << text;
    }
}

TEST(OdooDates, ParseTz) {
    auto madrid = parse_tz(" Europe/Madrid\t");
    EXPECT_EQ(madrid.zone.name(), "Europe/Madrid");
    EXPECT_FALSE(madrid.fallback);
    // Absent, empty, blank and unknown names all end in UTC with the fallback flag set, so a
    // caller can tell a real choice of zone from a default.
    for (std::optional<std::string_view> name :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>("  "), std::optional<std::string_view>("Mars/Olympus")}) {
        auto parsed = parse_tz(name);
        EXPECT_EQ(parsed.zone, TimeZone::utc());
        EXPECT_EQ(parsed.zone.name(), "UTC");
        EXPECT_TRUE(parsed.fallback) << name.value_or("(absent)");
    }
}

TEST(OdooDates, UtcDateMinusDaysReadsTheInjectedClock) {
    // The clock stands at 23:00 UTC on 1 March, so a shift to a zone ahead of UTC would show up as
    // the wrong day. One day back crosses into a 28-day February, and 365 days back lands on
    // 2024-03-01, just after that year's leap day.
    ManualClock clock(sys_days{2025y / 3 / 1} + hours{23});
    EXPECT_EQ(utc_date_minus_days(clock, 0), "2025-03-01");
    EXPECT_EQ(utc_date_minus_days(clock, 1), "2025-02-28");
    EXPECT_EQ(utc_date_minus_days(clock, 365), "2024-03-01");
}

}  // namespace
}  // namespace qv
