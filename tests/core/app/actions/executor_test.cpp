// The executor against the fake Odoo: every action kind, its Odoo calls, the cache update, the
// undo row, and the routing of failures to the queue.
#include "tests/core/app/actions/write_fixture.h"
#include "tests/support/odoo_series.h"

namespace qv::test {
namespace {

using fake::Fault;
using fake::Id;
using fake::RpcError;

// Runs actions through act against a fake Odoo and compares the outcome with the traces it leaves:
// the record in Odoo, the recorded requests, the cached row, the undo_log entry and the
// pending_ops queue. Executor sets up a project with two stages, a task and a ticket.
// ExecutorTable runs the rows of cases() on the series and editions they apply to, and the other
// tests follow scenarios of several steps. Injected faults decide whether an action fails, is
// queued or is told as unconfirmed. An item is usually put in the cache with seed or follow before
// act is called.
class Executor : public WriteFixture {
  public:
    // Tests written with TEST_F run on this default, 17 with the Enterprise edition. Some depend
    // on it, such as those where marking an activity done deletes it.
    explicit Executor(std::string version = "17.0+e") : WriteFixture(std::move(version)) {}

    // These members are initialised in the order they are declared, after WriteFixture is built.
    // The stages need the project's id and the task needs both, so moving a declaration up would
    // use an id that is not set yet.
    Id project = odoo.create("project.project", {{"name", "Web"}});
    Id doing = odoo.create("project.task.type", {{"name", "Doing"}, {"project_ids", {project}}});
    // Folded and in the same project as the task, which makes it the stage that done moves the
    // task to.
    Id folded =
        odoo.create("project.task.type", {{"name", "Hecho"}, {"fold", true}, {"project_ids", {project}}});
    // Rows that check the undo payload rely on these starting values: priority 0, the stage doing
    // and the deadline of 1 March at 09:00.
    Id task = odoo.create("project.task", {{"name", "Escribir"},
                                           {"project_id", project},
                                           {"stage_id", doing},
                                           {"user_ids", {ana}},
                                           {"priority", "0"},
                                           {"date_deadline", "2025-03-01 09:00:00"}});
    Id team = odoo.create("helpdesk.team", {{"name", "Soporte"}});
    // It has no user and sits at priority 1, so undoing an assignment gives a null user and
    // undoing an escalation gives 1.
    Id ticket = odoo.create("helpdesk.ticket", {{"name", "Caído"}, {"team_id", team}, {"priority", "1"}});
    // Sets no keep_done, so 17 and 18 delete its activities when they are done, while 19 archives
    // them.
    Id plain_type = odoo.create("mail.activity.type", {{"name", "Llamar"}});
    // 19 has no keep_done: every type keeps its done activities.
    Id kept_type = odoo.major_version() >= 19
                       ? odoo.create("mail.activity.type", {{"name", "Reunión"}})
                       : odoo.create("mail.activity.type", {{"name", "Reunión"}, {"keep_done", true}});

