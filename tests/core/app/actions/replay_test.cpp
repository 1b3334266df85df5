// The offline queue drained by the sync pass through the real executor against the fake Odoo.
#include "core/app/sync/pass.h"
#include "platform/doubles.h"
#include "tests/core/app/actions/write_fixture.h"
#include "tests/support/log_capture.h"

#include <fmt/ranges.h>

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
            if (r.op_id == crash_before) throw Crash{};
            ActionOutcome out = execute_action(r, host, fc.cache());
            // Killed after Odoo took the action, before its answer was handled.
            if (r.op_id == crash_after) throw Crash{};
            return out;
        };
        ctx.refresh_tray_line = [] {};
        ctx.notification_texts = [this] {
            return NotificationTexts{english, "min", "", "", "", [](std::int32_t) { return std::string(); }};
        };
        ctx.follow_refresh = [] { return std::vector<RefreshReport>{}; };
        project = odoo.create("project.project", {{"name", "Web"}});
    }

    void pass() {
        bool ended = false;
        sync_pass(ctx, true, [&] { ended = true; });
        ASSERT_TRUE(ended);
    }
    // A pass cut short by the crash point, then the next start of the program.
    void crash_and_restart() {
        EXPECT_THROW(sync_pass(ctx, true), Crash);
        crash_before.clear();
        crash_after.clear();
        auto locked = fc.cache().lock();
        ASSERT_TRUE(mark_interrupted_ops(locked.conn()));
    }
    void reconnect() {
        plug(0);
        config.replace(StoredSettings{.instances = configs});
    }
    // Odoo unreachable when the user raises a task's priority: the change waits in the queue as "p1".
    std::pair<Id, std::string> queued_priority(Json fields = Json::object()) {
        fields["name"] = "T";
        fields["priority"] = "0";
        const Id task = odoo.create("project.task", fields);
        const std::string uid = uid_of("project.task", task);
        seed(uid);
        unplug(0);
        config.replace(StoredSettings{.instances = configs});
        EXPECT_EQ(act("priority", uid, Json{{"priority", "1"}}, "p1").outcome, Outcome::queued);
        return {task, uid};
    }
    std::vector<std::string> failures() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events.emitted)
            if (name == ACTION_FAILED) out.push_back(payload["op_id"].get<std::string>());
        return out;
    }
    // The error of the last failure the panel heard.
    Json last_told_error() {
        Json out;
        for (const auto& [name, payload] : events.emitted)
            if (name == ACTION_FAILED) out = payload["error"];
        return out;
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
    struct Crash {};
    std::string crash_before;
    std::string crash_after;
    std::string down;
    bool english = false;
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

// The user was told a kept action goes to Odoo once it answers: one that leaves the queue undone is
// told on the desktop, in the user's language, with the item's title and Odoo's reason.
// What Odoo refuses at the replay is told on the desktop in the user's language, with the item's
// title kept from when it was queued, and to the panel ("action:failed"), also when the desktop
// shows no notifications.
TEST_F(Replay, AKeptActionOdooRefusesAtTheReplayIsToldOnTheDesktop) {
    struct Case {
        bool english;
        std::size_t refused;  // tasks marked done offline that Odoo refuses; 0: one it takes
        bool notifications;   // the desktop shows them
        std::string title;    // of the one notification; empty: none
        std::string line;     // how its first line starts, after the item's title
    };
    const std::vector<Case> cases = {
        {true, 1, true, "A kept action was not done in Odoo", "Odoo does not let you change it: "},
        {false, 1, true, "Una acción guardada no se hizo en Odoo", "Odoo no te deja cambiarlo: "},
        {true, 2, true, "2 kept actions were not done in Odoo", "Odoo does not let you change it: "},
        {true, 1, false, "", ""},
        {true, 0, true, "", ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(
            fmt::format("english {} refused {} notifications {}", c.english, c.refused, c.notifications));
        english = c.english;
        notifier.shown.clear();
        notifier.fail_with.reset();
        if (!c.notifications) notifier.fail_with = "no hay servicio de notificaciones";
        events.emitted.clear();
        std::vector<std::string> uids;
        for (std::size_t i = 0; i < std::max<std::size_t>(c.refused, 1); ++i) {
            const Id task = odoo.create("project.task",
                                        {{"name", fmt::format("T{}-{}", run, i)}, {"project_id", project}});
            uids.push_back(uid_of("project.task", task));
            seed(uids.back());
        }
        unplug(0);
        config.replace(StoredSettings{.instances = configs});
        for (std::size_t i = 0; i < uids.size(); ++i)
            ASSERT_EQ(act("done", uids[i], Json::object(), fmt::format("d{}-{}", run, i)).outcome,
                      Outcome::queued);
        // The rows leave the cache before the replay: the titles come from the queue.
        fc.exec("DELETE FROM items");
        plug(0);
        config.replace(StoredSettings{.instances = configs});
        if (c.refused > 0) odoo.set_access(ana, "project.task", fake::Access::read_only());
        LogCapture log;
        pass();
        odoo.set_access(ana, "project.task", fake::Access{});
        ++run;
        EXPECT_TRUE(left().empty());
        // The panel hears each refusal with the item's title, the action and why, by its code.
        std::vector<Json> told;
        for (const auto& [name, payload] : events.emitted)
            if (name == ACTION_FAILED) told.push_back(payload);
        ASSERT_EQ(told.size(), c.refused);
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i]["title"], "Título de " + uids[i]);
            EXPECT_EQ(told[i]["action"], "done");
            EXPECT_EQ(told[i]["error"]["code"], "access_error");
        }
        if (c.refused == 0) {
            EXPECT_TRUE(notifier.shown.empty());
            continue;
        }
        if (!c.notifications) {
            EXPECT_TRUE(notifier.shown.empty());
            bool logged = false;
            for (const auto& line : log.lines())
                logged = logged || (line.starts_with("[sync] no se pudo mostrar la notificación") &&
                                    line.find("Título de " + uids[0]) != std::string::npos &&
                                    line.find('\n') == std::string::npos);
            EXPECT_TRUE(logged) << fmt::format("{}", fmt::join(log.lines(), "\n"));
            continue;
        }
        ASSERT_EQ(notifier.shown.size(), 1u);
        const auto& [title, body] = notifier.shown[0];
        EXPECT_EQ(title, c.title);
        const std::string first =
            (c.english ? "Done · " : "Hecho · ") + ("Título de " + uids[0]) + ": " + c.line;
        EXPECT_TRUE(body.starts_with(first)) << body;
        if (c.refused == 2) EXPECT_NE(body.find("Título de " + uids[1]), std::string::npos) << body;
        // An English notification holds none of the write path's Spanish.
        if (c.english)
            for (const char* spanish : {"no ", "acción", "Hecho", "rechaz", "ó "})
                EXPECT_EQ(body.find(spanish), std::string::npos) << spanish << " in " << body;
    }
}

