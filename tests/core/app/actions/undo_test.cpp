// Undo of the last action against the fake Odoo: the window, the order of one second, and which
// failures keep the row for another try.
#include <gtest/gtest.h>

#include "core/app/actions/decide.h"
#include "tests/core/app/actions/write_fixture.h"
#include "tests/support/odoo_series.h"

namespace qv::test {
namespace {

// Runs actions through act, which leaves a row in undo_log with the values before and after, then
// has undo_last revert the newest row. Undo looks at the record first, writes the previous values
// back only if nobody changed it since, and then removes the row. Failures that may pass keep the
// row for another try; those that cannot be repaired consume it. The tests age or damage rows with
// SQL between the two steps, and rows() tells whether one was kept or consumed. Since the log is
// shared, the order of actions within a test decides what is undone.
class UndoTest : public WriteFixture {
  public:
    // The default serves the plain tests, and the class for each series passes its own version.
    explicit UndoTest(std::string version = "17.0+e") : WriteFixture(std::move(version)) {}

    // Creates the task in the fake and seeds its item in the cache, which act and undo_last work
    // from. The values are taken by copy so that the name can be added to them.
    fake::Id task(const char* name, Json more = Json::object()) {
        more["name"] = name;
        const fake::Id id = odoo.create("project.task", more);
        seed(uid_of("project.task", id));
        return id;
    }
    std::int64_t rows() { return count("SELECT COUNT(*) FROM undo_log"); }
};

TEST_F(UndoTest, NewestFirstEvenWithinOneSecond) {
    const fake::Id a = task("a", {{"date_deadline", "2026-01-10 12:00:00"}});
    const fake::Id b = task("b", {{"priority", "0"}});
    ASSERT_EQ(act("snooze", uid_of("project.task", a), {{"date", "2026-02-01"}}, "op-a").outcome,
              Outcome::applied);
    ASSERT_EQ(act("priority", uid_of("project.task", b), {{"priority", "1"}}, "op-b").outcome,
              Outcome::applied);
    // Gives both rows the same time. Sorting by time alone would leave a tie, and the later
    // insert, op-b, must still come first.
    fc.exec("UPDATE undo_log SET at = (SELECT MAX(at) FROM undo_log)");
    ASSERT_EQ(rows(), 2);

    const ActionOutcome first = undo_last(host, fc.cache());
    EXPECT_EQ(first.outcome, Outcome::applied) << first.detail.value_or("");
    EXPECT_EQ(first.op_id, "op-b");
    EXPECT_EQ(first.uid, uid_of("project.task", b));
    EXPECT_EQ(first.detail, "Título de " + uid_of("project.task", b));
    EXPECT_EQ(odoo.value("project.task", b, "priority"), "0");
    // The first undo touches only its own record: the other task keeps the snoozed date.
    EXPECT_EQ(odoo.value("project.task", a, "date_deadline"), "2026-02-01 11:00:00");

    const ActionOutcome second = undo_last(host, fc.cache());
    EXPECT_EQ(second.op_id, "op-a");
    // The full time comes back. The snooze had written 11:00:00, so restoring the date alone would
    // not give 12:00:00.
    EXPECT_EQ(odoo.value("project.task", a, "date_deadline"), "2026-01-10 12:00:00");
    EXPECT_EQ(rows(), 0);
    // A lower bound, enough for one sync after each of the two undos.
    EXPECT_GE(syncs.load(), 2);

    const ActionOutcome none = undo_last(host, fc.cache());
    EXPECT_EQ(failure_of(none), failure("nothing_to_undo", "no hay nada que deshacer"));
    // No row was taken, so there is no op id to report.
    EXPECT_EQ(none.op_id, "");
}

TEST_F(UndoTest, NothingOlderThanFifteenMinutes) {
    const fake::Id a = task("a");
    ASSERT_EQ(act("priority", uid_of("project.task", a), {{"priority", "1"}}).outcome, Outcome::applied);
    // One minute past the window. The row is only moved in time, so the same entry is tried on
    // both sides of the limit.
    fc.exec("UPDATE undo_log SET at = datetime('now', '-16 minutes')");
    EXPECT_EQ(failure_of(undo_last(host, fc.cache())),
              failure("nothing_to_undo", "no hay nada que deshacer"));
    EXPECT_EQ(odoo.value("project.task", a, "priority"), "1");
    // Back inside the window the same row can be undone, which shows that the expired try did not
    // delete it.
    fc.exec("UPDATE undo_log SET at = datetime('now', '-14 minutes')");
    EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::applied);
}

TEST_F(UndoTest, PassingFailuresKeepTheRowForAnotherTry) {
    const fake::Id a = task("a");
    ASSERT_EQ(act("priority", uid_of("project.task", a), {{"priority", "1"}}).outcome, Outcome::applied);

    // The fault hits the write that puts the old value back. A bad gateway says nothing about the
    // record, so the message invites another try and the row stays.
    odoo.inject({.method = "write", .model = "project.task"}, fake::Fault::http(502));
    const ActionOutcome proxy = undo_last(host, fc.cache());
    EXPECT_EQ(proxy.outcome, Outcome::failed);
    EXPECT_NE(proxy.detail.value_or("").find("volver a intentar"), std::string::npos) << *proxy.detail;
    EXPECT_EQ(rows(), 1);

    // With no key stored the undo cannot reach Odoo. That can be put right later, so the row is
    // kept here too.
    key = std::optional<std::string>();
    EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::failed);
    EXPECT_EQ(rows(), 1);