    // A res_id of 0 stands for the fixture's task, so a caller that names another model has to
    // pass an id as well. The date is the one that the undo of a snooze is compared with.
    Id activity(Id type, std::string res_model = "project.task", Id res_id = 0) {
        return odoo.create("mail.activity", {{"res_model", res_model},
                                             {"res_id", res_id ? res_id : task},
                                             {"activity_type_id", type},
                                             {"user_id", ana},
                                             {"date_deadline", "2025-03-01"}});
    }
    // `uid` as a followed colleague's item, Ben's.
    void follow(const std::string& uid, const std::string& kind) {
        // The item goes into seguimiento_items and not into items, which is what makes it a
        // colleague's. responsables is a JSON list holding Ben's user id, from which the follow-up
        // note takes its recipient. record_id is fixed at 1; the record acted on is the one in the
        // uid.
        fc.exec(
            fmt::format("INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title, "
                        "responsables) VALUES "
                        "('{}', 'A', '{}', '{}', 1, 'De Ben', '[{}]')",
                        uid, kind, kind, ben));
    }
    Json undo_previous(const std::string& op_id = "op-1") {
        const std::string text =
            cached(fmt::format("SELECT previous FROM undo_log WHERE op_id = '{}'", op_id));
        return text == "<none>" ? Json(nullptr) : Json::parse(text);
    }
};

// One action, what Odoo holds afterwards, and what the outcome says, on the series from `from`
// to `until`.
struct Case {
    const char* label;
    std::string action;
    Json params;
    Outcome outcome;
    // Runs before the requests are cleared, so what it writes to prepare the record is not counted
    // against the action.
    std::function<std::string(Executor&)> target;  // the uid acted on (after setting up the record)
    std::function<void(Executor&)> check;          // Odoo's state afterwards
    // A null here means that the payload is not compared. It does not state that no undo was kept;
    // a row that cares about that counts undo_log in its check.
    Json undo = nullptr;                           // the previous payload kept for undo, if any
    int from = 17;
    int until = 19;
    // Empty runs on both editions, true on Enterprise alone and false on Community alone.
    std::optional<bool> enterprise = std::nullopt;  // one edition only
};

// Carries an index into cases() instead of the row itself, so the parameter stays small and
// printable while the row holds lambdas.
struct SeriesCase {
    std::string series;
    std::size_t index;
    // GoogleTest finds this by name and uses it when it prints the parameter of a failing test.
    friend void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.series << " #" << c.index; }
};

class ExecutorTable : public Executor, public ::testing::WithParamInterface<SeriesCase> {
  public:
    ExecutorTable() : Executor(GetParam().series) {}
};

// The table is built anew on each call, and series_cases and the test body both rely on the same
// order. Adding a row in the middle shifts the indexes, and with them the names, of the tests
// after it.
std::vector<Case> cases() {
    // The target for rows that use the fixture's task as it stands.
    auto task_uid = [](Executor& t) { return t.uid_of("project.task", t.task); };
    return {
        {"done moves a task to its project's folded stage", "done", Json::object(), Outcome::applied,
         task_uid,
         [](Executor& t) {
             // Both fields change in one action. The undo payload of this case holds an id known
             // only at run time, so it is checked in a test of its own further down.
             EXPECT_EQ(t.odoo.value("project.task", t.task, "state"), "1_done");
             EXPECT_EQ(t.odoo.value("project.task", t.task, "stage_id")[0], t.folded);
         },
         nullptr},
        {"done of a closed task is already done, without a write", "done", Json::object(),
         Outcome::already_done,
         [](Executor& t) {
             // Closed directly in Odoo, so the executor can learn it only from reading the record
             // and not from the cache.
             t.odoo.write("project.task", {t.task}, {{"state", "1_done"}});
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) { EXPECT_TRUE(t.calls("write").empty()); }, nullptr},
        {"done of a deleted task is gone", "done", Json::object(), Outcome::gone,
         [](Executor& t) {
             // The uid outlives the record, as when somebody deletes a task that the cache still
             // lists.
             t.odoo.unlink("project.task", {t.task});
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) { EXPECT_TRUE(t.calls("write").empty()); }, nullptr},
        {"close of a ticket needs a stage", "close", Json::object(), Outcome::failed,
         [](Executor& t) { return t.uid_of("helpdesk.ticket", t.ticket); },
         [](Executor& t) { EXPECT_TRUE(t.calls("write").empty()); }, nullptr},
        {"done of an activity unlinks it", "done", Json::object(), Outcome::applied,
         [](Executor& t) { return t.uid_of("mail.activity", t.activity(t.plain_type)); },
         [](Executor& t) {
             // The search includes archived records, so an empty result means the activity was
             // deleted and not just hidden.
             EXPECT_TRUE(t.odoo.search("mail.activity", Json::array(), {.active_test = false}).empty());
             // Nothing is left in Odoo to bring back: no undo is offered.
             EXPECT_EQ(t.count("SELECT COUNT(*) FROM undo_log"), 0);
         },
         nullptr, 17, 18},
        {"done of any activity archives it on 19", "done", Json::object(), Outcome::applied,
         [](Executor& t) { return t.uid_of("mail.activity", t.activity(t.plain_type)); },
         [](Executor& t) {
             // Without turning active_test off, the search would skip the archived activity and
             // the row would look like a deletion.
             auto ids = t.odoo.search("mail.activity", Json::array(), {.active_test = false});
             ASSERT_EQ(ids.size(), 1u);
             EXPECT_EQ(t.odoo.value("mail.activity", ids[0], "active"), false);
             // An unset date reads as false in Odoo, so being a string shows that the date was
             // filled in.
             EXPECT_TRUE(t.odoo.value("mail.activity", ids[0], "date_done").is_string());
         },
         Json{{"active", true}}, 19, 19},
        {"done of an activity whose type keeps done ones archives it", "done", Json::object(),
         Outcome::applied, [](Executor& t) { return t.uid_of("mail.activity", t.activity(t.kept_type)); },
         [](Executor& t) {
             auto ids = t.odoo.search("mail.activity", Json::array(), {.active_test = false});
             ASSERT_EQ(ids.size(), 1u);
             EXPECT_EQ(t.odoo.value("mail.activity", ids[0], "active"), false);
         },
         Json{{"active", true}}},
        {"done of an archived activity is already done", "done", Json::object(), Outcome::already_done,
         [](Executor& t) {
             // An activity of the type that keeps done ones, archived beforehand. The record can
             // still be read, so the answer is already done and not gone.
             Id a = t.activity(t.kept_type);
             t.odoo.write("mail.activity", {a}, {{"active", false}});
             return t.uid_of("mail.activity", a);
         },
         [](Executor& t) { EXPECT_TRUE(t.calls("action_feedback").empty()); }, nullptr},
        {"done of an activity on a leave request is Odoo's to decide", "done", Json::object(),
         Outcome::failed,
         [](Executor& t) { return t.uid_of("mail.activity", t.activity(t.plain_type, "hr.leave", 7)); },
         [](Executor& t) { EXPECT_TRUE(t.calls("action_feedback").empty()); }, nullptr},
        {"snooze of a task writes noon of the day in the user's zone (Madrid)", "snooze",
         Json{{"date", "2025-03-14"}}, Outcome::applied, task_uid,
         [](Executor& t) {
             // Madrid is one hour ahead of UTC on 14 March, before summer time begins, so noon
             // there is stored as 11:00:00.
             EXPECT_EQ(t.odoo.value("project.task", t.task, "date_deadline"), "2025-03-14 11:00:00");
         },
         Json{{"date_deadline", "2025-03-01 09:00:00"}}},
        {"snooze of an activity writes the day", "snooze", Json{{"date", "2025-03-14"}}, Outcome::applied,
         [](Executor& t) { return t.uid_of("mail.activity", t.activity(t.plain_type)); },
         [](Executor& t) {
             // The default search is enough here because a snoozed activity stays active, and it
             // is the only one this row creates.
             EXPECT_EQ(t.odoo.value("mail.activity", t.odoo.search("mail.activity", Json::array())[0],
                                    "date_deadline"),
                       "2025-03-14");
         },
         Json{{"date_deadline", "2025-03-01"}}},
        {"stage to the stage the task is in is already done", "stage", Json{{"stage_id", 0}},
         Outcome::already_done, [](Executor& t) { return t.uid_of("project.task", t.task); },
         [](Executor& t) { EXPECT_TRUE(t.calls("write").empty()); }, nullptr},
        {"stage moves the task", "stage", Json{{"stage_id", 1}}, Outcome::applied, task_uid,
         [](Executor& t) { EXPECT_EQ(t.odoo.value("project.task", t.task, "stage_id")[0], t.folded); },
         nullptr},
        {"priority already set is already done", "priority", Json{{"priority", "0"}}, Outcome::already_done,
         task_uid, [](Executor& t) { EXPECT_TRUE(t.calls("write").empty()); }, nullptr},
        {"priority writes the new value", "priority", Json{{"priority", "1"}}, Outcome::applied, task_uid,
         [](Executor& t) { EXPECT_EQ(t.odoo.value("project.task", t.task, "priority"), "1"); },
         Json{{"priority", "0"}}},
        {"assign of a ticket", "assign", Json{{"user_id", 0}}, Outcome::applied,
         [](Executor& t) { return t.uid_of("helpdesk.ticket", t.ticket); },
         [](Executor& t) { EXPECT_EQ(t.odoo.value("helpdesk.ticket", t.ticket, "user_id")[0], t.ben); },
         Json{{"user_id", nullptr}}},
        {"escalate a ticket to its highest priority", "escalate", Json::object(), Outcome::applied,
         [](Executor& t) { return t.uid_of("helpdesk.ticket", t.ticket); },
         [](Executor& t) { EXPECT_EQ(t.odoo.value("helpdesk.ticket", t.ticket, "priority"), "3"); },
         Json{{"priority", "1"}}},
        {"escalate of a ticket at the top is already done", "escalate", Json::object(), Outcome::already_done,
         [](Executor& t) {
             // Raises the ticket to the value that the row above reaches by escalating, so there
             // is no higher priority left to write.
             t.odoo.write("helpdesk.ticket", {t.ticket}, {{"priority", "3"}});
             return t.uid_of("helpdesk.ticket", t.ticket);
         },
         [](Executor& t) { EXPECT_TRUE(t.calls("write").empty()); }, nullptr},
        {"timer_start starts the timer", "timer", Json::object(), Outcome::applied, task_uid,
         [](Executor& t) { EXPECT_EQ(t.odoo.value("project.task", t.task, "is_timer_running"), true); },
         nullptr, 17, 19, true},
        {"timer_start on a task without timesheets is refused", "timer_start", Json::object(),
         Outcome::failed,
         [](Executor& t) {
             // The server has the timer, but this task does not show it, so the refusal has to
             // come from reading the record.
             t.odoo.write("project.task", {t.task}, {{"display_timesheet_timer", false}});
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) { EXPECT_TRUE(t.calls("action_timer_start").empty()); }, nullptr, 17, 19, true},
        {"timer_stop stops the timer and saves the timesheet", "timer_stop", Json::object(), Outcome::applied,
         [](Executor& t) {
             // Sets the flag directly and not through a start, which leaves the stop as the only
             // timer call of the row.
             t.odoo.write("project.task", {t.task}, {{"is_timer_running", true}});
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) {
             // Stopping takes two steps in Odoo, the stop itself and the wizard that saves the
             // time. Checking the flag alone would miss a stop whose timesheet line was never
             // saved.
             EXPECT_EQ(t.odoo.value("project.task", t.task, "is_timer_running"), false);
             auto lines = t.odoo.search("account.analytic.line", Json::array());
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(t.odoo.value("account.analytic.line", lines[0], "saved"), true);
         },
         nullptr, 17, 19, true},
        {"timer_stop of a stopped timer is already done", "timer_stop", Json::object(), Outcome::already_done,
         task_uid, [](Executor& t) { EXPECT_TRUE(t.calls("action_timer_stop").empty()); }, nullptr, 17, 19,
         true},
        {"timer_start without the timesheet timer (Community) is refused before any call", "timer_start",
         Json::object(), Outcome::failed, task_uid,
         [](Executor& t) { EXPECT_TRUE(t.calls("action_timer_start").empty()); }, nullptr, 17, 19, false},
        {"timer_stop without the timesheet timer (Community) is refused, not already done", "timer_stop",
         Json::object(), Outcome::failed, task_uid,
         [](Executor& t) { EXPECT_TRUE(t.calls("action_timer_stop").empty()); }, nullptr, 17, 19, false},
        {"open of a record is its link", "open", Json::object(), Outcome::applied, task_uid,
         [](Executor& t) { EXPECT_EQ(t.opened, std::vector<std::string>{"https://odoo.example/web#id=1"}); },
         nullptr},
        {"an Odoo refusal fails", "priority", Json{{"priority", "1"}}, Outcome::failed,
         [](Executor& t) {
             // Reading still works, so the action gets as far as its write and is refused there. A
             // refusal over access is final and is not queued.
             t.odoo.set_access(t.ana, "project.task", fake::Access::read_only());
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) { EXPECT_EQ(t.odoo.value("project.task", t.task, "priority"), "0"); }, nullptr},
        {"a server that does not answer queues", "priority", Json{{"priority", "1"}}, Outcome::queued,
         [](Executor& t) {
             // The fault matches write alone: the record is read first and then the server fails
             // with a 503. Setting the same priority twice does no harm, so this action can wait
             // in the queue.
             t.odoo.inject({.method = "write"}, Fault::http(503));
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) { EXPECT_EQ(t.count("SELECT COUNT(*) FROM pending_ops WHERE op = 'priority'"), 1); },
         nullptr},
        {"a value Odoo refuses fails instead of queueing", "priority", Json{{"priority", "1"}},
         Outcome::failed,
         [](Executor& t) {
             // The server did answer and rejected the value, so sending the same value later would
             // fail in the same way.
             t.odoo.inject(
                 {.method = "write"},
                 Fault::rpc(fake::RpcError::value_error("Wrong value for project.task.priority: '1'")));
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) { EXPECT_EQ(t.odoo.value("project.task", t.task, "priority"), "0"); }, nullptr},
        {"a concurrent update queues", "priority", Json{{"priority", "1"}}, Outcome::queued,
         [](Executor& t) {
             // PostgreSQL rolls back a transaction that fails to serialise. Nothing was written
             // and a later attempt can succeed, so it is queued although the server answered with
             // an error.
             t.odoo.inject({.method = "write"},
                           Fault::rpc({.name = "psycopg2.errors.SerializationFailure",
                                       .message = "could not serialize access due to concurrent update"}));
             return t.uid_of("project.task", t.task);
         },
         [](Executor& t) { EXPECT_EQ(t.count("SELECT COUNT(*) FROM pending_ops WHERE op = 'priority'"), 1); },
         nullptr},
    };
}

// The order is fixed: the target prepares the record, seed caches it, the requests are cleared and
// only then the action runs. Each row then shares the checks on hints, queue and fields below.
TEST_P(ExecutorTable, ActsInOdoo) {
    // A copy, because the ids are filled into its parameters next.
    Case c = cases()[GetParam().index];
    SCOPED_TRACE(c.label);
    // Ids that the table cannot know beforehand.
    if (c.action == "stage" && c.params["stage_id"] == 0)
        c.params["stage_id"] = doing;
    else if (c.action == "stage" && c.params["stage_id"] == 1)
        c.params["stage_id"] = folded;
    // In the table a stage_id of 0 stands for doing and 1 for the folded stage, and a user_id of 0
    // stands for Ben.
    if (c.action == "assign") c.params["user_id"] = ben;
    const std::string uid = c.target(*this);
    seed(uid);
    // Needed by the row for open, which takes its link from the cache; it is set for all rows to
    // keep the setup the same.
    fc.exec(fmt::format("UPDATE items SET url = 'https://odoo.example/web#id=1' WHERE uid = '{}'", uid));
    odoo.clear_requests();

    const ActionOutcome out = act(c.action, uid, c.params);
    // Names are compared instead of the enum values, so a failure prints words.
    EXPECT_EQ(outcome_name(out.outcome), outcome_name(c.outcome)) << out.detail.value_or("");
    EXPECT_EQ(out.op_id, "op-1");
    EXPECT_EQ(out.uid, uid);
    c.check(*this);
    if (!c.undo.is_null()) EXPECT_EQ(undo_previous(), c.undo);
    // Already done and gone count as success here: in both there is nothing left for the user to
    // do.
    const bool success =
        c.outcome == Outcome::applied || c.outcome == Outcome::already_done || c.outcome == Outcome::gone;
    // Links are opened without Odoo and hint at nothing.
    EXPECT_EQ(hints.load(), success && !is_local_action(c.action) ? 1 : 0);
    // This covers failed rows too, so an error that should be final cannot slip into the queue
    // unnoticed.
    if (c.outcome != Outcome::queued) EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
    // Reads ask only for fields this server has: a refused read costs a round trip per action.
    for (const auto& r : calls("read")) {
        // The field list of a read can come as its second positional argument or under the name
        // fields, so both forms are looked at.
        const Json& fields = r.args.size() > 1 ? r.args[1] : r.kwargs.value("fields", Json::array());
        for (const auto& f : fields)
            if (f != "id")
                EXPECT_TRUE(odoo.with_store([&](fake::Store& s) { return s.field(r.model, f) != nullptr; }))
                    << r.model << "." << f.get<std::string>();
    }
}

// Runs while the tests are registered, before any fixture exists, so it can use the table's ranges
// but none of its lambdas.
std::vector<SeriesCase> series_cases() {
    std::vector<SeriesCase> out;
    const auto all = cases();
    for (const char* series : fake::kOdooSeries) {
        // stoi stops at the first character that is not a digit, so "17.0+e" gives 17.
        const int major = std::stoi(series);
        const bool enterprise = std::string_view(series).ends_with("+e");
        // A row without an edition takes the edition of the series at hand and so matches it. A
        // row marked true on a series without the +e suffix compares true with false and is left
        // out.
        for (std::size_t i = 0; i < all.size(); ++i)
            if (major >= all[i].from && major <= all[i].until &&
                all[i].enterprise.value_or(enterprise) == enterprise)
                out.push_back({series, i});
    }
    return out;
}

// The index keeps the names apart, as GoogleTest demands unique names made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ExecutorTable, ::testing::ValuesIn(series_cases()), [](const auto& info) {
    return fake::series_name(info.param.series) + "_" + std::to_string(info.param.index);
});