// A kept action that leaves the queue undone is told by its own reason, never as a refusal Odoo
// did not give: a day that is no day, a timer an older version kept. The panel hears the same
// code ("action:failed") and the timer's name in words.
TEST_F(Replay, AKeptActionIsToldByItsOwnReason) {
    struct Case {
        const char* op;
        const char* payload;
        const char* code;  // as the panel hears it
        const char* line;  // the notification's line after the item's title
    };
    const Case cases[] = {
        {"snooze", R"({"date":"2025-02-30"})", "bad_snooze_date",
         "Snooze · {}: its date is not a day to move it to"},
        {"timer_start", "{}", "timer_not_kept",
         "Timer start · {}: a timer kept for later would time the wrong span: check it in Odoo"},
    };
    english = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        const Id task = odoo.create("project.task", {{"name", "T"}, {"project_id", project}});
        const std::string uid = uid_of("project.task", task);
        seed(uid);
        fc.exec(
            fmt::format("INSERT INTO pending_ops (op_id, instance, item_uid, op, payload, title) VALUES "
                        "('k', 'A', '{}', '{}', '{}', 'Informe')",
                        uid, c.op, c.payload));
        notifier.shown.clear();
        events.emitted.clear();
        odoo.clear_requests();
        reconnect();
        pass();
        EXPECT_TRUE(left().empty());
        EXPECT_TRUE(calls("write").empty());
        ASSERT_EQ(failures(), std::vector<std::string>{"k"});
        EXPECT_EQ(last_told_error()["code"], c.code);
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].second, fmt::format(fmt::runtime(c.line), "Informe"));
    }
}

