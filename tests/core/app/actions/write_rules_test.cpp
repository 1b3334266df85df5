// What the write path accepts and where its writes land: the actions a ticket offers, the
// model an answer to an invitation needs, the days a snooze takes and the instant it writes,
// and the followed rows an action moves.
#include "core/odoo/builtin_sources.h"
#include "core/odoo/server_profile.h"
#include "tests/core/app/actions/write_fixture.h"

namespace qv::test {
namespace {

using fake::Id;

// Ana's records for the write rules, one set per test. The base constructor has already installed
// the project and helpdesk models when these initialisers run, and they run in declaration order,
// so `project` and `doing` must stay above `task`, and `team` above `ticket`.
class WriteRules : public WriteFixture {
  public:
    Id project = odoo.create("project.project", {{"name", "Web"}});
    Id doing = odoo.create("project.task.type", {{"name", "Doing"}, {"project_ids", {project}}});
    Id task = odoo.create("project.task", {{"name", "Escribir"},
                                           {"project_id", project},
                                           {"stage_id", doing},
                                           {"user_ids", {ana}},
                                           {"date_deadline", "2025-03-01 09:00:00"}});
    Id team = odoo.create("helpdesk.team", {{"name", "Soporte"}});
    Id solved = odoo.create("helpdesk.stage", {{"name", "Resuelto"}});
    // Starts at priority "1" with no stage or user given, so the stage, priority and assign
    // parameters used below all ask for something new.
    Id ticket = odoo.create("helpdesk.ticket", {{"name", "Caído"}, {"team_id", team}, {"priority", "1"}});

