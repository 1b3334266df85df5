// What a page held when its web process died: the held action goes out once, through run_action,
// and what the page had already sent or undone does not go out again.
#include <gtest/gtest.h>

#include <string>

#include "core/app/sync/pass.h"
#include "core/app/sync/round.h"
#include "platform/doubles.h"
#include "tests/core/app/commands/dispatch_fixture.h"

namespace qv::test {
namespace {

class HeldActions : public DispatchTest {
  protected:
    HeldActions() {
        odoo.add_company("Acme", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .tz = "UTC"});
        fake::install_project(odoo);
    }

    // Connected and synced through the pages' commands; answers the uid of each new task.
    std::vector<std::string> connect_with_tasks(int n) {
        std::vector<fake::Id> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(
                odoo.create("project.task", {{"name", "Tarea " + std::to_string(i)}, {"user_ids", {ana}}}));
        const Json connected =
            answer("connect_instance",
                   {{"url", odoo.base_url()}, {"db", "acme"}, {"login", "ana"}, {"apiKey", "k-ana"}});
        EXPECT_TRUE(connected.contains("ok")) << connected.dump();
        EXPECT_TRUE(answer("save_instance", {{"config", connected.at("ok").at("config")}}).contains("ok"));
        const InstanceConfig saved = config.copy().instances.at(0);
        auto round = sync_instance(
            *cache, round_config_for(config, saved), true,
            [this](std::string_view id) { return keys.fetch_api_key(runtime, id); }, clock);
        EXPECT_TRUE(round) << round.error().text();
        tasks = ids;
        std::vector<std::string> uids;
        for (fake::Id id : ids) uids.push_back(saved.instance + ":project.task:" + std::to_string(id));
        return uids;
    }

    // The writes to each task, in the order of `tasks`.
    std::vector<int> writes() const {
        std::vector<int> n(tasks.size(), 0);
        for (const auto& r : odoo.requests()) {
            if (r.model != "project.task" || r.method != "write" || r.args.empty()) continue;
            for (std::size_t i = 0; i < tasks.size(); ++i)
                if (r.args[0] == Json(tasks[i]) || r.args[0] == Json::array({tasks[i]})) ++n[i];
        }
        return n;
    }

    // The next start: rows left in flight are marked, then a pass replays the queue.
    void next_start_replays() {
        {
            auto locked = cache->lock();
            ASSERT_TRUE(mark_interrupted_ops(locked.conn()));
        }
        Notified notified;
        platform::FakeNotifier notifier;
        SyncContext sync(config, *cache, notified, events, notifier, clock,
                         [](std::function<void()> w) { w(); });
        sync.run_round = [](const InstanceConfig& c, bool) -> Result<RoundSummary> {
            return RoundSummary{.instance = c.instance};
        };
        sync.credential_probe = [](const InstanceConfig&) -> Status<> { return {}; };
        sync.execute_action = [this](const ActionRequest& r) { return execute_action(r, host, *cache); };
        sync.refresh_tray_line = [] {};
        sync.notification_texts = [] { return NotificationTexts{}; };
        sync.follow_refresh = [] { return std::vector<RefreshReport>{}; };
        bool ended = false;
        sync_pass(sync, true, [&] { ended = true; });
        EXPECT_TRUE(ended);
    }
    // What the pages were told failed ("action:failed").
    std::vector<Json> failures_told() const {
        std::vector<Json> out;
        for (const auto& [name, payload] : events.emitted)
            if (name == ACTION_FAILED) out.push_back(payload);
        return out;
    }
    std::vector<std::string> queued() {
        std::vector<std::string> out;
        auto locked = cache->lock();
        auto stmt = locked->prepare("SELECT op_id || ':' || status FROM pending_ops ORDER BY id");
        while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or(""));
        return out;
    }

    fake::FakeOdoo odoo{server_options()};
    fake::Id ana = 0;
    std::vector<fake::Id> tasks;
};

Json done(const std::string& op_id, const std::string& uid) {
    return Json{{"opId", op_id}, {"uid", uid}, {"action", "done"}, {"params", Json::object()}};
}

// Written again each time it is sent, unlike done, which a second time finds done.
Json snooze(const std::string& op_id, const std::string& uid) {
    return Json{{"opId", op_id}, {"uid", uid}, {"action", "snooze"}, {"params", {{"date", "2030-01-02"}}}};
}

