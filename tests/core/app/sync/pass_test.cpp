/*
 * Runs sync_pass against scripted rounds and checks everything a pass leaves behind: events, log
 * lines, backoff state, replayed writes and notifications. Connections go in the order of the
 * settings; one in backoff may be skipped or probed first, and a successful round is followed by
 * its queued writes and by notices drawn from the cache. Tests script the doubles before calling
 * pass(), which has finished when it returns. The cache, the clock and the set of notices already
 * given last through a test, so several calls in a row act as successive passes of one running
 * program.
 */
#include <gtest/gtest.h>

#include "core/common/files.h"
#include "tests/core/app/sync/pass_fixture.h"

namespace qv::test {
namespace {

using feed::testing_support::ItemSeed;

class SyncPass : public PassFixture {};

TEST_F(SyncPass, NoInstanceOnlyLogs) {
    // The fixture starts with A and B configured, so they have to be taken out first.
    config.replace(StoredSettings{});
    LogCapture log;
    pass(false);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[sync] sin instancias configuradas; nada que sincronizar"});
    EXPECT_TRUE(events.emitted.empty());
    EXPECT_TRUE(rounds.empty());
    EXPECT_EQ(tray_refreshes, 0);
}

TEST_F(SyncPass, FailingInstanceDoesNotStopTheOthers) {
    // The prefix is there twice on purpose: the event must carry the text with both removed, while
    // the log line keeps it as it came.
    round_errors["A"] = "[credencial] [credencial] sin credencial guardada";
    RoundSummary b;
    b.instance = "B";
    b.items = 7;
    b.removed = 2;
    b.calls = 11;
    // Sources that failed inside a round do not make the round a failure: B still ends in
    // sync:done, with these listed, and gets no backoff.
    b.failures = {"ticket: access_error", "leave: no disponible"};
    summaries["B"] = b;
    LogCapture log;
    pass(false);

    EXPECT_EQ(rounds_of(), (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(events.emitted.size(), 2u);
    EXPECT_EQ(events.emitted[0].first, "sync:failed");
    EXPECT_EQ(events.emitted[0].second.dump(),
              R"({"instance":"A","items":0,"removed":0,"calls":0,"failures":["sin credencial guardada"]})");
    EXPECT_EQ(events.emitted[1].first, "sync:done");
    EXPECT_EQ(
        events.emitted[1].second.dump(),
        R"({"instance":"B","items":7,"removed":2,"calls":11,"failures":["ticket: access_error","leave: no disponible"]})");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[sync] AAA falló: [credencial] [credencial] sin credencial guardada",
                                        "[sync] BBB · 7 ítems · 2 borrados · 11 llamadas · fallos: ticket: "
                                        "access_error, leave: no disponible"}));
    EXPECT_EQ(backoff("A"), "credential_error");
    EXPECT_EQ(backoff("B"), std::nullopt);
    // Only the successful round refreshes the tray.
    EXPECT_EQ(tray_refreshes, 1);
}

// The code comes from the prefix that opens the text. A's text also has "[credencial]" further in,
// yet it is stored as upstream_error and shown whole; B's opens with it, so it is stored as
// credential_error and shown without it.
TEST_F(SyncPass, FailureCodeFollowsTheCredentialPrefixOnlyAtTheStart) {
    round_errors["A"] = "[upstream_error] caído [credencial] x";
    round_errors["B"] = "[credencial] sin clave";
    pass(true);
    EXPECT_EQ(backoff("A"), "upstream_error");
    EXPECT_EQ(backoff("B"), "credential_error");
    EXPECT_EQ(events.emitted[0].second["failures"], Json::array({"[upstream_error] caído [credencial] x"}));
    EXPECT_EQ(events.emitted[1].second["failures"], Json::array({"sin clave"}));
}

// What Odoo sent could not be stored: the connection's state says the disk, which the panel tells
// as the disk, not as an Odoo that does not answer.
TEST_F(SyncPass, AFullDiskIsRecordedAsTheDisk) {
    // B fails in the same pass for another reason, which shows that the code is chosen for each
    // connection on its own.
    round_errors["A"] = std::string(DISK_FULL_TEXT);
    round_errors["B"] = "[upstream_error] caído";
    pass(true);
    EXPECT_EQ(backoff("A"), "disk_full");
    EXPECT_EQ(backoff("B"), "upstream_error");
}

// A connection this cache has never signed in (the settings file kept, the cache moved away) whose
// round fails before the sign-in: its failure is kept as any other's, so it backs off and the
// panel's notices name it; a connection that has a row keeps what the sign-in wrote there.
TEST_F(SyncPass, AFailureBeforeTheFirstSignInIsKeptAsAnyOther) {
    {
        auto locked = fc.cache().lock();
        // Values a newly made row would not have, so the check below would show it if the failure
        // overwrote A's row. The block releases the cache before the pass uses it.
        ASSERT_TRUE(locked->exec("UPDATE instances SET tz = 'Europe/Madrid', label = 'Ana' WHERE id = 'A'"));
    }
    StoredSettings s;
    // A has a row in the cache and C has none, so one pass covers both cases.
    s.instances = {instance_config("A", "AAA"), instance_config("C", "CCC")};
    config.replace(s);
    round_errors["A"] = "[upstream_error] caído";
    round_errors["C"] = "[upstream_error] caído";
    pass(true);
    EXPECT_EQ(backoff("A"), "upstream_error");
    EXPECT_EQ(backoff("C"), "upstream_error");
    {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare("SELECT id, tz, label FROM instances WHERE id IN ('A', 'C') ORDER BY id");
        ASSERT_TRUE(stmt);
        std::vector<std::string> rows;
        while (*stmt->step()) rows.push_back(*stmt->text(0) + " " + *stmt->text(1) + " " + *stmt->text(2));
        // C's row is made from what the settings know: UTC as its zone and the login as its label.
        // A keeps the zone and label set above.
        EXPECT_EQ(rows, (std::vector<std::string>{"A Europe/Madrid Ana", "C UTC " + s.instances[1].login}));
    }
    // Backed off like any other: the next pass probes it instead of running its round.
    rounds.clear();
    // The failing probe keeps both connections in backoff, so no round may run. The pass is not
    // forced, because a forced one goes past the gate without probing.
    probe_fails = true;
    pass(false);
    EXPECT_TRUE(rounds.empty()) << rounds_of().size();
    EXPECT_EQ(probes, (std::vector<std::string>{"A", "C"}));
}

// Without force, a backoff caused by the credential is waited out with neither probe nor round;
// any other backoff is probed, and only an answer lets the round run. A forced pass runs the round
// at once and does not probe, whatever the code.
TEST_F(SyncPass, BackoffGate) {
    struct Case {
        const char* code;
        bool forced;
        bool probe_fails;
        bool polled;
        bool probed;
        const char* line;  // the gate's line, if any
    };
    const Case cases[] = {
        {"credential_error", false, false, false, false, "[sync] AAA esperando al llavero, sin sondear"},
        {"upstream_error", false, true, false, true, "[sync] AAA sigue sin contestar"},
        {"upstream_error", false, false, true, true, "[sync] AAA volvió a contestar; se acaba el backoff"},
        {"", false, false, true, true, "[sync] AAA volvió a contestar; se acaba el backoff"},
        {"credential_error", true, false, true, false, nullptr},
        {"upstream_error", true, true, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.forced ? " forced" : ""));
        StoredSettings s;
        s.instances = {instance_config("A", "AAA")};
        config.replace(s);
        // All cases share one cache, so the state left by the one before has to go.
        fc.exec("DELETE FROM sync_state");
        // A case that gives no code gets its row by hand, with a backoff set and last_error_code
        // left NULL. Such a row must be probed like any failure that is not the credential's.
        if (*c.code)
            set_backoff("A", c.code);
        else
            fc.exec(
                "INSERT INTO sync_state (instance, source, failure_count, backoff_until) "
                "VALUES ('A', '_instance', 1, datetime('now', '+90 seconds'))");
        rounds.clear();
        probes.clear();
        events.emitted.clear();
        probe_fails = c.probe_fails;
        LogCapture log;
        pass(c.forced);

        EXPECT_EQ(rounds.size(), c.polled ? 1u : 0u);
        EXPECT_EQ(probes.size(), c.probed ? 1u : 0u);
        // A skipped instance reports nothing and keeps its backoff as it was.
        if (c.polled) {
            // The pass hands its forced flag on to the round, and the successful round clears the
            // backoff.
            EXPECT_EQ(rounds[0].forced, c.forced);
            EXPECT_EQ(backoff("A"), std::nullopt);
        } else {
            EXPECT_TRUE(events.emitted.empty());
            EXPECT_TRUE(backoff("A").has_value());
        }
        const auto lines = log.lines();
        if (c.line) {
            ASSERT_FALSE(lines.empty());
            // The gate writes its line before the round writes its own, so it is the first even
            // when the round follows.
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_EQ(lines.size(), 1u);  // only the round's line
        }
    }
}

