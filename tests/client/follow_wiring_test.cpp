/*
 * Checks the link between an action and the follow feed: run_action on a followed item calls the
 * host's follow_refresh, which refreshes the feed and emits its reports as an event. The fixture
 * supplies the fake server, the cache and the clock; SetUp fills in the host, and the test adds
 * the refresh itself.
 */
#include <gtest/gtest.h>

#include <memory>

#include "client/lib/sync_loops.h"
#include "core/app/actions/actions.h"
#include "core/app/follow/refresh.h"
#include "platform/doubles.h"
#include "tests/core/app/follow/follow_fixture.h"

namespace qv::client {
namespace {

class FollowAfterAction : public test::FollowFixture {
  protected:
    void SetUp() override {
        test::FollowFixture::SetUp();
        follow = follow_context(settings);
        // Returns a copy made under the settings' lock, so the caller holds no pointer into them
        // afterwards.
        host.instance = [this](std::string_view id) -> std::optional<InstanceConfig> {
            auto locked = settings.lock();
            if (const InstanceConfig* found = locked->find_instance(id)) return *found;
            return std::nullopt;
        };
        host.has_instances = [] { return true; };
        host.open_url = [](std::string_view) -> Status<> { return {}; };
        host.emit_sync_hint = [] {};
        host.language = [] { return std::string("es"); };
        host.api_key = [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); };
        host.request_sync = [] {};
        host.clock = &clock;
    }

    ConfigState settings;
    std::unique_ptr<FollowContext> follow;
    ActionHost host;
    platform::FakeEvents events;
};

// The page reloads the follow feed on "follow:done": the refresh after an action on a colleague's
// item must send its reports, as every other forced refresh does.
TEST_F(FollowAfterAction, AnActionOnAFollowedItemEndsInFollowDone) {
    const auto t = task("Maqueta", {bea}, acme);
    ASSERT_EQ(ok_round().estado, SourceOutcome::hecha);
    // The runner calls the work at once, so the refresh is over and the event recorded when
    // run_action returns.
    host.follow_refresh = follow_after_action([](std::function<void()> work) { work(); },
                                              [this] { return follow.get(); }, events);

    run_action(ActionRequest{"op-1", uid("project.task", t), "done", Json::object()}, host, *cache);
    EXPECT_EQ(odoo.value("project.task", t, "state"), "1_done");
    ASSERT_EQ(events.emitted_names(), std::vector<std::string>{"follow:done"});
    const Json& reports = events.emitted[0].second;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("estado"), "hecha");
    // The first round stored the task; done, it leaves the feed, hence one removed and no rows
    // left.
    EXPECT_EQ(reports[0].at("removed"), 1);
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace qv::client