// A kept action goes as the login that kept it: once the connection signs in as someone else, it
// is told and dropped, never sent in their name.
TEST_F(Replay, AKeptActionIsNeverSentAsAnotherLogin) {
    const auto [task, uid] = queued_priority();
    EXPECT_EQ(cached("SELECT login FROM pending_ops WHERE op_id = 'p1'"), "ana");
    plug(0);
    configs[0].login = "ben";
    config.replace(StoredSettings{.instances = configs});
    english = true;
    pass();
    EXPECT_TRUE(left().empty());
    EXPECT_TRUE(calls("write").empty());
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "0");
    ASSERT_EQ(failures(), std::vector<std::string>{"p1"});
    EXPECT_EQ(last_told_error()["code"], "kept_other_login");
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_NE(notifier.shown[0].second.find("ana kept it, and the account now signs in as another user"),
              std::string::npos)
        << notifier.shown[0].second;
}

// A kept note whose answer Odoo lost after posting it stays kept, marked to be looked for: it is
// neither told as refused nor posted twice; the next replay finds it in the chatter.
TEST_F(Replay, AKeptNoteWhoseAnswerWasLostIsNeitherRefusedNorPostedTwice) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"project_id", project}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    unplug(0);
    config.replace(StoredSettings{.instances = configs});
    ASSERT_EQ(act("note", uid, Json{{"body", "Llamé al cliente"}}, "n1").outcome, Outcome::queued);
    reconnect();
    // Odoo posts it, and the answer is cut on its way back.
    odoo.inject({.method = "message_post"}, fake::Fault::cut(10));
    pass();
    EXPECT_EQ(calls("message_post").size(), 1u);
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_EQ(left(), std::vector<std::string>{"n1"});
    EXPECT_EQ(count("SELECT confirm_before_retry FROM pending_ops WHERE op_id = 'n1'"), 1);

    // Its backoff waited out, the next replay finds it and does not post it again.
    fc.clock().advance(std::chrono::minutes(1));
    pass();
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(calls("message_post").size(), 1u);
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(notifier.shown.empty());
}

// A kept note cannot be posted on a record that is gone: it is told as a failure with its first
// words. One kept on an activity done meanwhile goes to the activity's document.
TEST_F(Replay, AKeptNoteWhoseRecordWentIsToldAndOneOnADoneActivityReachesItsDocument) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"project_id", project}});
    const Id gone = odoo.create("project.task", {{"name", "G"}, {"project_id", project}});
    const Id activity = odoo.create(
        "mail.activity",
        {{"res_model", "project.task"}, {"res_id", task}, {"user_id", ana}, {"date_deadline", "2026-01-01"}});
    const std::string on_activity = uid_of("mail.activity", activity);
    const std::string on_gone = uid_of("project.task", gone);
    seed(on_activity, "activity", fmt::format(R"({{"related_model":"project.task","related_id":{}}})", task));
    seed(on_gone);
    unplug(0);
    config.replace(StoredSettings{.instances = configs});
    ASSERT_EQ(act("note", on_activity, Json{{"body", "Llamé y no contestan"}}, "n1").outcome,
              Outcome::queued);
    ASSERT_EQ(act("note", on_gone,
                  Json{{"body", "Presupuesto enviado al cliente esta misma mañana, a las nueve"}}, "n2")
                  .outcome,
              Outcome::queued);
    // Meanwhile in Odoo: the activity is done (deleted) and the other task removed.
    odoo.unlink("mail.activity", {activity});
    odoo.unlink("project.task", {gone});
    english = true;
    reconnect();
    pass();
    EXPECT_TRUE(left().empty());
    const auto posted = odoo.requests({.method = "message_post"});
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].model, "project.task");
    EXPECT_EQ(posted[0].args.at(0), Json::array({task}));
    EXPECT_EQ(failures(), std::vector<std::string>{"n2"});
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_NE(notifier.shown[0].second.find("Note «Presupuesto enviado al cliente esta…»"), std::string::npos)
        << notifier.shown[0].second;
    EXPECT_NE(notifier.shown[0].second.find("its record is no longer in Odoo"), std::string::npos)
        << notifier.shown[0].second;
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

