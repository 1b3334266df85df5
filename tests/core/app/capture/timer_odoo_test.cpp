// The timer through the real write path against the fake Odoo server.
#include "core/app/capture/timer.h"
#include "tests/core/app/actions/write_fixture.h"
#include "tests/support/odoo_series.h"

namespace qv::test {
namespace {

class TimerOdoo : public WriteFixture {
  public:
    explicit TimerOdoo(std::string version = "17.0+e") : WriteFixture(std::move(version)) {
        for (fake::Id id : {first, second}) seed(uid_of("project.task", id));
    }
    Result<Json> toggle(fake::Id task) {
        return toggle_timer(timer, executor, clock, uid_of("project.task", task), "T",
                            [this] { ++refreshes; });
    }
    bool running(fake::Id task) { return odoo.value("project.task", task, "is_timer_running") == true; }

    fake::Id first = odoo.create("project.task", {{"name", "Uno"}, {"user_ids", {ana}}});
    fake::Id second = odoo.create("project.task", {{"name", "Dos"}, {"user_ids", {ana}}});
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000))};
    RunningTimer timer;
    ActionExecutor executor = [this](const ActionRequest& r) { return execute_action(r, host, fc.cache()); };
    int refreshes = 0;
};

class TimerOnEachSeries : public TimerOdoo, public ::testing::WithParamInterface<std::string> {
  public:
    TimerOnEachSeries() : TimerOdoo(GetParam()) {}
};

TEST_P(TimerOnEachSeries, StartMoveAndStop) {
    if (!odoo.enterprise()) {
        // No timesheet timer on Community: nothing starts, nothing shows, nothing is sent.
        const Result<Json> start = toggle(first);
        ASSERT_FALSE(start);
        EXPECT_NE(start.error().text().find("temporizador"), std::string::npos) << start.error().text();
        EXPECT_FALSE(timer_snapshot(timer, clock).uid);
        EXPECT_TRUE(odoo.requests({.method = "action_timer_start"}).empty());
        return;
    }
    EXPECT_EQ(toggle(first).value()["uid"], uid_of("project.task", first));
    EXPECT_TRUE(running(first));
    EXPECT_EQ(toggle(second).value()["uid"], uid_of("project.task", second));
    EXPECT_FALSE(running(first));
    EXPECT_TRUE(running(second));
    EXPECT_TRUE(toggle(second).value()["uid"].is_null());
    EXPECT_FALSE(running(second));
    EXPECT_EQ(refreshes, 3);
    // Each stop saved its timesheet through the window its series opens.
    const auto lines = odoo.search("account.analytic.line", Json::array({Json::array({"saved", "=", true})}));
    EXPECT_EQ(lines.size(), 2u);
    const char* wizard = odoo.major_version() <= 18 ? "project.task.create.timesheet"
                                                    : "hr.timesheet.stop.timer.confirmation.wizard";
    EXPECT_EQ(odoo.requests({.method = "create", .model = wizard}).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(OdooSeries, TimerOnEachSeries, fake::every_series(), fake::SeriesName{});

// A timer replayed later would time the wrong span: offline, start and stop fail at once.
TEST_F(TimerOdoo, OfflineTheTimerIsNeitherQueuedNorShown) {
    ASSERT_TRUE(toggle(first));
    // Offline: the sign-in the connection keeps does not reach Odoo either.
    odoo.inject({.service = "common"}, fake::Fault::http(502), fake::Times::always);
    odoo.inject({.service = "object"}, fake::Fault::http(502), fake::Times::always);
    const Error offline =
        caused(ErrorCode::offline_timer,
               "Sin conexión con Odoo ([upstream_error] error del servidor (502)). El temporizador "
               "no se deja pendiente: vuelve a intentarlo cuando haya conexión.",
               Error{"", ErrorCode::upstream_server, Json{{"status", 502}}});
    // The stop fails: the timer keeps showing, as Odoo keeps running it.
    const Result<Json> stop = toggle(first);
    ASSERT_FALSE(stop);
    EXPECT_EQ(test::error_of(stop.error()), test::error_of(offline));
    EXPECT_EQ(timer_snapshot(timer, clock).uid, uid_of("project.task", first));
    timer.current.reset();
    const Result<Json> start = toggle(second);
    ASSERT_FALSE(start);
    EXPECT_EQ(test::error_of(start.error()), test::error_of(offline));
    EXPECT_FALSE(timer_snapshot(timer, clock).uid);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
    EXPECT_TRUE(running(first));
    EXPECT_FALSE(running(second));
}

TEST_F(TimerOdoo, AStopOdooRefusedKeepsTheTimer) {
    ASSERT_FALSE(toggle(first).value()["uid"].is_null());
    odoo.inject({.method = "action_timer_stop"}, fake::Fault::rpc(fake::RpcError::user_error("No se puede")));
    const Result<Json> moved = toggle(second);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().text().find("No se puede"), std::string::npos) << moved.error().text();
    EXPECT_EQ(timer_snapshot(timer, clock).uid, uid_of("project.task", first));
    EXPECT_TRUE(running(first));
    EXPECT_FALSE(running(second));
}

// A start whose answer was lost after Odoo ran it: Odoo's own flag says it runs, so it is started
// here too (the tray shows it); when not even that can be read, the timer may be running in Odoo.
TEST_F(TimerOdoo, AStartWhoseAnswerWasLostIsReadBack) {
    odoo.inject({.method = "action_timer_start"}, fake::Fault::cut(10));
    const Result<Json> started = toggle(first);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ((*started)["uid"], uid_of("project.task", first));
    EXPECT_TRUE(running(first));
    EXPECT_EQ(timer_snapshot(timer, clock).uid, uid_of("project.task", first));
    EXPECT_EQ(odoo.requests({.method = "action_timer_start"}).size(), 1u);

    timer.current.reset();
    // The read before the start is answered; the one after it, not.
    const fake::Match task_read{.method = "read", .model = "project.task"};
    odoo.inject(task_read, fake::Fault::slow(std::chrono::milliseconds(0)));
    odoo.inject({.method = "action_timer_start"}, fake::Fault::cut(10));
    odoo.inject(task_read, fake::Fault::http(502), fake::Times::always);
    const Result<Json> unread = toggle(second);
    odoo.clear_faults();
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().code, ErrorCode::timer_start_unconfirmed) << unread.error().text();
    EXPECT_FALSE(timer_snapshot(timer, clock).uid);
    EXPECT_TRUE(running(second));  // as Odoo has it: the panel said it may be running
}

