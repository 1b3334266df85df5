// The timer through the real write path against the fake Odoo server.
#include "core/app/capture/timer.h"
#include "tests/core/app/actions/write_fixture.h"

namespace qv::test {
namespace {

class TimerOdoo : public WriteFixture {
  public:
    TimerOdoo() {
        for (fake::Id id : {first, second}) seed(uid_of("project.task", id));
    }
    Json toggle(fake::Id task) {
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

TEST_F(TimerOdoo, StartMoveAndStop) {
    EXPECT_EQ(toggle(first)["uid"], uid_of("project.task", first));
    EXPECT_TRUE(running(first));
    EXPECT_EQ(toggle(second)["uid"], uid_of("project.task", second));
    EXPECT_FALSE(running(first));
    EXPECT_TRUE(running(second));
    EXPECT_TRUE(toggle(second)["uid"].is_null());
    EXPECT_FALSE(running(second));
    EXPECT_EQ(refreshes, 3);
}

TEST_F(TimerOdoo, AQueuedStartIsNotShownAndEachToggleIsQueuedOnItsOwn) {
    odoo.inject({.service = "common"}, fake::Fault::http(502), fake::Times::always);
    EXPECT_TRUE(toggle(first)["uid"].is_null());
    EXPECT_TRUE(toggle(second)["uid"].is_null());
    // Both in the same second: two rows, not one kept under a shared id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops WHERE op = 'timer_start'"), 2);
}

TEST_F(TimerOdoo, AStopOdooRefusedKeepsTheTimer) {
    ASSERT_FALSE(toggle(first)["uid"].is_null());
    odoo.inject({.method = "action_timer_stop"}, fake::Fault::rpc(fake::RpcError::user_error("No se puede")));
    EXPECT_EQ(toggle(second)["uid"], uid_of("project.task", first));
    EXPECT_TRUE(running(first));
    EXPECT_FALSE(running(second));
}

}  // namespace
}  // namespace qv::test
