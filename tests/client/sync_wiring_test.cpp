/*
 * Checks how settings, the running timer and the language reach the tray and the notification
 * texts. The App runs on fake services and a manual clock, and work posted to the shell waits
 * until run_posted() runs it and returns how many tasks there were. setup() has to come before
 * anything that needs the cache.
 */
#include <gtest/gtest.h>

#include "client/lib/app.h"
#include "client/lib/setup.h"
#include "client/lib/sync_loops.h"
#include "client/lib/tray.h"
#include "core/app/settings/credentials.h"
#include "platform/doubles.h"
#include "tests/client/fake_services.h"
#include "tests/support/temp_dir.h"

namespace qv::client {
namespace {

using namespace std::chrono_literals;

// Seconds are dropped, not rounded: 3599 s is still 59 min. From 3600 s on the form is h:mm, so
// 3665 s gives "1:01".
TEST(TimerText, MinutesUnderAnHourThenHoursAndMinutes) {
    const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 min"},        {59, "0 min"},
                                                           {3599, "59 min"},    {3600, "1:00"},
                                                           {3600 + 65, "1:01"}, {36000 + 600, "10:10"}};
    for (const auto& [secs, text] : cases) EXPECT_EQ(timer_text(secs), text) << secs;
}

class SyncWiring : public ::testing::Test, protected FakeServices {
  protected:
    SyncWiring() {
        env.dir = root.path() / "data";
        windows.add("panel");
        windows.add("capture");
        windows.add("planner");
    }
    test::TempDir root;
    ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
    NoBackgroundLoops loops;
    // Built from the members above it, so it must stay declared after them.
    App app{services(), clock, loops};
};

TEST_F(SyncWiring, TrayLineFollowsTheTimerAndTheConnections) {
    refresh_tray_line(app);  // no cache yet: nothing happens
    EXPECT_EQ(shell.run_posted(), 0);

    ASSERT_TRUE(setup(app));
    // Runs what setup() posted, so that the count of 1 below belongs to refresh_tray_line alone.
    shell.run_posted();
    {
        auto settings = app.config.lock();
        InstanceConfig c;
        c.instance = "i1";
        settings->instances.push_back(c);
    }
    {
        std::lock_guard lock(app.running_timer.mutex);
        // Started 3700 s before the clock's time: 1 hour, 1 minute and 40 s, shown as "1:01".
        app.running_timer.current =
            RunningTimer::Record{"i1:project.task:1", "Informe", 1'800'000'000 - 3700};
    }
    refresh_tray_line(app);
    {
        std::lock_guard lock(app.tray_state.line_mutex);
        EXPECT_TRUE(app.tray_state.line.configured);
        EXPECT_EQ(app.tray_state.line.timer_text, "1:01");
    }
    EXPECT_EQ(shell.run_posted(), 1);
    ASSERT_TRUE(tray.created);
    EXPECT_EQ(tray.created->text, "▶ 1:01");
    EXPECT_EQ(tray.created->tooltip, "▶ 1:01 — Quorvalen for Odoo");
}

TEST_F(SyncWiring, NotificationTextsFollowTheLanguage) {
    ASSERT_TRUE(setup(app));
    Runtime runtime(1, 1);
    SyncContext ctx(app.config, *app.cache, app.notified, events, notifier, clock,
                    [](std::function<void()> f) { f(); });
    InstanceContext instances{
        .config = app.config, .cache = app.cache.get(), .keys = credentials::keychain(), .runtime = runtime};
    install_sync_hooks(app, ctx, instances, runtime);

    // The language changes after the hooks are installed, so the texts must be built from the
    // setting at the time of the call. The lock is a temporary and ends with the statement.
    app.config.lock()->language = LanguagePreference::en;
    NotificationTexts t = ctx.notification_texts();
    EXPECT_TRUE(t.english);
    EXPECT_EQ(t.your_decision, "Waiting for your decision");
    EXPECT_EQ(t.starts_now, "Starts now");
    EXPECT_EQ(t.overdue_count(3), "3 overdue");

    app.config.lock()->language = LanguagePreference::es;
    t = ctx.notification_texts();
    EXPECT_FALSE(t.english);
    EXPECT_EQ(t.your_day, "Tu día en Quorvalen");
    EXPECT_EQ(t.minutes, "min");
    EXPECT_EQ(t.overdue_count(3), "3 vencidos");
}

}  // namespace
}  // namespace qv::client