// A row found in flight at start is resolved, never sent again blindly: a note is looked for in
// the chatter, a write of the same values is sent again (keeping its undo entry), a timer queued
// by an older version is reported and not repeated.
TEST_F(Replay, ARowInFlightAtStartIsResolvedNotSentTwice) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"project_id", project}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    struct Case {
        const char* name;
        const char* action;
        Json params;
        bool crash_after_sending;
        std::size_t posts;   // notes in Odoo at the end
        std::size_t writes;  // writes Odoo received
    };
    const Case cases[] = {
        {"note taken by Odoo, answer lost", "note", Json{{"body", "hola <b>equipo</b>"}}, true, 1, 0},
        {"note with quotes taken by Odoo, answer lost", "note", Json{{"body", "dice \"sí\" y 'no'"}}, true, 1,
         0},
        {"note killed before it was sent", "note", Json{{"body", "adiós"}}, false, 1, 0},
        {"a write of the same values is sent again", "snooze", Json{{"date", "2025-04-01"}}, true, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        odoo.clear_requests();
        odoo.write("project.task", {task}, {{"date_deadline", false}});
        fc.exec("DELETE FROM undo_log");
        unplug(0);
        config.replace(StoredSettings{.instances = configs});
        ASSERT_EQ(act(c.action, uid, c.params, "op").outcome, Outcome::queued);
        reconnect();
        (c.crash_after_sending ? crash_after : crash_before) = "op";
        crash_and_restart();
        pass();
        EXPECT_TRUE(left().empty());
        EXPECT_EQ(calls("message_post").size(), c.posts);
        EXPECT_EQ(calls("write").size(), c.writes);
        EXPECT_TRUE(failures().empty());
        if (c.writes > 0) {
            EXPECT_EQ(odoo.value("project.task", task, "date_deadline"), "2025-04-01 10:00:00");
            // The second send read the value the first one set; undo still brings back the first.
            EXPECT_EQ(cached("SELECT previous FROM undo_log WHERE op_id = 'op'"),
                      R"({"date_deadline":null})");
        }
    }
    // A timer queued by an older version: the span it would time is long gone.
    fc.exec(
        fmt::format("INSERT INTO pending_ops (op_id, instance, item_uid, op, status) VALUES ('t1', 'A', "
                    "'{}', 'timer_start', 'inflight'), ('t2', 'A', '{}', 'timer_stop', 'pending')",
                    uid, uid));
    {
        auto locked = fc.cache().lock();
        ASSERT_TRUE(mark_interrupted_ops(locked.conn()));
    }
    odoo.clear_requests();
    pass();
    EXPECT_TRUE(left().empty());
    EXPECT_TRUE(calls("action_timer_start").empty());
    EXPECT_TRUE(calls("action_timer_stop").empty());
    EXPECT_EQ(failures(), (std::vector<std::string>{"t1", "t2"}));
}

// The mark at start of what the last run left in flight fails (a busy or full cache): it is tried
// again at the next pass, so the row is confirmed against Odoo (not sent again) and a later action
// on its record does not wait behind it all session.
TEST_F(Replay, ARowLeftInFlightWhoseMarkFailedAtStartIsConfirmedAtTheNextPass) {
    auto [task, uid] = queued_priority();
    reconnect();
    crash_after = "p1";
    EXPECT_THROW(sync_pass(ctx, true), Crash);
    crash_after.clear();
    ASSERT_EQ(odoo.value("project.task", task, "priority"), "1");
    fc.exec("UPDATE pending_ops SET last_attempt_at = datetime('now', '-1 minute')");  // the last run

    fc.exec(
        "CREATE TRIGGER ocupada BEFORE UPDATE ON pending_ops BEGIN SELECT RAISE(ABORT, 'database is "
        "locked'); "
        "END");
    {
        LogCapture log;
        mark_interrupted_at_start(ctx);
        const auto lines = log.lines();
        EXPECT_NE(std::ranges::find_if(lines,
                                       [](const std::string& l) {
                                           return l.starts_with(
                                               "[sync] no se pudieron marcar las acciones a medio enviar");
                                       }),
                  lines.end());
    }
    fc.exec("DROP TRIGGER ocupada");
    EXPECT_EQ(act("priority", uid, Json{{"priority", "0"}}, "p2").outcome, Outcome::queued);

    odoo.clear_requests();
    pass();
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(calls("write").size(), 1u);  // p2 alone: p1 was found done
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "0");
    EXPECT_TRUE(failures().empty());
}