// A timer whose stop can never go through from here (its account disconnected, the right to write
// lost) ends here, saying its time in Odoo was not stopped; it no longer stands in the way of
// another timer.
TEST_F(TimerOdoo, AStopThatCanNeverGoEndsTheTimerHere) {
    if (!odoo.enterprise()) GTEST_SKIP();
    const std::string other = uid_of("project.task", second, "B");
    seed(other);
    ASSERT_TRUE(toggle(first));
    configs.erase(configs.begin());  // account A disconnected
    const Result<Json> moved = toggle_timer(timer, executor, clock, other, "Dos", [this] { ++refreshes; });
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, ErrorCode::timer_left_in_odoo) << moved.error().text();
    EXPECT_EQ(moved.error().params.value("title", ""), "T");
    EXPECT_EQ(timer_snapshot(timer, clock).uid, other);
    EXPECT_TRUE(running(first));  // Odoo still counts it: the user is told to stop it there
    EXPECT_TRUE(running(second));

    // The right to write lost: the same, on a T of the timed item itself.
    odoo.set_access(ana, "project.task", fake::Access::read_only());
    const Result<Json> stopped = toggle_timer(timer, executor, clock, other, "Dos", [this] { ++refreshes; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, ErrorCode::timer_left_in_odoo) << stopped.error().text();
    EXPECT_FALSE(timer_snapshot(timer, clock).uid);
}

// After a restart the panel shows the timer Odoo still runs, as the cache last saw it.
TEST_F(TimerOdoo, TheRunningTimerIsRestoredAtStart) {
    const std::string a = uid_of("project.task", first);
    const std::string b = uid_of("project.task", second);
    odoo.write("project.task", {first}, {{"is_timer_running", true}, {"timer_start", "2025-06-15 13:00:00"}});
    odoo.write("project.task", {second},
               {{"is_timer_running", true}, {"timer_start", "2025-06-15 14:00:00"}});
    const std::int64_t at_14 = 1'749'996'000;  // 2025-06-15 14:00:00 UTC
    struct Case {
        const char* name;
        const char* running;  // SQL condition of the cached rows whose timer runs
        bool reachable;
        std::optional<std::string> uid;
        std::uint64_t elapsed;
        bool before_restart;
    };
    const Case cases[] = {
        {"the newest running item, started as Odoo says", "1", true, b,
         static_cast<std::uint64_t>(1'750'000'000 - at_14), false},
        {"Odoo unreachable: counted from the restart", "1", false, b, 0, true},
        {"nothing running in the cache", "0", true, std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fc.exec(
            fmt::format("UPDATE items SET timer_running = {}, write_date = CASE uid WHEN '{}' THEN "
                        "'2025-06-15 14:00:00' ELSE '2025-06-15 13:00:00' END",
                        c.running, b));
        RunningTimer restored;
        key = c.reachable ? std::optional<std::string>("k-ana") : std::optional<std::string>();
        restore_running_timer(restored, fc.cache(), host, clock);
        const TimerSnapshot snap = timer_snapshot(restored, clock);
        EXPECT_EQ(snap.uid, c.uid);
        EXPECT_EQ(snap.elapsed_secs, c.elapsed);
        EXPECT_EQ(timer_payload(snap).contains("started_before_restart"), c.before_restart);
        if (c.uid) EXPECT_EQ(snap.title, "Título de " + *c.uid);
    }
    // A toggle that came first is kept.
    fc.exec("UPDATE items SET timer_running = 1");
    RunningTimer toggled;
    toggled.current = RunningTimer::Record{a, "Uno", 1'750'000'000};
    restore_running_timer(toggled, fc.cache(), host, clock);
    EXPECT_EQ(timer_snapshot(toggled, clock).uid, a);
}

}  // namespace
}  // namespace qv::test
