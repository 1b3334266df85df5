// The offline queue drained by the sync pass through the real executor against the fake Odoo.
#include "core/app/sync/pass.h"
#include "platform/doubles.h"
#include "tests/core/app/actions/write_fixture.h"
#include "tests/support/log_capture.h"

namespace qv::test {
namespace {

using fake::Id;

class Replay : public WriteFixture {
  public:
    Replay()
        : ctx(config, fc.cache(), notified, events, notifier, fc.clock(),
              [](std::function<void()> w) { w(); }) {
        StoredSettings s;
        s.instances = configs;
        config.replace(std::move(s));
        ctx.run_round = [this](const InstanceConfig& c, bool) -> Result<RoundSummary> {
            if (c.instance == down) return fail("[upstream_error] no se pudo conectar con la instancia");
            return RoundSummary{.instance = c.instance};
        };
        ctx.credential_probe = [](const InstanceConfig&) -> Status<> { return {}; };
        ctx.execute_action = [this](const ActionRequest& r) {
            replayed.push_back(r.op_id);
            return execute_action(r, host, fc.cache());
        };
        ctx.refresh_tray_line = [] {};
        ctx.notification_texts = [] {
            return NotificationTexts{false, "min", "", "", "", [](std::int32_t) { return std::string(); }};
        };
        ctx.follow_refresh = [] { return std::vector<RefreshReport>{}; };
        project = odoo.create("project.project", {{"name", "Web"}});
    }

    void pass() {
        bool ended = false;
        sync_pass(ctx, true, [&] { ended = true; });
        ASSERT_TRUE(ended);
    }
    // Odoo unreachable for connection `instance`: nothing listens at its address.
    void unplug(std::size_t instance) { configs[instance].base_url = "http://127.0.0.1:1"; }
    void plug(std::size_t instance) { configs[instance].base_url = odoo.base_url(); }
    std::vector<std::string> left() {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare("SELECT op_id FROM pending_ops ORDER BY id");
        std::vector<std::string> out;
        while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or(""));
        return out;
    }

    ConfigState config;
    Notified notified;
    platform::FakeEvents events;
    platform::FakeNotifier notifier;
    SyncContext ctx;
    std::string down;
    std::vector<std::string> replayed;
    Id project = 0;
};

TEST_F(Replay, OfflineActionsAreAppliedOnceAndInOrderAfterReconnecting) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"project_id", project}, {"priority", "0"}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    unplug(0);
    EXPECT_EQ(act("priority", uid, Json{{"priority", "1"}}, "p1").outcome, Outcome::queued);
    EXPECT_EQ(act("note", uid, Json{{"body", "uno"}}, "n1").outcome, Outcome::queued);
    EXPECT_EQ(act("snooze", uid, Json{{"date", "2025-04-01"}}, "s1").outcome, Outcome::queued);
    EXPECT_EQ(act("priority", uid, Json{{"priority", "0"}}, "p2").outcome, Outcome::queued);
    EXPECT_TRUE(odoo.requests().empty());
    plug(0);
    config.replace(StoredSettings{.instances = configs});

    pass();
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(replayed, (std::vector<std::string>{"p1", "n1", "s1", "p2"}));
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "0");
    EXPECT_EQ(odoo.value("project.task", task, "date_deadline"), "2025-04-01 10:00:00");
    EXPECT_EQ(odoo.requests({.method = "message_post"}).size(), 1u);
    auto writes = odoo.requests({.method = "write"});
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].args[1], (Json{{"priority", "1"}}));
    EXPECT_EQ(writes[2].args[1], (Json{{"priority", "0"}}));

    replayed.clear();
    pass();
    EXPECT_TRUE(replayed.empty());
}

TEST_F(Replay, AConnectionThatStopsAnsweringKeepsItsRowsAndBlocksNoOther) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"priority", "0"}});
    seed(uid_of("project.task", task));
    seed(uid_of("project.task", task, "B"));
    unplug(0);
    unplug(1);
    config.replace(StoredSettings{.instances = configs});
    for (int i = 0; i < 3; ++i) {
        act("priority", uid_of("project.task", task), Json{{"priority", "1"}}, fmt::format("a{}", i));
        act("priority", uid_of("project.task", task, "B"), Json{{"priority", "1"}}, fmt::format("b{}", i));
    }
    // A's round went through, but its Odoo stops answering for the replay: one try, then the
    // rest of A waits; B's rows go on.
    plug(1);
    config.replace(StoredSettings{.instances = configs});
    pass();
    EXPECT_EQ(replayed, (std::vector<std::string>{"a0", "b0", "b1", "b2"}));
    EXPECT_EQ(left(), (std::vector<std::string>{"a0", "a1", "a2"}));

    // A's round fails: its rows are not even tried.
    replayed.clear();
    down = "A";
    pass();
    EXPECT_TRUE(replayed.empty());
    EXPECT_EQ(left(), (std::vector<std::string>{"a0", "a1", "a2"}));
}

TEST_F(Replay, AReplayThatFailsForGoodIsReportedNotDroppedSilently) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"priority", "0"}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    unplug(0);
    ASSERT_EQ(act("priority", uid, Json{{"priority", "1"}}, "p1").outcome, Outcome::queued);
    ASSERT_EQ(act("priority", uid_of("project.task", 999), Json{{"priority", "1"}}, "gone").outcome,
              Outcome::queued);
    plug(0);
    config.replace(StoredSettings{.instances = configs});
    odoo.set_access(ana, "project.task", fake::Access::read_only());

    LogCapture log;
    pass();
    EXPECT_TRUE(left().empty());
    std::vector<Json> failed;
    for (const auto& [name, payload] : events.emitted)
        if (name == ACTION_FAILED) failed.push_back(payload);
    ASSERT_EQ(failed.size(), 1u);  // the deleted record is gone, which counts as done
    EXPECT_EQ(failed[0]["op_id"], "p1");
    EXPECT_EQ(failed[0]["outcome"], "failed");
    EXPECT_TRUE(failed[0]["detail"].get<std::string>().starts_with("[access_error]"));
    bool logged = false;
    for (const auto& line : log.lines()) logged = logged || line.find("sale de la cola") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(Replay, AStoredAnswerToAnInvitationIsReplayedWithItsAnswer) {
    const Id partner = odoo.value("res.users", ana, "partner_id")[0].get<Id>();
    const Id event = odoo.create("calendar.event", {{"name", "Comité"}});
    const Id mine = odoo.create("calendar.attendee", {{"event_id", event}, {"partner_id", partner}});
    const std::string uid = uid_of("calendar.event", event);
    seed(uid, "event");
    unplug(0);
    ASSERT_EQ(act("rsvp_no", uid, Json::object(), "v1").outcome, Outcome::queued);
    plug(0);
    config.replace(StoredSettings{.instances = configs});
    pass();
    EXPECT_EQ(odoo.value("calendar.attendee", mine, "state"), "declined");
    EXPECT_TRUE(left().empty());
}

}  // namespace
}  // namespace qv::test
