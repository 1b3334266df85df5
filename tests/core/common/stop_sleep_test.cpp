#include "core/common/stop_sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

namespace qv {
namespace {

using namespace std::chrono_literals;

// A loop parked for hours between passes must end as soon as it is told to, without waking on
// its own in the meantime.
TEST(StopSleepTest, AStopEndsALongSleepAtOnce) {
    SystemClock clock;
    std::stop_source stop;
    auto slept =
        std::async(std::launch::async, [&] { return sleep_unless_stopped(clock, 6h, stop.get_token()); });
    EXPECT_EQ(slept.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(slept.wait_for(500ms), std::future_status::ready);
    EXPECT_FALSE(slept.get());
}

TEST(StopSleepTest, ASleepThatRunsOutAnswersTrue) {
    SystemClock clock;
    std::stop_source stop;
    EXPECT_TRUE(sleep_unless_stopped(clock, 10ms, stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(sleep_unless_stopped(clock, 10ms, stop.get_token()));
}

TEST(StopSleepTest, AManualClockMovesByTheWholeSleep) {
    ManualClock clock{std::chrono::system_clock::time_point(1000s)};
    std::stop_source stop;
    EXPECT_TRUE(sleep_unless_stopped(clock, 90s, stop.get_token()));
    EXPECT_EQ(clock.now(), std::chrono::system_clock::time_point(1090s));
    stop.request_stop();
    EXPECT_FALSE(sleep_unless_stopped(clock, 90s, stop.get_token()));
    EXPECT_EQ(clock.now(), std::chrono::system_clock::time_point(1090s));
}

}  // namespace
}  // namespace qv