TEST_F(SyncPass, ExpiredBackoffIsPolledWithoutProbe) {
    set_backoff("A", "credential_error");
    // One recorded failure holds the connection for less than this. The code matters: while a
    // credential backoff lasts, A would be left out altogether, so A among the rounds with no
    // probe shows that the wait had ended.
    fc.clock().advance(std::chrono::seconds(61));
    pass(false);
    EXPECT_EQ(rounds_of(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(probes.empty());
}

TEST_F(SyncPass, InstanceRemovedDuringItsRoundGetsNoStateBack) {
    on_round = [this](const InstanceConfig& c) {
        if (c.instance != "A") return;
        auto settings = config.lock();
        remove_instance_record(*settings, "A");
    };
    // on_round runs before the scripted error is returned, so A is already out of the settings
    // when the pass receives this failure. Recording it as usual would put back a sync_state row
    // for a removed connection.
    round_errors["A"] = std::string(INSTANCE_GONE);
    pass(false);
    auto locked = fc.cache().lock();
    auto stmt = locked->prepare("SELECT COUNT(*) FROM sync_state WHERE instance = 'A'");
    ASSERT_TRUE(stmt && stmt->step());
    EXPECT_EQ(stmt->int64(0).value_or(-1), 0);
}

// ---- offline queue ----

class Replay : public SyncPass {
  protected:
    // Each row is for a record of its own, so none holds back another unless a test adds a second
    // write for the same one. queue(2, "B", "b") gives b1 for B:task:1 and b2 for B:task:2, and
    // the number also travels in the payload as n.
    void queue(int n, const std::string& instance = "A", const std::string& prefix = "op") {
        for (int i = 1; i <= n; ++i)
            fc.exec(
                fmt::format("INSERT INTO pending_ops (op_id, instance, item_uid, op, payload) "
                            "VALUES ('{}{}', '{}', '{}:task:{}', 'done', '{{\"n\": {}}}')",
                            prefix, i, instance, instance, i, i));
    }
    std::vector<std::string> executed_ids() const {
        std::vector<std::string> out;
        for (const auto& r : executed) out.push_back(r.op_id);
        return out;
    }
    // In the order the rows were queued, which is also the order the replay takes them in.
    std::vector<std::string> left() {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare("SELECT op_id FROM pending_ops ORDER BY id");
        std::vector<std::string> out;
        while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or(""));
        return out;
    }
};

TEST_F(Replay, FiftyOldestAfterEachSuccessfulRound) {
    StoredSettings s;
    s.instances = {instance_config("A", "AAA")};
    config.replace(s);
    queue(60);
    pass(false);
    // 60 rows against a limit of 50 for each round: op1 to op50 go now and 10 stay for the next
    // pass. executed is not cleared in between, so the second pass brings it to 60.
    ASSERT_EQ(executed.size(), 50u);
    EXPECT_EQ(executed.front().op_id, "op1");
    EXPECT_EQ(executed.back().op_id, "op50");
    EXPECT_EQ(executed.front().uid, "A:task:1");
    EXPECT_EQ(executed.front().action, "done");
    // The payload column arrives as the request's parameters.
    EXPECT_EQ(executed.front().params, Json::parse(R"({"n": 1})"));
    EXPECT_EQ(left().size(), 10u);
    pass(false);
    EXPECT_EQ(executed.size(), 60u);
    EXPECT_TRUE(left().empty());
}

TEST_F(Replay, OnlyQueuedKeepsItsRow) {
    StoredSettings s;
    s.instances = {instance_config("A", "AAA")};
    config.replace(s);
    queue(6);
    // One row for each outcome. A refusal, a missing record or a failure is as final as a success,
    // since sending it again would not change it; only queued means the write is still to be done.
    outcomes = {{"op1", Outcome::applied},     {"op2", Outcome::already_done}, {"op3", Outcome::gone},
                {"op4", Outcome::not_allowed}, {"op5", Outcome::failed},       {"op6", Outcome::queued}};
    pass(false);
    EXPECT_EQ(left(), std::vector<std::string>{"op6"});
}

// Later writes of a record never overtake one of its writes that is waiting; other records go on,
// and an Odoo that stopped answering costs two tries.
TEST_F(Replay, AWriteQueuedAgainHoldsBackTheRowsBehindIt) {
    StoredSettings s;
    s.instances = {instance_config("A", "AAA")};
    config.replace(s);
    queue(3);
    // A second write for A:task:2, behind op2. op2 goes back to the queue, so op4 is not tried in
    // this pass, while op3, on another record, is.
    fc.exec(
        "INSERT INTO pending_ops (op_id, instance, item_uid, op) VALUES ('op4', 'A', 'A:task:2', 'done')");
    outcomes = {{"op2", Outcome::queued}};
    pass(false);
    EXPECT_EQ(executed_ids(), (std::vector<std::string>{"op1", "op2", "op3"}));
    EXPECT_EQ(left(), (std::vector<std::string>{"op2", "op4"}));

    fc.exec("DELETE FROM pending_ops");
    executed.clear();
    queue(3, "A", "x");
    // Two writes put back in the same replay end it for this connection: x3 is not tried although
    // its record has nothing waiting.
    outcomes = {{"x1", Outcome::queued}, {"x2", Outcome::queued}};
    pass(false);
    EXPECT_EQ(executed_ids(), (std::vector<std::string>{"x1", "x2"}));
    EXPECT_EQ(left(), (std::vector<std::string>{"x1", "x2", "x3"}));
}

TEST_F(Replay, EachConnectionsRowsAfterItsOwnSuccessfulRoundOnly) {
    queue(2, "A", "a");
    queue(2, "B", "b");
    pass(false);
    // A's rows come before B's because each connection replays its own queue after its own round,
    // and A is first in the settings.
    EXPECT_EQ(executed_ids(), (std::vector<std::string>{"a1", "a2", "b1", "b2"}));

    executed.clear();
    queue(1, "A", "x");
    queue(1, "B", "y");
    round_errors["A"] = "[upstream_error] caído";
    pass(true);
    // x1 was queued first, but A's round failed, so its row is neither tried nor dropped. B goes
    // on without waiting for it.
    EXPECT_EQ(executed_ids(), std::vector<std::string>{"y1"});
    EXPECT_EQ(left(), std::vector<std::string>{"x1"});
}

TEST_F(Replay, AWriteThatFailsForGoodIsReported) {
    StoredSettings s;
    s.instances = {instance_config("A", "AAA")};
    config.replace(s);
    queue(2);
    // op2 has no scripted outcome and is applied, so it must give neither an event nor a log line
    // about leaving the queue.
    outcomes = {{"op1", Outcome::failed}};
    LogCapture log;
    pass(false);
    std::vector<std::string> failed;
    // The round's own event is in the same list, so the names have to be filtered.
    for (const auto& [name, payload] : events.emitted)
        if (name == ACTION_FAILED) failed.push_back(payload["op_id"].get<std::string>());
    EXPECT_EQ(failed, std::vector<std::string>{"op1"});
    const auto lines = log.lines();
    EXPECT_EQ(std::ranges::count_if(
                  lines, [](const std::string& l) { return l.find("sale de la cola") != std::string::npos; }),
              1);
}

// ---- notifications ----

class Notifications : public SyncPass {
  protected:
    // With a single connection each pass runs one round, and one scripted error is enough to make
    // the whole pass fail.
    Notifications() {
        StoredSettings s;
        s.instances = {instance_config("A", "AAA")};
        config.replace(s);
    }
    std::string at(std::chrono::minutes from_now) {
        // Cut to whole seconds because the text has no fraction. The clock is in UTC, which is
        // what the +00:00 says.
        auto t = std::chrono::floor<std::chrono::seconds>(fc.clock().now() + from_now);
        return date::format("%Y-%m-%dT%H:%M:%S+00:00", t);
    }
    void approval(const std::string& uid, const std::string& title) {
        fc.add(ItemSeed{.uid = uid, .kind = "approval", .title = title, .due = "2026-03-12"});
    }
    void event(const std::string& uid, const std::string& title, std::chrono::minutes from_now) {
        fc.add(ItemSeed{.uid = uid, .kind = "event", .title = title, .starts_at = at(from_now)});
    }
    // Empties the notifier as it reads, so each check sees only what was shown since the one
    // before.
    std::vector<std::pair<std::string, std::string>> take_shown() {
        auto out = notifier.shown;
        notifier.shown.clear();
        return out;
    }
};

// The first successful pass takes the approvals it finds as already known, so starting the program
// does not announce the whole backlog. Those that turn up later are announced once: the fourth is,
// and the pass after it says nothing.
TEST_F(Notifications, ApprovalsWaitingAtStartAreOnlyRecorded) {
    approval("A:approval.request:1", "Compra 1");
    approval("A:approval.request:2", "Compra 2");
    approval("A:approval.request:3", "Compra 3");
    pass(false);
    EXPECT_TRUE(take_shown().empty());

    approval("A:approval.request:4", "Vacaciones de Ana");
    pass(false);
    EXPECT_EQ(take_shown(), (std::vector<std::pair<std::string, std::string>>{
                                {"Waiting for your decision", "Vacaciones de Ana"}}));
    pass(false);
    EXPECT_TRUE(take_shown().empty());
}

TEST_F(Notifications, ApprovalsWithTheSameTitleAreEachNotified) {
    approval("A:approval.request:1", "Compra de material");
    pass(false);
    // The feed folds rows of the same kind and title under the first one.
    approval("A:approval.request:2", "Compra de material");
    approval("A:approval.request:3", "Compra de material");
    pass(false);
    EXPECT_EQ(take_shown(), (std::vector<std::pair<std::string, std::string>>{
                                {"Waiting for your decision", "Compra de material"},
                                {"Waiting for your decision", "Compra de material"}}));
    // What has been announced is remembered by the item's uid, not by its title or its row in the
    // feed. That is why 2 and 3 give a notice each although they look the same and are folded
    // under 1.
    EXPECT_TRUE(notified.contains("aprobacion:A:approval.request:3"));
}

TEST_F(Notifications, EventStartOncePerOccurrence) {
    // One minute outside the ten-minute window, so the meeting shows only as what comes next in
    // the day's summary.
    event("A:calendar.event:1", "Daily", std::chrono::minutes(11));
    pass(false);
    // Not yet: only the digest of the day.
    auto shown = take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Your day in Quorvalen");
    EXPECT_EQ(shown[0].second, "up next: Daily");

    // Now exactly 10 minutes away, which is already inside the window.
    fc.clock().advance(std::chrono::minutes(1));
    pass(false);
    EXPECT_EQ(take_shown(),
              (std::vector<std::pair<std::string, std::string>>{{"Daily", "Starts in 10 min"}}));
    pass(false);
    EXPECT_TRUE(take_shown().empty());

    // The next day's occurrence of the same meeting is announced again.
    fc.exec("DELETE FROM items");
    fc.clock().advance(std::chrono::hours(24));
    // Same uid, new start time. The notice has to be remembered by occurrence, because by uid
    // alone yesterday's would silence today's.
    event("A:calendar.event:1", "Daily", std::chrono::minutes(0));
    pass(false);
    shown = take_shown();
    ASSERT_FALSE(shown.empty());
    // Only the first notice is compared, as the new day's summary may come with it.
    EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Daily", "Starts now"}));
}

TEST_F(Notifications, DigestOncePerDayAndOnlyWithSomethingToSay) {
    // With nothing to say no summary is shown, and the day does not count as done: the pass below,
    // on the same day, still shows it.
    pass(false);
    EXPECT_TRUE(take_shown().empty());

    fc.add(ItemSeed{.uid = "A:project.task:1", .title = "Informe", .due = "2026-03-01"});
    fc.add(ItemSeed{.uid = "A:project.task:2", .title = "Cierre", .due = "2026-03-02"});
    // Two hours ahead is too far for a start notice, so it appears only at the end of the summary,
    // after the count of the two tasks past their date.
    event("A:calendar.event:9", "Comité", std::chrono::minutes(120));
    pass(false);
    EXPECT_EQ(take_shown(), (std::vector<std::pair<std::string, std::string>>{
                                {"Your day in Quorvalen", "2 overdue · up next: Comité"}}));
    pass(false);
    EXPECT_TRUE(take_shown().empty());

    fc.clock().advance(std::chrono::hours(24));
    pass(false);
    auto shown = take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Your day in Quorvalen");
}

// The program started again the same day (an update's restart, a second log-in) does not repeat
// the day's summary nor a meeting's notice; the next day's summary comes all the same.
TEST_F(Notifications, TheDaysSummaryAndAMeetingsNoticeComeOnceAcrossARestart) {
    fc.add(ItemSeed{.uid = "A:project.task:1", .title = "Informe", .due = "2026-03-01"});
    event("A:calendar.event:9", "Comité", std::chrono::minutes(5));
    pass(false);
    // The meeting's start notice and the day's summary.
    ASSERT_EQ(take_shown().size(), 2u);

    const auto restarted = [&] {
        // An empty set, as a new process would have. Only the cache is shared with the run before,
        // so what keeps the notices from being repeated has to be stored there.
        Notified fresh;
        SyncContext again(config, fc.cache(), fresh, events, notifier, fc.clock(), inline_post());
        // The doubles are the fixture's own, so what this second context shows also lands in
        // notifier and take_shown() finds it.
        again.run_round = ctx.run_round;
        again.credential_probe = ctx.credential_probe;
        again.execute_action = ctx.execute_action;
        again.refresh_tray_line = ctx.refresh_tray_line;
        again.notification_texts = ctx.notification_texts;
        again.local_date = ctx.local_date;
        again.local_offset = ctx.local_offset;
        again.follow_refresh = ctx.follow_refresh;
        bool ended = false;
        sync_pass(again, false, [&] { ended = true; });
        EXPECT_TRUE(ended);
        return take_shown();
    };
    EXPECT_TRUE(restarted().empty());
    fc.clock().advance(std::chrono::hours(24));
    const auto next_day = restarted();
    // A day later the meeting is past and gives no notice; the overdue task is enough for a
    // summary.
    ASSERT_EQ(next_day.size(), 1u);
    EXPECT_EQ(next_day[0].first, "Your day in Quorvalen");
}

// What the last run ended without is told at the next start by what it is: not sent (it never
// began, and can be done again), not confirmed, done in Odoo without its follow-up note, or not
// done; the notification's title says the same, or counts a mix.
TEST_F(Notifications, WhatTheLastRunEndedWithoutIsToldAsWhatItIs) {
    struct Untold {
        const char* action;
        ErrorCode code;
        bool unconfirmed;
        const char* line;
    };
    const Untold not_sent{"timer_stop", ErrorCode::not_sent, false,
                          "Timer stop · Informe: it was not sent to Odoo: you can do it again"};
    const Untold unconfirmed{"won", ErrorCode::upstream_timeout, true,
                             "Won · Informe: the program ended before Odoo answered: check it in Odoo"};
    const Untold without_note{
        "done", ErrorCode::follow_note_kept_action, false,
        "Done · Informe: it was done in Odoo, but its follow-up note was not left: check it in Odoo"};
    const Untold refused{"approve", ErrorCode::access_error, false,
                         "Approval · Informe: Odoo does not let you change it"};
    struct Case {
        std::vector<Untold> kept;
        const char* title;
    };
    // Actions of one kind share a title, which gives their number when there are several;
    // different kinds together get a neutral title. The two unconfirmed ones are the same action
    // on the same item and still count as 2, so entries are not merged.
    const std::vector<Case> cases = {
        {{not_sent}, "An action was not sent to Odoo"},
        {{unconfirmed, unconfirmed}, "2 actions were not confirmed in Odoo"},
        {{without_note}, "An action was done in Odoo without its note"},
        {{refused}, "An action was not done in Odoo"},
        {{not_sent, refused}, "What became of 2 actions as the program ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        {
            auto locked = fc.cache().lock();
            for (const Untold& u : c.kept)
                ASSERT_TRUE(keep_untold(locked.conn(), "A:project.task:1", u.action, Error{"x", u.code},
                                        u.unconfirmed, "Informe"));
        }
        // Called directly, with no pass. All that was kept goes into one notification, and it is
        // told only once: anything left over from an earlier case would change the next one's
        // title.
        tell_untold_actions(ctx);
        auto shown = take_shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, c.title);
        // Looked for inside the text, since one notification can hold several lines.
        for (const Untold& u : c.kept)
            EXPECT_NE(shown[0].second.find(u.line), std::string::npos) << shown[0].second;
    }
}