// With the disk full the row cannot be deleted after its note was posted: it stays marked in
// flight, is not sent again by later passes, and the next start finds the note in the chatter.
TEST_F(Replay, ARowThatCannotBeDeletedIsNotSentAgain) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"project_id", project}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    unplug(0);
    config.replace(StoredSettings{.instances = configs});
    ASSERT_EQ(act("note", uid, Json{{"body", "una vez"}}, "n1").outcome, Outcome::queued);
    reconnect();
    fc.exec(
        "CREATE TRIGGER disco_lleno BEFORE DELETE ON pending_ops BEGIN SELECT RAISE(ABORT, 'database or disk "
        "is full'); END");
    LogCapture log;
    pass();
    pass();
    EXPECT_EQ(calls("message_post").size(), 1u);
    EXPECT_EQ(left(), std::vector<std::string>{"n1"});
    bool logged = false;
    for (const auto& line : log.lines())
        logged = logged || (line.starts_with("[sync] AAA · no se pudo quitar la acción note") &&
                            line.find("disk is full") != std::string::npos);
    EXPECT_TRUE(logged);

    fc.exec("DROP TRIGGER disco_lleno");
    {
        auto locked = fc.cache().lock();
        ASSERT_TRUE(mark_interrupted_ops(locked.conn()));
    }
    pass();
    EXPECT_EQ(calls("message_post").size(), 1u);
    EXPECT_TRUE(left().empty());
}