    key = std::optional<std::string>("k-ana");
    // The third try succeeds on the row that both failures left behind.
    EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("project.task", a, "priority"), "0");
    EXPECT_EQ(rows(), 0);
}

TEST_F(UndoTest, RecordGoneInOdooSaysSoAndConsumesTheRow) {
    const fake::Id a = task("a");
    ASSERT_EQ(act("priority", uid_of("project.task", a), {{"priority", "1"}}).outcome, Outcome::applied);
    odoo.unlink("project.task", {a});
    const ActionOutcome out = undo_last(host, fc.cache());
    EXPECT_EQ(out.outcome, Outcome::failed);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, ErrorCode::undo_gone);
    // The undo error wraps the one from Odoo: its own code says what it means for the user, and
    // the cause keeps not_found and the model.
    EXPECT_EQ(out.error->params.at("cause").at("code"), "not_found") << out.error->params.dump();
    EXPECT_EQ(out.error->params.at("cause").at("params").value("model", ""), "project.task")
        << out.error->params.dump();
    EXPECT_TRUE(out.detail.value_or("").starts_with(
        "esa acción ya no se puede deshacer: Odoo ya no tiene el registro ([not_found] "))
        << *out.detail;
    // A deleted record will not come back, so keeping the row would only block older entries
    // behind it.
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(failure_of(undo_last(host, fc.cache())),
              failure("nothing_to_undo", "no hay nada que deshacer"));
}

TEST_F(UndoTest, AnEntryNestedPastTheJsonBoundIsRefusedOrReadAsOldNotACrash) {
    // Values nested this deep would overflow the stack once copied or compared.
    const std::string deep = R"({"priority":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    const fake::Id a = task("a", {{"priority", "0"}});
    ASSERT_EQ(act("priority", uid_of("project.task", a), {{"priority", "1"}}).outcome, Outcome::applied);
    // The previous values are what undo writes back. Without them there is nothing to restore, so
    // the entry is refused, Odoo is left alone and the row is dropped.
    fc.exec("UPDATE undo_log SET previous = '" + deep + "'");
    const ActionOutcome refused = undo_last(host, fc.cache());
    EXPECT_EQ(refused.outcome, Outcome::failed);
    EXPECT_EQ(refused.detail, "esa acción ya no se puede deshacer");
    EXPECT_EQ(odoo.value("project.task", a, "priority"), "1");
    EXPECT_EQ(rows(), 0);

    // The written values only guard against a later change: without them the entry is undone
    // as one of an older version.
    ASSERT_EQ(act("priority", uid_of("project.task", a), {{"priority", "0"}}).outcome, Outcome::applied);
    // Only the written values are damaged here; the previous ones stay readable.
    fc.exec("UPDATE undo_log SET written = '" + deep + "'");
    EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::applied);
    // The second action changed priority from 1 to 0, so undoing it gives 1.
    EXPECT_EQ(odoo.value("project.task", a, "priority"), "1");
}

class UndoOnEachSeries : public UndoTest, public ::testing::WithParamInterface<std::string> {
  public:
    UndoOnEachSeries() : UndoTest(GetParam()) {}
};