    // Writes the followed row straight into the table, with Ben as the responsible user.
    // `record_id` is 1 whatever the uid, so tests must find rows by `uid`. No state is given;
    // tests that read it expect "open" until an action changes it.
    void follow(const std::string& uid, const std::string& kind = "task") {
        fc.exec(
            fmt::format("INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title, due, "
                        "responsables) "
                        "VALUES ('{}', 'A', '{}', '{}', 1, 'De Ben', '2025-03-01', '[{}]')",
                        uid, kind, kind, ben));
    }
    // Ana's own task, cached, and a task of Ben's she follows: the two places a snooze writes.
    struct OwnAndFollowed {
        // Has a row in `items`, and none in `seguimiento_items`.
        std::string own;
        // The Odoo id behind `followed`, needed to read the deadline back from the server.
        Id other;
        std::string followed;
    };
    // Puts each task in one table only, so a snooze on `own` and one on `followed` exercise the
    // two destinations separately.
    OwnAndFollowed own_and_followed() {
        const Id other = odoo.create("project.task", {{"name", "De Ben"}, {"user_ids", {ben}}});
        OwnAndFollowed out{uid_of("project.task", task), other, uid_of("project.task", other)};
        seed(out.own);
        follow(out.followed);
        return out;
    }
};

// Runs the source's own list of actions through the executor, so an action added to the list
// without support in the executor fails here by name.
TEST_F(WriteRules, EveryActionATicketOffersIsOneThePerformerCarriesOut) {
    const std::string uid = uid_of("helpdesk.ticket", ticket);
    seed(uid, "ticket");
    // The seed sets no URL, and an action that opens the ticket needs one.
    fc.exec("UPDATE items SET url = 'https://odoo.example/odoo/helpdesk/1/tickets/1' WHERE uid = '" + uid +
            "'");
    // Kinds missing from this map are sent with an empty object. A newly offered kind that needs
    // parameters must get an entry here.
    const std::map<ActionKind, Json> params{
        {ActionKind::stage, Json{{"stage_id", solved}}},    {ActionKind::priority, Json{{"priority", "2"}}},
        {ActionKind::assign, Json{{"user_id", ben}}},       {ActionKind::note, Json{{"body", "Mirado"}}},
        {ActionKind::snooze, Json{{"date", "2025-03-14"}}},
    };
    const auto offered = TicketSource().source_actions();
    // With an empty list the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(offered.empty());
    int n = 0;
    for (ActionKind kind : offered) {
        const std::string name(action_kind_name(kind));
        SCOPED_TRACE(name);
        const auto p = params.find(kind);
        // Each action gets its own operation id, op-1, op-2 and so on, instead of the default that
        // `act` would repeat.
        const ActionOutcome out =
            act(name, uid, p == params.end() ? Json::object() : p->second, fmt::format("op-{}", ++n));
        // All the actions hit the same ticket in turn, so one may find its effect already in
        // place; that counts as carried out.
        EXPECT_TRUE(out.outcome == Outcome::applied || out.outcome == Outcome::already_done)
            << outcome_name(out.outcome) << ": " << out.detail.value_or("");
    }
}

TEST_F(WriteRules, AnAnswerToAnInvitationActsOnlyOnCalendarEvents) {
    // An event and an attendance with the task's number: an answer given on the task's uid
    // must not decline them.
    const Id partner = odoo.value("res.users", ana, "partner_id")[0].get<Id>();
    // The first event must get the same number as the first task, or the refusals below would
    // prove nothing about confusing the two models.
    const Id event = odoo.create("calendar.event", {{"name", "Comité"}});
    ASSERT_EQ(event, task);
    // Starts unanswered, so a decline that reached it by mistake would show in its state.
    const Id mine = odoo.create("calendar.attendee",
                                {{"event_id", event}, {"partner_id", partner}, {"state", "needsAction"}});
    for (const auto& uid : {uid_of("project.task", task), uid_of("helpdesk.ticket", ticket)}) {
        SCOPED_TRACE(uid);
        seed(uid);
        // Drops what earlier steps sent, so the check on `write` calls sees this action alone.
        odoo.clear_requests();
        const ActionOutcome out = act("rsvp_no", uid);
        EXPECT_EQ(out.outcome, Outcome::failed);
        EXPECT_TRUE(calls("write").empty());
        EXPECT_EQ(odoo.value("calendar.attendee", mine, "state"), "needsAction");
    }
    // The same answer on the event's own uid does decline the attendance, which shows that the
    // refusals above came from the model and not from the setup.
    const std::string event_uid = uid_of("calendar.event", event);
    seed(event_uid, "event");
    ASSERT_EQ(act("rsvp_no", event_uid).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("calendar.attendee", mine, "state"), "declined");
}

// The accepted days come first in the table and the refused ones after them; the check of the
// cached due at the end relies on that order. Years run from 1000 to 9999, and the text must match
// the format exactly, with no sign, missing zero or trailing character.
TEST_F(WriteRules, ASnoozeDayMustBeARealDayOfAFourDigitYearBeforeAnythingIsCalled) {
    struct Case {
        Json date;
        bool accepted;
    } cases[] = {
        {"2025-03-14", true},
        {"1000-01-01", true},
        {"9999-12-31", true},
        {"2024-02-29", true},
        {"+025-03-14", false},
        {"-001-03-14", false},
        {"0000-03-14", false},
        {"0999-12-31", false},
        {"2025-02-29", false},
        {"2025-13-01", false},
        {"2025-03-14garbage", false},
        {"2025-03-14 ", false},
        {"2025-3-14", false},
        {"14/03/2025", false},
        {"", false},
        {20250314, false},
        {nullptr, false},
    };
    const auto [own, other, followed] = own_and_followed();
    int n = 0;
    for (const Case& c : cases) {
        // Each day is tried on both destinations, so the followed path cannot skip the check.
        for (const std::string& uid : {own, followed}) {
            SCOPED_TRACE(c.date.dump() + " " + uid);
            odoo.clear_requests();
            const ActionOutcome out = act("snooze", uid, Json{{"date", c.date}}, fmt::format("op-{}", ++n));
            if (c.accepted) {
                EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
                continue;
            }
            EXPECT_EQ(out.outcome, Outcome::failed);
            // No request of any kind, reads included: the day is judged before the server is
            // contacted.
            EXPECT_TRUE(odoo.requests().empty());
        }
    }
    // What a refused day would have left: nothing queued, no cached due of its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
    // 2024-02-29 is the last accepted case, so any refused day that reached the cache would have
    // replaced it.
    EXPECT_EQ(cached("SELECT due FROM items WHERE uid = '" + own + "'"), "2024-02-29");
    // Leaving the date out fails just as a null date does.
    const ActionOutcome missing = act("snooze", own, Json::object(), "op-missing");
    EXPECT_EQ(missing.outcome, Outcome::failed);
}

// The deadline Odoo holds is in UTC, so local noon is shifted by the zone's offset on that day.
// For Kiritimati, 12:00 on the 14th minus 14 hours is 22:00 on the 13th; for Los Angeles, 12:00
// plus 7 hours is 19:00 on the 14th.
TEST_F(WriteRules, ASnoozedDayIsNoonOfThatDayWhereTheUserLives) {
    struct Case {
        // Json rather than text, because Odoo gives an unset field as false.
        Json tz;
        const char* deadline;
    } cases[] = {
        {"Pacific/Kiritimati", "2025-03-13 22:00:00"},   // UTC+14: noon UTC is already the 15th
        {"Pacific/Auckland", "2025-03-13 23:00:00"},     // UTC+13 in its summer
        {"Europe/Madrid", "2025-03-14 11:00:00"},        // UTC+1
        {"America/Los_Angeles", "2025-03-14 19:00:00"},  // UTC-7, summer time already
        {"Pacific/Pago_Pago", "2025-03-14 23:00:00"},    // UTC-11
        {false, "2025-03-14 12:00:00"},                  // no zone in Odoo: UTC
    };
    const auto [own, other, followed] = own_and_followed();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz.dump());
        odoo.write("res.users", {ana}, {{"tz", c.tz}});
        // Actions ride on the connection's kept sign-in: the zone is learned at the next one (a
        // pass the user asks for, or the next day).
        ServerProfiles::shared().forget_address(odoo.base_url());
        for (const auto& [uid, id] : {std::pair{own, task}, std::pair{followed, other}}) {
            // Puts the old deadline back, so the value read afterwards was written by this case
            // and not left by an earlier one.
            odoo.write("project.task", {id}, {{"date_deadline", "2025-03-01 09:00:00"}});
            const ActionOutcome out =
                act("snooze", uid, Json{{"date", "2025-03-14"}}, fmt::format("op-{}", ++n));
            ASSERT_EQ(out.outcome, Outcome::applied) << uid << ": " << out.detail.value_or("");
            EXPECT_EQ(odoo.value("project.task", id, "date_deadline"), c.deadline) << uid;
        }
    }
    // The cache keeps the day the user chose.
    EXPECT_EQ(cached("SELECT due FROM items WHERE uid = '" + own + "'"), "2025-03-14");
}