// Snoozed offline to one day, then online to another: Odoo ends at the day chosen last.
TEST_F(Replay, ALiveActionRunsAfterTheRecordsQueuedOnes) {
    const Id task = odoo.create("project.task", {{"name", "T"}, {"project_id", project}});
    const Id other = odoo.create("project.task", {{"name", "O"}, {"project_id", project}, {"priority", "0"}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    seed(uid_of("project.task", other));
    unplug(0);
    config.replace(StoredSettings{.instances = configs});
    ASSERT_EQ(act("snooze", uid, Json{{"date", "2025-04-01"}}, "s1").outcome, Outcome::queued);
    // Waiting out a backoff: the user acting on the record now has it tried at once.
    fc.exec("UPDATE pending_ops SET next_attempt_at = datetime('now', '+1 hour')");
    reconnect();
    const ActionOutcome live = act("snooze", uid, Json{{"date", "2025-05-01"}}, "s2");
    EXPECT_EQ(live.outcome, Outcome::queued);
    // Odoo answers: the action waits behind the record's earlier one, and says so.
    ASSERT_TRUE(live.error);
    EXPECT_EQ(live.error->code, ErrorCode::kept_behind);
    EXPECT_EQ(syncs, 1);  // the pass that sends both is asked for at once
    // What the queue cannot hold waits for the queued ones to be sent.
    const ActionOutcome won = act("won", uid, Json::object(), "w1");
    EXPECT_EQ(failure_of(won),
              failure("queued_ahead",
                      "Este registro tiene acciones pendientes de enviar a Odoo: repite esta cuando se hayan "
                      "enviado."));
    // Another record is not held back.
    EXPECT_EQ(act("priority", uid_of("project.task", other), Json{{"priority", "1"}}, "p1").outcome,
              Outcome::applied);
    EXPECT_TRUE(calls("write").size() == 1u);

    pass();
    EXPECT_EQ(replayed, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(odoo.value("project.task", task, "date_deadline"), "2025-05-01 10:00:00");
    EXPECT_TRUE(left().empty());
    // Once the queue is empty, live actions go straight to Odoo again.
    EXPECT_EQ(act("snooze", uid, Json{{"date", "2025-06-01"}}, "s3").outcome, Outcome::applied);
}

// A row that keeps failing for a passing reason waits a growing, bounded backoff and holds back
// only the later rows of its own record.
TEST_F(Replay, ATransientFailureWaitsItsBackoffWithoutHoldingBackOtherRecords) {
    const Id first = odoo.create("project.task", {{"name", "Uno"}, {"priority", "0"}});
    const Id second = odoo.create("project.task", {{"name", "Dos"}, {"priority", "0"}});
    seed(uid_of("project.task", first));
    seed(uid_of("project.task", second));
    unplug(0);
    config.replace(StoredSettings{.instances = configs});
    act("priority", uid_of("project.task", first), Json{{"priority", "1"}}, "a1");
    act("priority", uid_of("project.task", first), Json{{"priority", "0"}}, "a2");
    act("priority", uid_of("project.task", second), Json{{"priority", "1"}}, "b1");
    reconnect();
    odoo.inject({.method = "write"}, fake::Fault::http(503));
    pass();
    EXPECT_EQ(replayed, (std::vector<std::string>{"a1", "b1"}));
    EXPECT_EQ(left(), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(odoo.value("project.task", second, "priority"), "1");
    EXPECT_EQ(cached("SELECT attempts || ' ' || last_error_code FROM pending_ops WHERE op_id = 'a1'"),
              "1 upstream_error");

    // Within its backoff the row is not tried, nor are the later ones of its record.
    replayed.clear();
    fc.clock().advance(std::chrono::seconds(29));
    pass();
    EXPECT_TRUE(replayed.empty());
    fc.clock().advance(std::chrono::seconds(1));
    pass();
    EXPECT_EQ(replayed, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(odoo.value("project.task", first, "priority"), "0");

    const std::pair<std::int64_t, std::int64_t> waits[] = {
        {1, 30}, {2, 60}, {3, 120}, {8, 3600}, {100, 3600}};
    for (const auto& [attempts, secs] : waits) EXPECT_EQ(replay_backoff_secs(attempts), secs) << attempts;
}

// Odoo down when the action was taken and at its first replay: the row waits its backoff. Once
// Odoo is back, a pass the program starts on its own still waits; Sync now sends it at once.
TEST_F(Replay, SyncNowSendsTheQueueWhateverItsBackoff) {
    const auto [task, uid] = queued_priority();
    pass();
    EXPECT_EQ(replayed, std::vector<std::string>{"p1"});
    EXPECT_EQ(left(), std::vector<std::string>{"p1"});

    reconnect();
    replayed.clear();
    pass();
    EXPECT_TRUE(replayed.empty());
    SyncCoalescer coalescer(ctx);
    bool answered = false;
    sync_now(coalescer, [&answered](const Json&) { answered = true; });
    ASSERT_TRUE(answered);
    EXPECT_EQ(replayed, std::vector<std::string>{"p1"});
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "1");
    EXPECT_TRUE(left().empty());
}

// A write refused for a passing reason every time leaves the queue once it has been tried 30
// times and the first try is a day old: reported as a failure, and the record's later actions go
// on. Neither many tries within a day nor a few over a day is enough.
TEST_F(Replay, ARowRefusedThirtyTimesOverADayLeavesTheQueueAsFailed) {
    const auto [task, uid] = queued_priority({{"project_id", project}});
    ASSERT_EQ(act("note", uid, Json{{"body", "detrás"}}, "n1").outcome, Outcome::queued);
    reconnect();
    odoo.inject({.method = "write"}, fake::Fault::http(503), fake::Times::always);
    auto attempts = [&] { return count("SELECT attempts FROM pending_ops WHERE op_id = 'p1'"); };
    LogCapture log;

    pass();
    fc.clock().advance(std::chrono::hours(25));
    pass();
    EXPECT_EQ(attempts(), 2);
    SyncCoalescer coalescer(ctx);
    for (int i = 0; i < 27; ++i) sync_now(coalescer, [](const Json&) {});
    EXPECT_EQ(attempts(), 29);
    EXPECT_EQ(left(), (std::vector<std::string>{"p1", "n1"}));
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(calls("message_post").empty());

    sync_now(coalescer, [](const Json&) {});
    EXPECT_EQ(failures(), std::vector<std::string>{"p1"});
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(calls("message_post").size(), 1u);
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "0");
    bool logged = false;
    for (const auto& line : log.lines())
        logged = logged || (line.starts_with("[sync] AAA · la acción priority de " + uid) &&
                            line.find("sale de la cola") != std::string::npos);
    EXPECT_TRUE(logged);
}

// Many tries in a short time are not a day of refusals.
TEST_F(Replay, ManyQuickRefusalsKeepTheRowQueued) {
    const auto [task, uid] = queued_priority();
    reconnect();
    odoo.inject({.method = "write"}, fake::Fault::http(503), fake::Times::always);
    SyncCoalescer coalescer(ctx);
    for (int i = 0; i < 40; ++i) sync_now(coalescer, [](const Json&) {});
    fc.clock().advance(std::chrono::hours(23));
    pass();
    EXPECT_EQ(count("SELECT attempts FROM pending_ops WHERE op_id = 'p1'"), 41);
    EXPECT_TRUE(failures().empty());
    odoo.clear_faults();
    fc.clock().advance(std::chrono::hours(1));
    pass();
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "1");
    EXPECT_TRUE(left().empty());
}

}  // namespace
}  // namespace qv::test