TEST_F(HeldActions, WhatTheDeadPageStillHeldGoesOutOnceAndNothingItSentOrUndid) {
    const auto uid = connect_with_tasks(3);

    // Held, then undone: never sent.
    ASSERT_EQ(answer("hold_action", {{"reqs", {done("u", uid[2])}}}), ok(nullptr));
    ASSERT_EQ(answer("hold_action", {{"reqs", Json::array()}}), ok(nullptr));
    // Held over two tasks; the page sent the first before it died.
    ASSERT_EQ(answer("hold_action", {{"reqs", {snooze("h:0", uid[0]), snooze("h:1", uid[1])}}}), ok(nullptr));
    EXPECT_EQ(answer("run_action", {{"req", snooze("h:0", uid[0])}}).at("ok").at("outcome"), "applied");

    // Each view of the dead process says so.
    commands::send_held_actions(dctx);
    commands::send_held_actions(dctx);
    drain();

    EXPECT_EQ(writes(), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(odoo.value("project.task", tasks[1], "date_deadline").dump().substr(1, 10), "2030-01-02");
}

TEST_F(HeldActions, AHeldRequestIsReadLikeRunActionsAndARefusedOneKeepsTheHeldOnes) {
    const auto uid = connect_with_tasks(1);
    ASSERT_EQ(answer("hold_action", {{"reqs", {done("h", uid[0])}}}), ok(nullptr));
    const std::vector<Json> bad = {
        Json{{"reqs", "h"}},
        Json{{"reqs", Json::array({Json{{"op_id", "x"}, {"uid", uid[0]}}})}},
        Json{{"reqs", Json::array({done("x", "no-es-un-uid")})}},
    };
    for (const Json& args : bad) {
        const Json refused = answer("hold_action", args);
        EXPECT_TRUE(refused.contains("error")) << args.dump() << " " << refused.dump();
    }
    commands::send_held_actions(dctx);
    drain();
    EXPECT_EQ(writes(), (std::vector<int>{1}));
    EXPECT_EQ(odoo.value("project.task", tasks[0], "state"), Json("1_done"));
}

// What the pages held is in the offline queue before it goes: a program killed before Odoo
// answered (the send never ran, or never came back) leaves it for the next start, which sends it
// once; one that was answered leaves nothing behind.
TEST_F(HeldActions, AHeldActionIsKeptBeforeItGoesAndTheNextStartSendsItOnce) {
    const auto uid = connect_with_tasks(2);
    ASSERT_EQ(answer("hold_action", {{"reqs", {done("k", uid[0])}}}), ok(nullptr));
    commands::send_held_actions(dctx);
    EXPECT_EQ(queued(), std::vector<std::string>{"k:inflight"});
    remote_jobs.clear();  // killed while it waits for Odoo
    next_start_replays();
    EXPECT_EQ(odoo.value("project.task", tasks[0], "state"), Json("1_done"));
    EXPECT_EQ(writes(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(queued().empty());

    // Answered before the end: nothing is left for the next start.
    ASSERT_EQ(answer("hold_action", {{"reqs", {done("a", uid[1])}}}), ok(nullptr));
    commands::send_held_actions(dctx);
    drain();
    EXPECT_TRUE(queued().empty());
    next_start_replays();
    EXPECT_EQ(writes(), (std::vector<int>{1, 1}));
}

// A held action Odoo refuses after its page died is told to the next page ("action:failed", which
// the shell holds until a page listens), with the item's title; one Odoo takes is not.
TEST_F(HeldActions, ARefusalNoPageHeardIsToldToTheNextPage) {
    const auto uid = connect_with_tasks(2);
    odoo.set_access(ana, "project.task", fake::Access::read_only());
    ASSERT_EQ(answer("hold_action", {{"reqs", {snooze("r", uid[0])}}}), ok(nullptr));
    commands::send_held_actions(dctx);
    drain();
    odoo.set_access(ana, "project.task", fake::Access{});
    ASSERT_EQ(answer("hold_action", {{"reqs", {snooze("t", uid[1])}}}), ok(nullptr));
    commands::send_held_actions(dctx);
    drain();
    const std::vector<Json> told = failures_told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["op_id"], "r");
    EXPECT_EQ(told[0]["action"], "snooze");
    EXPECT_EQ(told[0]["title"], "Tarea 0");
    EXPECT_EQ(told[0]["error"]["code"], "access_error");
}

// An action the page sent itself (not held) whose page died before Odoo refused it is told to the
// next page as a held one is; one whose page is still there hears its own answer and nothing more.
TEST_F(HeldActions, ADirectActionWhosePageDiedIsToldToTheNextPage) {
    const auto uid = connect_with_tasks(2);
    odoo.set_access(ana, "project.task", fake::Access::read_only());
    auto lost = call("run_action", {{"req", snooze("p", uid[0])}});
    commands::pages_lost(dctx);  // its web process ended while the call waited for Odoo
    drain();
    auto heard = call("run_action", {{"req", snooze("q", uid[1])}});
    drain();
    const std::vector<Json> told = failures_told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["op_id"], "p");
    EXPECT_EQ(told[0]["action"], "snooze");
    EXPECT_EQ(told[0]["title"], "Tarea 0");
    EXPECT_EQ(told[0]["error"]["code"], "access_error");
    ASSERT_EQ(heard->replies.size(), 1u);
    EXPECT_EQ(heard->replies[0]["ok"]["error"]["code"], "access_error") << heard->replies[0].dump();
}

// What was held goes through the dispatcher's own handling: a send that throws is answered as the
// command's failure, and the end of the program goes on.
TEST_F(HeldActions, AHeldSendThatThrowsIsAnsweredNotUnwound) {
    const auto uid = connect_with_tasks(1);
    ASSERT_EQ(answer("hold_action", {{"reqs", {done("x", uid[0])}}}), ok(nullptr));
    dctx.action_host = []() -> const ActionHost* { throw std::runtime_error("sin host"); };
    int answered = 0;
    std::size_t sent = 0;
    EXPECT_NO_THROW(sent = commands::send_held_actions(dctx, [&answered] { ++answered; }));
    EXPECT_EQ(sent, 1u);
    drain();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(writes(), (std::vector<int>{0}));
}

TEST_F(HeldActions, TheCapturesDraftIsGivenBackAsWritten) {
    EXPECT_EQ(answer("capture_draft"), ok(nullptr));
    const Json draft{
        {"line", "llamar a Ana mañana"}, {"choices", {{"kind", "ticket"}}}, {"describing", false}};
    ASSERT_EQ(answer("keep_capture_draft", {{"draft", draft}}), ok(nullptr));
    EXPECT_EQ(answer("capture_draft"), ok(draft));
    EXPECT_TRUE(answer("keep_capture_draft", {{"draft", "texto"}}).contains("error"));
    EXPECT_EQ(answer("capture_draft"), ok(draft));
}

// A draft is given back only into the capture it was typed in: a capture opened since starts
// empty, and a line already created in Odoo does not come back to be saved twice.
TEST_F(HeldActions, TheDraftStaysWithItsCaptureAndGoesOnceItsLineIsInOdoo) {
    connect_with_tasks(0);
    const Json first{{"line", "Comprar pilas"}, {"choices", Json::object()}, {"describing", false}};
    ASSERT_EQ(answer("keep_capture_draft", {{"draft", first}}), ok(nullptr));
    dctx.kept->new_capture();
    EXPECT_EQ(answer("capture_draft"), ok(nullptr)) << "an earlier capture's line came back";

    const Json second{{"line", "Llamar al fontanero"}, {"choices", Json::object()}, {"describing", false}};
    ASSERT_EQ(answer("keep_capture_draft", {{"draft", second}}), ok(nullptr));
    EXPECT_EQ(answer("capture_draft"), ok(second)) << "the same capture, loaded again, gets its line back";
    const Json created =
        answer("create_item", {{"req", {{"kind", "task"}, {"title", "Llamar al fontanero"}}}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    EXPECT_EQ(
        odoo.search("project.task", Json::array({Json::array({"name", "=", "Llamar al fontanero"})})).size(),
        1u);
    EXPECT_EQ(answer("capture_draft"), ok(nullptr)) << "a saved line would be offered again";
}

}  // namespace
}  // namespace qv::test