TEST_F(Notifications, DigestCountsOverdueInTheLocalDay) {
    // 00:30 UTC on the 11th is 20:30 on the 10th in New York: a task due on the 10th is due today.
    fc.clock().set(std::chrono::sys_days{std::chrono::year{2026} / 3 / 11} + std::chrono::minutes(30));
    fc.add(ItemSeed{.uid = "A:project.task:1", .title = "Informe", .due = "2026-03-10"});
    fc.add(ItemSeed{.uid = "A:project.task:2", .title = "Cierre", .due = "2026-03-09"});
    // Four hours west of UTC. Informe, due on the 10th, is then due today and Cierre, due on the
    // 9th, is late, which makes 1; counted by the UTC day it would be 2.
    utc_offset = -4 * 3600;
    pass(false);
    EXPECT_EQ(take_shown(),
              (std::vector<std::pair<std::string, std::string>>{{"Your day in Quorvalen", "1 overdue"}}));
}

TEST_F(Notifications, NoneAfterAFailedRound) {
    approval("A:approval.request:1", "Compra 1");
    round_errors["A"] = "[upstream_error] caído";
    pass(false);
    // The first failure put A in backoff, so this pass is forced to make the round run, and fail,
    // a second time.
    pass(true);
    // This mark says that the approvals waiting at the start have been taken as known. A failed
    // round must not set it, so the first successful pass is still the one that records them in
    // silence.
    EXPECT_FALSE(notified.contains("aprobaciones:sembrado"));
    EXPECT_TRUE(take_shown().empty());
}

}  // namespace
}  // namespace qv::test