// Up to 18 a done activity is deleted unless its type keeps it; 19 keeps (archives) them all.
TEST_P(UndoOnEachSeries, ActivityUnlinkedWhenDoneIsNotOfferedForUndo) {
    // Decides what becomes of an activity whose type does not ask to be kept: archived on 19,
    // deleted before.
    const bool all_kept = odoo.major_version() >= 19;
    const fake::Id plain = odoo.create("mail.activity.type", {{"name", "Llamar"}});
    // On 19 keep_done is left out of the values, since activities are kept there whatever their
    // type.
    const fake::Id keeps =
        all_kept ? odoo.create("mail.activity.type", {{"name", "Revisar"}})
                 : odoo.create("mail.activity.type", {{"name", "Revisar"}, {"keep_done", true}});
    const fake::Id t = odoo.create("project.task", {{"name", "t"}});
    // Adds an activity of the given type to the same task and seeds its item, so it can be marked
    // as done.
    const auto activity = [&](fake::Id type) {
        const fake::Id id = odoo.create("mail.activity", {{"res_model", "project.task"},
                                                          {"res_id", t},
                                                          {"activity_type_id", type},
                                                          {"active", true},
                                                          {"date_deadline", "2026-01-01"},
                                                          {"user_id", ana}});
        seed(uid_of("mail.activity", id), "activity");
        return id;
    };
    const fake::Id first = activity(plain);
    ASSERT_EQ(act("done", uid_of("mail.activity", first), {}, "op-first").outcome, Outcome::applied);
    if (all_kept) {
        EXPECT_EQ(odoo.value("mail.activity", first, "active"), false);
        EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::applied);
        EXPECT_EQ(odoo.value("mail.activity", first, "active"), true);
    } else {
        // With active_test off the search also returns archived records, so an empty result proves
        // the activity was deleted and not just hidden.
        EXPECT_TRUE(odoo.search("mail.activity", Json::array(), {.active_test = false}).empty());
        // No row was recorded for the deletion, so undo has nothing to offer instead of failing
        // later.
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(failure_of(undo_last(host, fc.cache())),
                  failure("nothing_to_undo", "no hay nada que deshacer"));
    }

    // A type that keeps its done activities behaves alike on all series: archived when done,
    // active again after the undo.
    const fake::Id kept = activity(keeps);
    ASSERT_EQ(act("done", uid_of("mail.activity", kept), {}, "op-kept").outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("mail.activity", kept, "active"), false);
    EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("mail.activity", kept, "active"), true);
}

INSTANTIATE_TEST_SUITE_P(OdooSeries, UndoOnEachSeries, fake::every_series(), fake::SeriesName{});

TEST_F(UndoTest, ConnectionRemovedConsumesTheRow) {
    const fake::Id a = task("a");
    ASSERT_EQ(act("priority", uid_of("project.task", a), {{"priority", "1"}}).outcome, Outcome::applied);
    // Removes the connection the task belongs to. Its row can no longer be sent anywhere, so it is
    // consumed with an error of its own.
    configs.erase(configs.begin());
    EXPECT_EQ(failure_of(undo_last(host, fc.cache())), failure("connection_gone", "esa conexión ya no está"));
    EXPECT_EQ(rows(), 0);
}

TEST_F(UndoTest, FollowedItemLeavesTheNoteFirst) {
    const fake::Id t = odoo.create("project.task", {{"name", "de Ben"}, {"priority", "1"}});
    const std::string uid = uid_of("project.task", t);
    // The item is entered as a followed one, with Ben as responsible, instead of being seeded as
    // the user's own. That is what makes undo post a note before it writes.
    fc.exec(
        "INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title, responsables) VALUES "
        "('" +
        uid + "', 'A', 'tasks', 'task', " + std::to_string(t) + ", 'de Ben', '[" + std::to_string(ben) +
        "]')");
    {
        // The row is recorded directly, without running an action, and carries no written values
        // to compare. The braces release the cache lock before undo_last needs the cache.
        auto locked = fc.cache().lock();
        ASSERT_TRUE(record_undo(locked.conn(), "op-f", uid, "priority", Json{{"priority", "0"}}));
    }
    // The note cannot be posted: nothing is reverted, and the row waits.
    odoo.inject({.method = "message_post"}, fake::Fault::rpc(fake::RpcError::access_error("no")));
    const ActionOutcome refused = undo_last(host, fc.cache());
    // The error names what was not done and carries Odoo's refusal as its cause.
    EXPECT_EQ(failure_of(refused),
              failure("undo_note_not_posted",
                      "No se deshizo nada: no se pudo dejar la nota de seguimiento ([access_error] no "
                      "(project.task)).",
                      {{"cause", cause_is("access_error", {{"model", "project.task"}, {"odoo", "no"}})}}));
    EXPECT_EQ(odoo.value("project.task", t, "priority"), "1");

    EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("project.task", t, "priority"), "0");
    auto notes = odoo.search("mail.message", Json::array({Json::array({"res_id", "=", t})}));
    // Only the second try left a note, so the refused one posted nothing.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(odoo.value("mail.message", notes[0], "body")
                  .get<std::string>()
                  .find("Cambio deshecho desde Quorvalen"),
              std::string::npos);
}