// Covers what the table leaves out for done: the cached state, the title kept with the undo and
// the search for the stage.
TEST_F(Executor, DoneUpdatesTheCacheAndKeepsTheInverseWrite) {
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    ASSERT_EQ(act("done", uid).outcome, Outcome::applied);
    EXPECT_EQ(cached("SELECT state FROM items WHERE uid = '" + uid + "'"), "done");
    // Both values are those from before the write, so writing this payload back reopens the task
    // in the stage it came from.
    EXPECT_EQ(undo_previous(), (Json{{"state", "01_in_progress"}, {"stage_id", doing}}));
    EXPECT_EQ(cached("SELECT title FROM undo_log"), "Título de " + uid);
    // The folded stages are asked for once, at most twenty, in sequence order.
    auto stages = odoo.requests({.method = "search_read", .model = "project.task.type"});
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].kwargs["limit"], 20);
    EXPECT_EQ(stages[0].kwargs["order"], "sequence asc, id asc");
}

TEST_F(Executor, SnoozeMovesTheCachedDueAndRefusesAMalformedDateBeforeAnyCall) {
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // One has its parts in another order, one has the right shape but names a day that does not
    // exist, one lacks the leading zero, one carries a time and one is empty. Checking the length
    // or the pattern alone would let 2025-02-30 through.
    for (const char* bad : {"14/03/2025", "2025-02-30", "2025-3-14", "2025-03-14T00:00:00", ""}) {
        odoo.clear_requests();
        const ActionOutcome out = act("snooze", uid, Json{{"date", bad}});
        EXPECT_EQ(out.outcome, Outcome::failed) << bad;
        EXPECT_TRUE(odoo.requests().empty()) << bad;
    }
    // Five refusals later the cached due date is still unset, so the cache is not updated ahead of
    // the check.
    EXPECT_EQ(cached("SELECT due FROM items WHERE uid = '" + uid + "'"), "<none>");
    ASSERT_EQ(act("snooze", uid, Json{{"date", "2025-03-14"}}).outcome, Outcome::applied);
    // The cache keeps the plain day, while Odoo is given a time in UTC for the same task.
    EXPECT_EQ(cached("SELECT due FROM items WHERE uid = '" + uid + "'"), "2025-03-14");
}

