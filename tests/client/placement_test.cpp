#include "client/lib/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::client {
namespace {

using platform::Monitor;
using platform::PixelPoint;
using platform::PixelRect;
using platform::PixelSize;

// A 1920 x 1080 monitor at the origin whose work area gives up the given insets.
Monitor monitor_with_insets(int top, int bottom, int left, int right, double scale = 1.0) {
    return {{0, 0, 1920, 1080},
            {left, top, static_cast<std::uint32_t>(1920 - left - right),
             static_cast<std::uint32_t>(1080 - top - bottom)},
            scale};
}

TEST(Placement, ThePanelGoesBesideTheIconOrToTheSideOfTheBar) {
    const PixelSize panel{382, 560};
    struct Case {
        const char* name;
        Monitor monitor;
        std::optional<PixelRect> icon;
        PixelSize panel;
        PixelPoint expected;
    };
    const Case cases[] = {
        // Icon in the lower half: the panel's bottom sits 8 above the icon, centred on it.
        {"icon below the middle",
         monitor_with_insets(0, 0, 0, 0),
         PixelRect{1500, 1000, 24, 24},
         panel,
         {1512 - 191, 1000 - 560 - 8}},
        // Icon in the upper half: the panel's top sits 8 below it.
        {"icon above the middle",
         monitor_with_insets(32, 0, 0, 0),
         PixelRect{1500, 40, 24, 24},
         panel,
         {1512 - 191, 40 + 24 + 8}},
        // An icon in the bar itself: the clamp keeps the panel 8 inside the work area.
        {"icon in the bars",
         monitor_with_insets(32, 40, 0, 0),
         PixelRect{1900, 4, 24, 24},
         panel,
         {1920 - 382 - 8, 32 + 8}},
        {"icon in the bottom bar",
         monitor_with_insets(0, 40, 0, 0),
         PixelRect{1900, 1050, 24, 24},
         panel,
         {1920 - 382 - 8, 1040 - 560 - 8}},
        // An icon of no size is no icon.
        {"empty icon rectangle",
         monitor_with_insets(32, 0, 0, 0),
         PixelRect{1880, 4, 0, 24},
         panel,
         {1920 - 382 - 8, 32 + 8}},
        // GNOME: the top bar holds the tray.
        {"top bar", monitor_with_insets(32, 0, 0, 0), std::nullopt, panel, {1920 - 382 - 8, 32 + 8}},
        {"bottom bar",
         monitor_with_insets(0, 48, 0, 0),
         std::nullopt,
         panel,
         {1920 - 382 - 8, 1032 - 560 - 8}},
        // Ubuntu: a dock on the left and the top bar; the tray is in the top bar.
        {"top bar and left dock",
         monitor_with_insets(32, 0, 70, 0),
         std::nullopt,
         panel,
         {1920 - 382 - 8, 32 + 8}},
        {"left bar only", monitor_with_insets(0, 0, 60, 0), std::nullopt, panel, {60 + 8, 1080 - 560 - 8}},
        {"right bar only",
         monitor_with_insets(0, 0, 0, 60),
         std::nullopt,
         panel,
         {1860 - 382 - 8, 1080 - 560 - 8}},
        // Nothing reserved: keep clear of a bar that may cover the bottom anyway.
        {"no reserve",
         monitor_with_insets(0, 0, 0, 0),
         std::nullopt,
         panel,
         {1920 - 382 - 8, 1080 - 560 - 8 - 48}},
        {"no reserve at scale 2",
         monitor_with_insets(0, 0, 0, 0, 2.0),
         std::nullopt,
         PixelSize{764, 600},
         {1920 - 764 - 16, 1080 - 600 - 16 - 96}},
        {"panel larger than the work area",
         monitor_with_insets(32, 0, 0, 0),
         std::nullopt,
         PixelSize{2000, 1200},
         {8, 40}},
        // x = 1000 + 25 * 0.5 - 383 * 0.5 = 821 exactly; 1000 + 24 * 0.5 - 383 * 0.5 = 820.5 -> 821.
        {"half rounded up",
         monitor_with_insets(0, 0, 0, 0),
         PixelRect{1000, 1000, 24, 24},
         PixelSize{383, 560},
         {821, 1000 - 560 - 8}},
        // On a monitor left of the origin: x = -1000 + 24 * 0.5 - 383 * 0.5 = -1179.5 -> -1180.
        {"half rounded down below zero",
         Monitor{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, 1.0},
         PixelRect{-1000, 1000, 24, 24},
         PixelSize{383, 560},
         {-1180, 1000 - 560 - 8}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchor_position(c.monitor, c.panel, c.icon), c.expected) << c.name;
    }
}

TEST(Placement, PixelsRoundHalvesAwayFromZeroAndSaturate) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::int32_t> cases[] = {
        {820.5, 821},
        {-820.5, -821},
        {820.49, 820},
        {-0.5, -1},
        {0.5, 1},
        {std::nan(""), 0},
        {1e12, INT32_MAX},
        {-1e12, INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {2147483647.4, INT32_MAX},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(round_to_pixel(value), expected) << value;
}

TEST(Placement, ASavedPositionMustStayReachableOnSomeMonitor) {
    const std::vector<Monitor> monitors = {
        {{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0},
        // To the right, at scale 2: logically 1280 x 720 from x = 1920.
        {{3840, 0, 2560, 1440}, {3840, 0, 2560, 1440}, 2.0},
    };
    struct Case {
        double x, y;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {1880, 500, 0},               // exactly 40 left of the first monitor's right edge
        {1880.5, 500, std::nullopt},  // 39.5 from the right edge, and short of the second monitor
        {1916, 500, 1},               // within 4 of the second monitor's left edge
        {-4, -4, 0},                  // the slack above and to the left
        {-4.5, 0, std::nullopt},      //
        {100, 1060, 0},               // exactly 20 above the bottom edge
        {100, 1060.5, std::nullopt},  //
        {1920 + 1280 - 40, 700, 1},   // the second monitor's limits are logical
        {1920 + 1280 - 39.5, 700, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitor_for_saved_position(monitors, {c.x, c.y}), c.expected) << c.x << "," << c.y;
}

TEST(Placement, TheCaptureIsCentredInTheWorkAreaUnderThePointer) {
    const Monitor primary{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0};
    const Monitor secondary{{1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 1.0};
    const std::vector<Monitor> monitors = {primary, secondary};

    EXPECT_EQ(monitor_under_pointer(monitors, {2000, 10}, primary), 1u);
    EXPECT_EQ(monitor_under_pointer(monitors, {1919, 10}, primary), 0u);
    EXPECT_EQ(monitor_under_pointer(monitors, {3200, 10}, primary), std::nullopt);  // right edge is out
    // The pointer is scaled by the primary monitor's factor, whichever monitor it is on.
    const Monitor hidpi_primary{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2.0};
    EXPECT_EQ(monitor_under_pointer({hidpi_primary, {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0}},
                                    {3000, 10}, hidpi_primary),
              0u);
    EXPECT_EQ(monitor_under_pointer(monitors, {2000, 10}, std::nullopt), 1u);

    struct Case {
        const char* name;
        Monitor monitor;
        double window_scale;
        PixelSize outer;
        LogicalPair expected;
    };
    const Case cases[] = {
        {"secondary", secondary, 1.0, {560, 168}, {1920 + 360, 408}},
        {"primary below its top bar", primary, 1.0, {560, 168}, {680, 32 + 440}},
        {"larger than the work area", secondary, 1.0, {1400, 1000}, {1920, 0}},
        {"window at scale 2", primary, 2.0, {1120, 336}, {680, 32 + 440}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(centered_in_work_area(c.monitor, c.window_scale, c.outer), c.expected) << c.name;
    }
}

TEST(Placement, TheCaptureGrowsWithThePageWithinBounds) {
    const std::pair<double, double> cases[] = {
        {300, 468},
        {120, 288},
        {0, 168},
        {-50, 168},
        {std::nan(""), 168},
        {1e300, 1168},
        {std::numeric_limits<double>::infinity(), 1168},
    };
    for (const auto& [extra, height] : cases) {
        EXPECT_EQ(capture_inner_size(extra), (LogicalPair{560, height})) << extra;
    }
}

TEST(Placement, ThePlannerIsRememberedFromThreeHundredTwentyByTwoHundredForty) {
    struct Case {
        double scale;
        PixelSize inner;
        std::optional<PixelPoint> position;
        std::optional<PlannerGeometry> expected;
    };
    const Case cases[] = {
        {1.0, {320, 240}, PixelPoint{10, 20}, PlannerGeometry{{320, 240}, LogicalPair{10, 20}}},
        {1.0, {319, 700}, PixelPoint{10, 20}, std::nullopt},
        {1.0, {1040, 239}, PixelPoint{10, 20}, std::nullopt},
        {2.0, {640, 480}, PixelPoint{-100, 50}, PlannerGeometry{{320, 240}, LogicalPair{-50, 25}}},
        {2.0, {639, 960}, std::nullopt, std::nullopt},  // 319.5 logical
        {1.0, {1040, 700}, std::nullopt, PlannerGeometry{{1040, 700}, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto got = planner_geometry(c.scale, c.inner, c.position);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.inner.width << "x" << c.inner.height;
        if (!got) continue;
        EXPECT_EQ(got->size, c.expected->size);
        EXPECT_EQ(got->position, c.expected->position);
    }
}

TEST(Placement, AStoredPlannerPointIsOnAMonitorOnlyInsideItsHalfOpenRectangle) {
    const std::vector<Monitor> monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0},
                                           {{3840, 0, 2560, 1440}, {3840, 0, 2560, 1440}, 2.0}};
    EXPECT_EQ(monitor_at_logical(monitors, {0, 0}), 0u);
    EXPECT_EQ(monitor_at_logical(monitors, {1919.9, 1079.9}), 0u);
    EXPECT_EQ(monitor_at_logical(monitors, {1920, 10}), 1u);  // logically 1920 to 3200
    EXPECT_EQ(monitor_at_logical(monitors, {3199.9, 719.9}), 1u);
    EXPECT_EQ(monitor_at_logical(monitors, {3200, 10}), std::nullopt);
    EXPECT_EQ(monitor_at_logical(monitors, {100, 1080}), std::nullopt);
    EXPECT_EQ(monitor_at_logical(monitors, {-1, 10}), std::nullopt);
}

}  // namespace
}  // namespace qv::client