// A colleague's later change is never reverted: undo reads the fields first and writes nothing
// when they no longer hold what the action wrote.
TEST_F(UndoTest, AColleaguesLaterChangeIsNotOverwritten) {
    // One action, an optional change by somebody else, and the value the field must hold after the
    // undo. With a change that value is the colleague's; without one it is the value from before
    // the action.
    struct Case {
        const char* name;
        const char* action;
        Json params;
        Json colleague;  // written in Odoo after the action; null: nobody touched the record
        const char* field;
        Json after_undo;
    };
    const fake::Id stage = odoo.create("project.task.type", {{"name", "Hecho"}});
    const fake::Id later = odoo.create("project.task.type", {{"name", "Revisión"}});
    const Case cases[] = {
        {"deadline moved by a colleague", "snooze", Json{{"date", "2026-02-01"}},
         Json{{"date_deadline", "2026-03-01 09:00:00"}}, "date_deadline", "2026-03-01 09:00:00"},
        {"assignees changed by a colleague", "assign", Json{{"user_id", ben}}, Json{{"user_ids", {ana, ben}}},
         "user_ids", Json::array({ana, ben})},
        {"stage moved on by a colleague", "stage", Json{{"stage_id", stage}}, Json{{"stage_id", later}},
         "stage_id", later},
        {"untouched assignees come back", "assign", Json{{"user_id", ben}}, nullptr, "user_ids",
         Json::array({ana})},
        {"untouched deadline comes back", "snooze", Json{{"date", "2026-02-01"}}, nullptr, "date_deadline",
         "2026-01-10 12:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fake::Id id = task(c.name, {{"date_deadline", "2026-01-10 12:00:00"}, {"user_ids", {ana}}});
        const std::string uid = uid_of("project.task", id);
        // The case name doubles as the op id, so no action is taken for a repeat of an earlier
        // one.
        ASSERT_EQ(act(c.action, uid, c.params, c.name).outcome, Outcome::applied);
        if (!c.colleague.is_null()) odoo.write("project.task", {id}, c.colleague);
        // Forgets the writes of the action and the colleague, so that any write found below comes
        // from the undo.
        odoo.clear_requests();
        const ActionOutcome undo = undo_last(host, fc.cache());
        if (c.colleague.is_null()) {
            EXPECT_EQ(undo.outcome, Outcome::applied) << undo.detail.value_or("");
        } else {
            EXPECT_EQ(failure_of(undo),
                      failure("undo_changed",
                              "El registro cambió en Odoo después de esa acción: no se deshizo nada, para no "
                              "pisar ese cambio."));
            // Checked on the calls as well as the value: even a partial write would show up here.
            EXPECT_TRUE(calls("write").empty());
        }
        Json value = odoo.value("project.task", id, c.field);
        // A many2one arrives as id and name and is cut down to the id. The string check keeps a
        // list of two assignees, such as Ana and Ben, from being mistaken for such a pair.
        if (value.is_array() && value.size() == 2 && value[1].is_string()) value = value[0];
        EXPECT_EQ(value, c.after_undo);
        // The row goes in both outcomes. After a colleague's change, another try would meet the
        // same difference.
        EXPECT_EQ(rows(), 0);
    }
    // An entry of an older version carries no written values: it is undone as before.
    const fake::Id old = task("old", {{"priority", "0"}});
    ASSERT_EQ(act("priority", uid_of("project.task", old), {{"priority", "1"}}, "old").outcome,
              Outcome::applied);
    // Clears the written values, which leaves undo nothing to compare the record with.
    fc.exec("UPDATE undo_log SET written = NULL");
    // Somebody writes the record again after the action, with the same value. The undo goes ahead
    // and priority returns to 0.
    odoo.write("project.task", {old}, {{"priority", "1"}});
    EXPECT_EQ(undo_last(host, fc.cache()).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("project.task", old, "priority"), "0");
}

}  // namespace
}  // namespace qv::test