// Assigning replaces the whole list of users, so the undo has to hold all the previous ones and
// not just the first.
TEST_F(Executor, UndoOfAnAssignmentRestoresEveryAssignee) {
    odoo.write("project.task", {task}, {{"user_ids", {ana, ben}}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    ASSERT_EQ(act("assign", uid, Json{{"user_id", ben}}).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("project.task", task, "user_ids"), Json::array({ben}));

    // restore_action takes a client of its own, signed in here as the same user. The payload it
    // gets is the one read from undo_log, which tests the stored form and not a value made up for
    // the test.
    auto client = new_odoo_client(odoo_connection_settings(odoo.base_url(), "odoo", "ana", "k-ana"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(restore_action(**client, uid, undo_previous()));
    EXPECT_EQ(odoo.value("project.task", task, "user_ids"), Json::array({ana, ben}));
}

TEST_F(Executor, RsvpSendsTheStateOfTheNameAndTheUsersPartner) {
    // Odoo gives the relation as a pair of id and name. The attendee is tied to this partner and
    // not to the user, so it is the link between the user and the invitation.
    const Id partner = odoo.value("res.users", ana, "partner_id")[0].get<Id>();
    const Id event = odoo.create("calendar.event", {{"name", "Comité"}});
    const Id mine = odoo.create("calendar.attendee", {{"event_id", event}, {"partner_id", partner}});
    const std::string uid = uid_of("calendar.event", event);
    seed(uid, "event");
    // The parameters say accepted while the action is rsvp_maybe. The name wins, and Odoo is sent
    // tentative.
    ASSERT_EQ(act("rsvp_maybe", uid, Json{{"state", "accepted"}}).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("calendar.attendee", mine, "state"), "tentative");
    // Without an ending the name says nothing about the answer, so the action is refused instead
    // of a reply being assumed.
    EXPECT_EQ(act("rsvp", uid).detail, "[unsupported] acción rsvp");

    // Not among the attendees: the invitation is gone.
    odoo.unlink("calendar.attendee", {mine});
    // The event itself still exists, so gone is decided by the attendee and not by the event.
    EXPECT_EQ(act("rsvp_yes", uid).outcome, Outcome::gone);
}

TEST_F(Executor, NotePostsOnTheRecordAndOnAnActivitysDocument) {
    const std::string task_uid = uid_of("project.task", task);
    // The activity hangs on the ticket and not on the default task, so a note sent to the wrong
    // document would show.
    const std::string activity_uid = uid_of("mail.activity", activity(plain_type, "helpdesk.ticket", ticket));
    seed(task_uid);
    seed(activity_uid, "activity");
    // The text has a character that HTML reserves and a blank line with Windows line endings. The
    // result has to be escaped and split into two paragraphs, with no empty one between them.
    ASSERT_EQ(act("note", task_uid, Json{{"body", "a < b\r\n\r\nfin"}}).outcome, Outcome::applied);
    ASSERT_EQ(act("reply", activity_uid, Json{{"body", "hecho"}}, "op-2").outcome, Outcome::applied);
    auto posts = calls("message_post");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].model, "project.task");
    // The raw request is searched, which also fixes the order of the keys and the flag that tells
    // Odoo the body is HTML already.
    EXPECT_NE(posts[0].body.find(
                  R"({"body":"<p>a &lt; b</p><p>fin</p>","message_type":"comment","body_is_html":true)"),
              std::string::npos)
        << posts[0].body;
    // An activity's reply goes to its document: the model is the ticket's, and the ids in the
    // arguments are the ticket's too.
    EXPECT_EQ(posts[1].model, "helpdesk.ticket");
    EXPECT_EQ(posts[1].args, Json::array({Json::array({ticket})}));
}

TEST_F(Executor, LocalActionsNeverReachOdoo) {
    const std::string uid = uid_of("calendar.event", 5);
    // The video link has a scheme that join does not accept. The related model and id are there
    // for goto, which builds its link from them.
    seed(uid, "event",
         R"({"videocall_url": "ftp://meet.example/x", "related_model": "project.task", "related_id": 4})");
    // The scheme is in capitals, and open refuses it as well, so the comparison is sensitive to
    // case.
    fc.exec("UPDATE items SET url = 'HTTPS://odoo.example/x' WHERE uid = '" + uid + "'");
    EXPECT_EQ(failure_of(act("open", uid)), failure("bad_link", "enlace no válido"));
    EXPECT_EQ(failure_of(act("join", uid)), failure("bad_link", "enlace no válido"));
    // Event 6 is not in the cache, which gives the answer for a missing link and not the one for a
    // bad link.
    EXPECT_EQ(failure_of(act("join", uid_of("calendar.event", 6))),
              failure("no_video_link", "este evento no trae enlace de videollamada"));
    // Two slashes at the end, both of which have to go before the path is appended.
    configs[0].base_url = "https://odoo.example//";
    EXPECT_EQ(act("goto", uid).outcome, Outcome::applied);
    EXPECT_EQ(opened,
              std::vector<std::string>{"https://odoo.example/web#id=4&model=project.task&view_type=form"});
    // Makes the opener of the fixture fail from here on. The same goto that worked above now has
    // to report the system's own message, also as a parameter.
    open_fails = true;
    EXPECT_EQ(failure_of(act("goto", uid)), failure("browser", "no se pudo abrir el navegador: sin navegador",
                                                    {{"system", "sin navegador"}}));
    EXPECT_TRUE(odoo.requests().empty());
}

// None of these uids needs a record in the fake, because each action has to be turned down before
// a request is made; the last line checks that for all of them together.
TEST_F(Executor, GuardsComeBeforeAnyNetwork) {
    const std::string uid = uid_of("hr.expense", 3);
    // The cached item itself says that it has to be signed in Odoo, and done and close are refused
    // on that ground.
    seed(uid, "approval", R"({"decide_in_odoo": "sign"})");
    EXPECT_EQ(failure_of(act("done", uid)), failure("decide_in_odoo_sign",
                                                    "[decide_in_odoo] sign: marcarla hecha solo archivaria "
                                                    "el aviso; la solicitud seguiria pendiente"));
    EXPECT_EQ(act("close", uid).outcome, Outcome::failed);
    // Expenses are refused only in Odoo, whatever the token.
    EXPECT_EQ(failure_of(act("refuse", uid, Json{{"confirmacion", "t"}})),
              failure("decide_in_odoo_refuse",
                      "[decide_in_odoo] refuse: este documento solo se rechaza en Odoo, con su asistente"));
    // A missing token, an empty one and one that is not text get the same answer.
    for (const Json& params : {Json::object(), Json{{"confirmacion", ""}}, Json{{"confirmacion", 5}}})
        EXPECT_EQ(
            failure_of(act("approve", uid, params)),
            failure("confirmation_required",
                    "[confirmation_required] aprobar o rechazar exige confirmar antes la ficha con quién "
                    "pide y cuánto"))
            << params.dump();
    EXPECT_EQ(failure_of(act("done", "sin-instancia")), failure("bad_uid", "uid sin instancia"));
    // The uid is well formed, but its prefix belongs to no configured connection.
    EXPECT_EQ(failure_of(act("done", uid_of("project.task", 1, "Z"))),
              failure("connection_gone", "Esa instancia ya no está conectada."));
    // This comes last because it takes the connections away from everything after it. With none
    // configured the answer is that the data is a sample, not that the connection is gone.
    configs.clear();
    EXPECT_EQ(
        failure_of(act("done", uid_of("project.task", 1))),
        failure("sample_data",
                "Estos son datos de ejemplo. Conecta tu Odoo para que las acciones escriban de verdad."));
    EXPECT_TRUE(odoo.requests().empty());
}

TEST_F(Executor, AMissingKeyIsACredentialProblemNotAQueuedAction) {
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // The key store answered and holds no key, which differs from the store failing, as it does
    // further down.
    key = std::optional<std::string>();
    ActionOutcome out = act("priority", uid, Json{{"priority", "1"}});
    EXPECT_EQ(failure_of(out), failure("no_credential", "[auth_invalid] sin credencial"));
    // The store's own failure is what the user can mend: its code reaches the page.
    key = std::unexpected(Error{"no hay Secret Service", ErrorCode::keyring_missing});
    // The message stays about the missing credential and adds the cause in brackets, while the
    // code is the one of the store.
    out = act("priority", uid, Json{{"priority", "1"}});
    EXPECT_EQ(failure_of(out),
              failure("keyring_missing", "[auth_invalid] sin credencial (no hay Secret Service)"));
    // Waiting would not produce a key, so neither attempt is kept for later.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
    EXPECT_TRUE(odoo.requests().empty());
}

TEST_F(Executor, QueuedOnlyWhenStored) {
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // This service handles the sign-in. With it failing each time, no action reaches its write,
    // and whether to queue depends only on the kind of action.
    odoo.inject({.service = "common"}, Fault::http(502), fake::Times::always);
    // Stored under a name the queue admits.
    EXPECT_EQ(act("reply", uid, Json{{"body", "x"}}, "r1").outcome, Outcome::queued);
    // The three rsvp actions share one name in the queue and the answer moves into the payload, so
    // rsvp_no becomes rsvp with declined.
    EXPECT_EQ(act("rsvp_no", uid_of("project.task", task, "B"), Json::object(), "v1").outcome,
              Outcome::queued);
    EXPECT_EQ(cached("SELECT group_concat(op || ' ' || payload, ' | ') FROM pending_ops ORDER BY id"),
              R"(note {"body":"x"} | rsvp {"state":"declined"})");
    // The same op_id again keeps the first row.
    EXPECT_EQ(act("reply", uid, Json{{"body", "y"}}, "r1").outcome, Outcome::queued);
    // Still the two rows from above; the repeated op_id added none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 2);
    // A timer queued for later would time the wrong span: it fails at once, saying so.
    for (const char* action : {"timer", "timer_start", "timer_stop"}) {
        // The action's name serves as op_id, so these attempts cannot be mistaken for a repeat of
        // one another.
        const ActionOutcome out = act(action, uid_of("project.task", task, "B"), Json::object(), action);
        EXPECT_EQ(out.outcome, Outcome::failed) << action;
        ASSERT_TRUE(out.error) << action;
        EXPECT_EQ(out.error->code, ErrorCode::offline_timer) << action;
        // The cause is kept as data and not only as text, down to the status 502.
        EXPECT_EQ(out.error->params, (Json{{"cause", cause_is("upstream_server", {{"status", 502}})}}))
            << action;
        EXPECT_EQ(
            out.detail,
            "Sin conexión con Odoo ([upstream_error] error del servidor (502)). El temporizador no se deja "
            "pendiente: vuelve a intentarlo cuando haya conexión.");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 2);
    // What the queue cannot hold is never called queued.
    for (const char* action : {"won", "lost", "start"}) {
        // Task 4242 is not in the cache. The refusal is the same for all three and rests on the
        // kind of action.
        const ActionOutcome out = act(action, uid_of("project.task", 4242), Json::object(), action);
        EXPECT_EQ(
            failure_of(out),
            failure("offline",
                    "Sin conexión con Odoo ([upstream_error] error del servidor (502)). Esta acción no se "
                    "deja pendiente: repítela cuando vuelva la conexión.",
                    {{"cause", cause_is("upstream_server", {{"status", 502}})}}))
            << action;
    }
    // Nor is an action of a connection the cache no longer holds.
    fc.exec("DELETE FROM instances WHERE id = 'B'");
    const ActionOutcome lost = act("done", uid_of("project.task", task, "B"), Json::object(), "b1");
    EXPECT_EQ(lost.outcome, Outcome::failed);
    // The note of connection A is what is left: the row queued for B went together with its
    // instance, and the new action was not stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 1);
}

// What matters is whether the post may have reached Odoo: sending a note twice would show it
// twice, so it is queued only when it surely was not sent.
TEST_F(Executor, ActionsThatCannotBeRepeatedAreNotQueuedOnceSent) {
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // The post reached Odoo, but its answer was lost.
    odoo.inject({.method = "message_post"}, Fault::drop());
    const ActionOutcome note = act("note", uid, Json{{"body", "hola"}}, "n1");
    EXPECT_EQ(note.outcome, Outcome::failed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
    // Failing before the write, it is queued.
    odoo.inject({.method = "read"}, Fault::http(503));
    EXPECT_EQ(act("note", uid, Json{{"body", "hola"}}, "n2").outcome, Outcome::queued);
}

// Actions ride on the connection's sign-in. A call refused because that sign-in went stale was
// not applied: the action signs in again and sends it once more, and only then.
TEST_F(Executor, ActionsSignInOnceAndAgainOnlyWhenOdooRefusesTheSignIn) {
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // Counts the stored messages of the task that contain the text, so a note sent twice is told
    // apart from a request that was merely repeated.
    const auto notes = [&](const std::string& body) {
        std::size_t n = 0;
        for (Id id : odoo.search("mail.message", Json::array({Json::array({"res_id", "=", task})})))
            if (odoo.value("mail.message", id, "body").dump().find(body) != std::string::npos) ++n;
        return n;
    };
    int flips = 0;
    // Alternates the priority so that each call is a real change. The task starts at 0 and the
    // first flip writes 1, the second 0; writing the same value again would be already done and
    // send no write.
    const auto flip = [&] {
        ++flips;
        return act("priority", uid, Json{{"priority", std::to_string(flips % 2)}}, fmt::format("p{}", flips))
            .outcome;
    };
    // Three writes in a row with a single sign-in and a single read of the user show that both are
    // kept between actions.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(flip(), Outcome::applied);
    EXPECT_EQ(calls("authenticate").size(), 1u);
    EXPECT_EQ(odoo.requests({.method = "read", .model = "res.users"}).size(), 1u);

    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"session expired", Fault::session_expired()},
        {"key refused", Fault::rpc(RpcError::access_denied())},
        {"company lost", Fault::rpc(RpcError::access_error("Access to unauthorized or invalid companies."))},
    };
    // Each kind of refusal is answered before the note is stored, which is what makes a second
    // attempt harmless.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        odoo.clear_requests();
        const std::string body = fmt::format("nota tras {}", c.name);
        // The fault hits one call, so the first post is refused and the second goes through.
        odoo.inject({.method = "message_post"}, c.fault);
        ASSERT_EQ(act("note", uid, Json{{"body", body}}, body).outcome, Outcome::applied);
        // One message stored from two posts: the refused one left nothing behind.
        EXPECT_EQ(notes(body), 1u);
        EXPECT_EQ(calls("message_post").size(), 2u);
        EXPECT_EQ(calls("authenticate").size(), 1u);
        // The new sign-in serves the next action.
        odoo.clear_requests();
        ASSERT_EQ(flip(), Outcome::applied);
        EXPECT_EQ(calls("authenticate").size(), 0u);
    }

    // An answer lost after the post is no refusal: the note may be in, so it is not sent again.
    odoo.clear_requests();
    // The request is lost on the way back. Unlike the refusals above, it gives no word on whether
    // Odoo ran it.
    odoo.inject({.method = "message_post"}, Fault::drop());
    EXPECT_EQ(act("note", uid, Json{{"body", "perdida"}}, "lost").outcome, Outcome::failed);
    EXPECT_EQ(calls("message_post").size(), 1u);
    EXPECT_EQ(calls("authenticate").size(), 0u);

    // A key revoked for good: signed in again once, refused, nothing written.
    odoo.clear_requests();
    // The key changes in Odoo while the client still holds the old one, so signing in again is
    // refused as well. One attempt has to be enough, or the action would go round in circles.
    odoo.set_api_key(ana, "k-nueva");
    const ActionOutcome refused = act("note", uid, Json{{"body", "sin clave"}}, "revoked");
    EXPECT_EQ(refused.outcome, Outcome::failed);
    EXPECT_EQ(calls("authenticate").size(), 1u);
    EXPECT_EQ(notes("sin clave"), 0u);
}

// The stop goes through and the save of the time fails. A replay would find the timer stopped,
// take the action as already done and never save the timesheet.
TEST_F(Executor, TimerStopWhoseWizardFailedIsNotLeftToAReplay) {
    odoo.write("project.task", {task}, {{"is_timer_running", true}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // The wizard's save: 19's and the one before it.
    odoo.inject({.method = "action_save_timesheet"}, Fault::http(503));
    odoo.inject({.method = "save_timesheet"}, Fault::http(503));
    const ActionOutcome out = act("timer_stop", uid);
    EXPECT_EQ(
        failure_of(out),
        failure("unconfirmed_timer_stop",
                "Odoo no confirmó la parada del temporizador ni su hoja de horas ([upstream_error] error del "
                "servidor (503)). No se deja pendiente para no perder el tiempo: revisa la tarea en Odoo.",
                {{"cause", cause_is("upstream_server", {{"status", 503}})}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
}

TEST_F(Executor, WritesCarryTheCompaniesOfTheSyncsReads) {
    // Tasks of ACME Portugal are seen only with that company in the call's context.
    const Id porto_task =
        odoo.create("project.task", {{"name", "Oporto"}, {"company_id", porto}, {"priority", "0"}});
    // Set after the task is created. From here on the fake filters tasks by the companies in the
    // context, so an action that left Porto out would not find this one.
    odoo.with_store([](fake::Store& s) { s.set_company_rule("project.task"); });
    const std::string uid = uid_of("project.task", porto_task);
    seed(uid);
    ASSERT_EQ(act("priority", uid, Json{{"priority", "1"}}).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("project.task", porto_task, "priority"), "1");
    auto writes = calls("write");
    ASSERT_EQ(writes.size(), 1u);
    // Both companies are sent and in this order, not just the company of the record.
    EXPECT_EQ(writes[0].kwargs["context"]["allowed_company_ids"], Json::array({acme, porto}));
}

// A purchase order cached as commercial is handled through date_order and priority, and not as an
// approval.
TEST_F(Executor, PurchaseOrderReadsTheFieldsOfTheSourceOfferingTheAction) {
    // Replaces the need for the full purchase module with the four fields that this source
    // touches.
    odoo.add_model(
        {.name = "purchase.order",
         .fields = {fake::char_field("name"), fake::datetime_field("date_order"),
                    fake::selection_field("priority", {{"0", "Normal"}, {"1", "Urgent"}}),
                    fake::selection_field("state", {{"draft", "RFQ"}, {"to approve", "To Approve"}})}});
    const Id po = odoo.create("purchase.order",
                              {{"name", "P1"}, {"date_order", "2025-03-01 08:00:00"}, {"priority", "0"}});
    const std::string uid = uid_of("purchase.order", po);
    seed(uid, "commercial");
    ASSERT_EQ(act("snooze", uid, Json{{"date", "2025-03-14"}}).outcome, Outcome::applied);
    EXPECT_EQ(undo_previous(), (Json{{"date_order", "2025-03-01 08:00:00"}}));
    // The same rule as for a task: noon in Madrid, which is 11:00 in UTC on that day.
    EXPECT_EQ(odoo.value("purchase.order", po, "date_order"), "2025-03-14 11:00:00");
    ASSERT_EQ(act("priority", uid, Json{{"priority", "1"}}, "op-2").outcome, Outcome::applied);
    EXPECT_EQ(undo_previous("op-2"), (Json{{"priority", "0"}}));
}

// Without the timesheet modules Odoo has neither field, and a read that names an unknown field is
// refused as a whole. Even a change of priority would then fail, though it has nothing to do with
// timers.
TEST_F(Executor, ADatabaseWithoutTimesheetsStillTakesTaskActions) {
    odoo.remove_field("project.task", "display_timesheet_timer");
    odoo.remove_field("project.task", "is_timer_running");
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    ASSERT_EQ(act("priority", uid, Json{{"priority", "1"}}).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
}

TEST_F(Executor, FollowedColleaguesItemGetsItsNoteAfterTheAction) {
    const std::string uid = uid_of("project.task", task);
    // No seed here: the item is known only as a followed one, and the action has to find it there.
    follow(uid, "task");
    const ActionOutcome out = act("done", uid);
    EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
    EXPECT_EQ(odoo.value("project.task", task, "state"), "1_done");
    auto posts = calls("message_post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(
        posts[0].kwargs["body"].get<std::string>().starts_with("<p>Marcado como hecho desde Quorvalen"));
    // The note addresses Ben's partner and not his user id, because Odoo notifies partners.
    EXPECT_EQ(posts[0].kwargs["partner_ids"], Json::array({odoo.value("res.users", ben, "partner_id")[0]}));
}

// On 17 a type that keeps no done activities deletes the activity as it is marked done: its note
// still reaches the task it belonged to, and the action is reported as done.
TEST_F(Executor, AFollowedActivityDeletedByItsDoneStillGetsItsNote) {
    const std::string uid = uid_of("mail.activity", activity(plain_type));
    // The activity belongs to the fixture's task, which is where its note is expected once the
    // activity is gone.
    follow(uid, "activity");
    const ActionOutcome out = act("done", uid);
    EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
    // Confirms the deletion first; without it the test would not show that the document was
    // remembered from before the call.
    EXPECT_TRUE(odoo.search("mail.activity", Json::array(), {.active_test = false}).empty());
    auto posts = calls("message_post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].model, "project.task");
    EXPECT_EQ(posts[0].args, Json::array({Json::array({task})}));
}

// A colleague's activity marked done, the answer lost after Odoo deleted it (17 and 18 delete an
// activity of a type that keeps none): it is done, and its note reaches the task it was on, once.
TEST_F(Executor, AColleaguesActivityDoneWhoseAnswerWasLostGetsItsNoteOnce) {
    const Id call = activity(plain_type);
    const std::string uid = uid_of("mail.activity", call);
    follow(uid, "activity");
    // The call runs in Odoo and its answer is cut short, so the client sees a failure although the
    // activity is already deleted.
    odoo.inject({.method = "action_feedback"}, Fault::cut(10));
    const ActionOutcome out = act("done", uid);
    // The missing activity is taken as proof that the done went through. Telling the user to try
    // again would find nothing to act on.
    EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
    EXPECT_TRUE(odoo.search("mail.activity", Json::array(), {.active_test = false}).empty());
    auto posts = calls("message_post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].model, "project.task");
}

// A colleague's item whose answer was lost after Odoo ran it is read back and told as Odoo has it:
// done, with its follow-up note once (the one a lost write never got is posted), or unconfirmed
// when Odoo cannot say; never "try again", which would post the note twice.
TEST_F(Executor, AColleaguesActionWhoseAnswerWasLostIsToldAsOdooHasIt) {
    struct Case {
        const char* name;
        const char* action;
        Json params;
        // The call whose answer is cut. Odoo has carried it out by then, which is what the reading
        // back has to discover.
        fake::Match cut;
        bool reads_fail = false;  // Odoo stops answering after the cut
        Outcome outcome = Outcome::applied;
        // Set for the row that expects an error, and null for the others.
        const char* code = nullptr;
    };
    // The note is its own message and gets no second one. The rows for done and for the timer post
    // a separate note, and the third row loses the answer of that note and not of the write.
    const std::vector<Case> cases = {
        {"a note", "note", Json{{"body", "Revisado con el cliente"}}, {.method = "message_post"}},
        {"a done", "done", Json::object(), {.method = "write", .model = "project.task"}},
        {"a done whose note's answer was lost", "done", Json::object(), {.method = "message_post"}},
        {"a timer start", "timer", Json::object(), {.method = "action_timer_start"}},
        {"a done Odoo cannot read back",
         "done",
         Json::object(),
         {.method = "write", .model = "project.task"},
         true,
         Outcome::failed,
         "unconfirmed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new task for each row, assigned to Ben, so the messages counted below belong to this
        // row alone.
        const Id theirs = odoo.create("project.task", {{"name", std::string("De Ben: ") + c.name},
                                                       {"project_id", project},
                                                       {"stage_id", doing},
                                                       {"user_ids", {ben}}});
        const std::string uid = uid_of("project.task", theirs);
        follow(uid, "task");
        odoo.clear_requests();
        // The read before the write is answered; the one after it, not.
        const fake::Match task_read{.method = "read", .model = "project.task"};
        // Faults are used up in the order they are added. This one delays by nothing and only
        // takes the first read, so the failure added below starts with the read after the write.
        if (c.reads_fail) odoo.inject(task_read, Fault::slow(std::chrono::milliseconds(0)));
        odoo.inject(c.cut, Fault::cut(10));
        if (c.reads_fail) odoo.inject(task_read, Fault::http(502), fake::Times::always);
        const ActionOutcome out = act(c.action, uid, c.params, std::string("op-") + c.name);
        // The repeated read fault would otherwise stay in place and spoil the rows that follow.
        odoo.clear_faults();
        EXPECT_EQ(out.outcome, c.outcome) << out.detail.value_or("");
        if (c.code) {
            ASSERT_TRUE(out.error);
            EXPECT_EQ(error_code_name(out.error->code), c.code);
            // With Odoo unable to confirm, the checks on the note and on the record do not apply
            // to this row.
            continue;
        }
        // Filters on the comment type so that other messages on the task are left out. A body that
        // is not text does not count either.
        std::size_t posted = 0;
        for (Id m : odoo.search("mail.message", Json::array({Json::array({"model", "=", "project.task"}),
                                                             Json::array({"res_id", "=", theirs}),
                                                             Json::array({"message_type", "=", "comment"})})))
            posted += odoo.value("mail.message", m, "body").is_string();
        EXPECT_EQ(posted, 1u);
        // The stored messages could be right by chance; this also rules out a second attempt that
        // Odoo happened to refuse.
        EXPECT_EQ(calls("message_post").size(), 1u);
        if (std::string_view(c.action) == "done")
            EXPECT_EQ(odoo.value("project.task", theirs, "state"), "1_done");
        if (std::string_view(c.action) == "timer")
            EXPECT_EQ(odoo.value("project.task", theirs, "is_timer_running"), true);
    }
}

// Here the post is refused with a 502 and not cut, so the note is known to be missing. The action
// and its note belong together, and the write is taken back.
TEST_F(Executor, FollowedItemWhoseNoteFailsIsPutBack) {
    const std::string uid = uid_of("project.task", task);
    // The row is written by hand and leaves responsables out, unlike follow.
    fc.exec("INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title) VALUES ('" + uid +
            "', 'A', 'task', 'task', 1, 'De Ben')");
    odoo.inject({.method = "message_post"}, fake::Fault::http(502));
    const ActionOutcome out = act("done", uid);
    EXPECT_EQ(out.outcome, Outcome::failed);
    EXPECT_NE(out.detail.value_or("").find("así que la acción se deshizo"), std::string::npos) << *out.detail;
    // The state is the one the task had before, read from Odoo and not from the cache, so the
    // write was really reversed.
    EXPECT_EQ(odoo.value("project.task", task, "state"), "01_in_progress");
    // Nothing is queued, because a later replay would repeat an action that the user has been told
    // was undone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
}

}  // namespace
}  // namespace qv::test
