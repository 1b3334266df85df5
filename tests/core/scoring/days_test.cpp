/*
 * Checks the conversions from dates and timestamps to whole days counted from 1970-01-01. Text
 * dates and calendar fields give an empty result when they name no real day, while timestamps also
 * need a time and an offset. Days before 1970 are negative, so the rounding direction matters, and
 * expected values come from fixed numbers or from the calendar types of std::chrono.
 */
#include "core/scoring/days.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace qv {
namespace {

TEST(DueDayNumber, ReadsWholeIsoDatesOnly) {
    struct Case {
        std::optional<std::string> due;
        std::optional<std::int64_t> want;
    };
    // The text must be exactly one date of ten characters. A time after it or a space before it is
    // refused, not cut off, and 2025 has no 29 February while 2024 does.
    const Case cases[] = {
        {"1970-01-01", 0},
        {"1970-01-02", 1},
        {"1969-12-31", -1},
        {"2025-03-10", 20157},
        {"2024-02-29", 19782},
        {"2025-02-29", std::nullopt},  // no such day
        {"2025-3-10", std::nullopt},
        {"2025-03-10 12:00:00", std::nullopt},
        {"2025-03-10T00:00:00+01:00", std::nullopt},
        {" 2025-03-10", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(due_day_number(c.due), c.want) << c.due.value_or("<none>");
    }
}

TEST(CivilDayNumber, AgreesWithTheCalendarLibraryOnEveryDayAndNonDay) {
    // Years around the leap rules' turns, both signs, and the ends of the accepted range.
    for (std::int64_t year :
         {-32767, -401, -400, -101, -100, -5,   -4,   -1,   0,    1,    4,    100,  1600, 1700,
          1899,   1900, 1969, 1970, 1999, 2000, 2023, 2024, 2025, 2100, 2400, 9999, 32767}) {
        // Months and days run one step past both ends of the valid range, so the refusals are
        // compared as well.
        for (unsigned month = 0; month <= 13; ++month) {
            for (unsigned day = 0; day <= 32; ++day) {
                const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)},
                                                      std::chrono::month{month}, std::chrono::day{day}};
                // The chrono types hold impossible dates without complaint, so ok() has to be
                // asked before converting to sys_days.
                const std::optional<std::int64_t> want =
                    ymd.ok()
                        ? std::optional<std::int64_t>(std::chrono::sys_days(ymd).time_since_epoch().count())
                        : std::nullopt;
                EXPECT_EQ(civil_day_number(year, month, day), want) << year << "-" << month << "-" << day;
            }
        }
    }
    // One step outside the accepted years. These stand apart because std::chrono::year ends at the
    // same limits and cannot serve as a reference.
    EXPECT_EQ(civil_day_number(-32768, 1, 1), std::nullopt);
    EXPECT_EQ(civil_day_number(32768, 1, 1), std::nullopt);
}

// Plain integer division cuts toward zero and would put second -1 on day 0. Flooring gives day -1,
// which then runs from -86400 to -1, and -86401 falls on day -2.
TEST(LocalDayNumber, FloorsTowardMinusInfinity) {
    EXPECT_EQ(local_day_number(0, 0), 0);
    EXPECT_EQ(local_day_number(-1, 0), -1);        // 1969-12-31 23:59:59
    EXPECT_EQ(local_day_number(3599, -3600), -1);  // before midnight at UTC-1
    EXPECT_EQ(local_day_number(-86400, 0), -1);
    EXPECT_EQ(local_day_number(-86401, 0), -2);
    // 23:30 UTC with +01:00 is already the next day
    EXPECT_EQ(local_day_number(20157LL * 86400 + 23 * 3600 + 1800, 3600), 20158);
    EXPECT_EQ(floor_div(-7, 2), -4);
    EXPECT_EQ(floor_div(7, 2), 3);
}

TEST(ParseRfc3339, AcceptsOffsetsAndSeparators) {
    auto a = parse_rfc3339("2025-03-10T09:30:00+02:00");
    ASSERT_TRUE(a);
    // Hour and minute stay as written, in local time, while utc_secs has the offset taken off:
    // 09:30 at +02:00 is minute 570 locally and 07:30 UTC.
    EXPECT_EQ(a->hour * 60 + a->minute, 570);
    EXPECT_EQ(a->offset_secs, 7200);
    EXPECT_EQ(a->utc_secs, 20157LL * 86400 + 7 * 3600 + 1800);

    auto b = parse_rfc3339("2025-03-10 08:15:00.123Z");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->hour * 60 + b->minute, 495);
    EXPECT_EQ(b->offset_secs, 0);

    auto c = parse_rfc3339("2025-03-10t23:00:00-05:30");
    ASSERT_TRUE(c);
    // Subtracting a negative offset moves forward: 23:00 plus 5:30 is 04:30 on the next day,
    // 20158.
    EXPECT_EQ(c->utc_secs, 20158LL * 86400 + 4 * 3600 + 1800);

    // In turn: no time, no offset, hour 25, a wrong separator, an offset without a colon, a dot
    // without digits, and text after the end.
    for (const char* bad :
         {"2025-03-10", "2025-03-10T09:30:00", "2025-03-10T25:00:00Z", "2025-03-10X09:30:00Z",
          "2025-03-10T09:30:00+0200", "2025-03-10T09:30:00.Z", "2025-03-10T09:30:00Z junk"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

}  // namespace
}  // namespace qv