// The tasks are Ben's and have no row in `items`, so the results can be seen only in
// `seguimiento_items`.
TEST_F(WriteRules, AnActionOnAFollowedItemMovesItsFollowedRow) {
    const Id mine = odoo.create("project.task", {{"name", "Cerrar"}, {"user_ids", {ben}}});
    const Id later = odoo.create("project.task", {{"name", "Mover"}, {"user_ids", {ben}}});
    const std::string done_uid = uid_of("project.task", mine);
    const std::string snooze_uid = uid_of("project.task", later);
    follow(done_uid);
    follow(snooze_uid);
    ASSERT_EQ(act("done", done_uid).outcome, Outcome::applied);
    // A second operation id is needed because the first action used the default op-1.
    ASSERT_EQ(act("snooze", snooze_uid, Json{{"date", "2025-04-02"}}, "op-2").outcome, Outcome::applied);
    EXPECT_EQ(cached("SELECT state FROM seguimiento_items WHERE uid = '" + done_uid + "'"), "done");
    EXPECT_EQ(cached("SELECT due FROM seguimiento_items WHERE uid = '" + snooze_uid + "'"), "2025-04-02");
    // A snooze moves the due day and leaves the state alone.
    EXPECT_EQ(cached("SELECT state FROM seguimiento_items WHERE uid = '" + snooze_uid + "'"), "open");
    // A failed action leaves the row as Odoo still has it.
    const Id third = odoo.create("project.task", {{"name", "Fallar"}, {"user_ids", {ben}}});
    const std::string failed_uid = uid_of("project.task", third);
    follow(failed_uid);
    // The fault matches `write` calls alone, so the action can get as far as the write before it
    // fails with a 503.
    odoo.inject({.method = "write"}, fake::Fault::http(503));
    EXPECT_EQ(act("done", failed_uid, Json::object(), "op-3").outcome, Outcome::failed);
    EXPECT_EQ(cached("SELECT state FROM seguimiento_items WHERE uid = '" + failed_uid + "'"), "open");
}

}  // namespace
}  // namespace qv::test
