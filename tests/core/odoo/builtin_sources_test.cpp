/*
 * Feeds JSON rows shaped like Odoo's to the four built-in sources and checks the items they
 * produce, then checks the search domains and field lists the sources ask for. Parsing takes a row
 * and a context with the instance, base URL and user's zone. UTC timestamps become local days and
 * times, and false or malformed fields fall back to defaults. A row without an integer id is the
 * one case tested here that gives an error. Domains are compared as JSON text, so the order of
 * their terms matters.
 */
#include "core/odoo/builtin_sources.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using std::chrono::year_month_day;
using namespace std::chrono_literals;

RowContext ctx_in(std::string_view zone) {
    auto tz = TimeZone::locate(zone);
    EXPECT_TRUE(tz) << zone;
    // The instance name becomes the first part of each uid. The doubled slash is there on purpose:
    // the links expected below have it trimmed. UTC stands in for a zone that cannot be found, so
    // the test records a failure and goes on.
    return RowContext{"inst", "https://odoo.example.com//", tz.value_or(TimeZone::utc())};
}

year_month_day ymd(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Records a failure and returns an empty item when the row is refused, so the checks that follow
// can still run.
SourceItem parse_ok(const Source& source, const char* row, const RowContext& ctx) {
    auto item = source.parse_row(Json::parse(row), ctx);
    EXPECT_TRUE(item) << row << ": " << (item ? "" : item.error().text());
    return item ? *item : SourceItem{};
}

TEST(TaskRow, RealOdooRowShapes) {
    TaskSource task;
    // Names of this family invert the sign, so GMT-2 lies two hours east of Greenwich. The offset
    // is fixed, which keeps daylight saving out of the expected values.
    auto ctx = ctx_in("Etc/GMT-2");  // UTC+2
    SourceItem item = parse_ok(task, R"({
        "id": 42, "name": "  Fix login  ", "date_deadline": "2025-03-10 23:30:00", "priority": "1",
        "write_date": "2025-03-01 08:00:00", "create_date": "2025-02-27 22:30:00", "user_ids": [5, 9],
        "project_id": [3, "Web"], "stage_id": [11, "In Progress"], "partner_id": [8, " ACME "],
        "state": "01_in_progress", "is_closed": false, "dependent_ids": [12, 13, 14], "is_timer_running": true})",
                               ctx);
    // Instance, model and record id, so equal ids of two models or two instances stay apart.
    EXPECT_EQ(item.uid, "inst:project.task:42");
    EXPECT_EQ(item.title, "Fix login");
    EXPECT_EQ(item.kind, Kind::task);
    // The subtitle keeps the partner's blanks as sent, whereas customer_name in the metadata below
    // is trimmed.
    EXPECT_EQ(item.subtitle, " ACME  · Web");
    EXPECT_EQ(item.due, ymd(2025, 3, 11));  // cut after conversion to UTC+2
    EXPECT_EQ(item.priority, 1);
    EXPECT_EQ(item.state, ItemState::open);
    EXPECT_TRUE(item.timer_running);
    EXPECT_EQ(item.url, "https://odoo.example.com/odoo/project/3/tasks/42");
    EXPECT_EQ(item.created_at, "2025-02-28T00:30:00+02:00");
    // The same moment as write_date, moved to the user's zone. The field checked next keeps Odoo's
    // own UTC text.
    EXPECT_EQ(item.last_activity, "2025-03-01T10:00:00+02:00");
    EXPECT_EQ(item.write_date, "2025-03-01 08:00:00");
    EXPECT_EQ(item.actions.size(), 9u);
    // Lists are reduced to counts here: two user_ids give assignee_count 2, and three
    // dependent_ids give blocks_count 3.
    EXPECT_EQ(item.meta.dump(),
              R"({"customer_name":"ACME","assignee_count":2,"assignee_ids":[5,9],"project_id":3,)"
              R"("project_name":"Web","stage_id":11,"stage_name":"In Progress","blocks_count":3})");
}

// Odoo sends false for an empty field of nearly any type, so false must read as absent and not as
// a value.
TEST(TaskRow, FalseEverywhereKeepsStartValues) {
    TaskSource task;
    SourceItem item = parse_ok(task, R"({
        "id": 42, "name": false, "display_name": "   ", "date_deadline": false, "priority": false,
        "write_date": false, "create_date": false, "user_ids": [], "project_id": false, "stage_id": false})",
                               ctx_in("UTC"));
    // A display name of blanks counts as missing, like the false name, so the title is built from
    // the id.
    EXPECT_EQ(item.title, "Tarea 42");
    EXPECT_FALSE(item.subtitle);
    EXPECT_FALSE(item.due);
    // A false priority gives the default of 1 and not 0.
    EXPECT_EQ(item.priority, 1);
    EXPECT_FALSE(item.created_at);
    EXPECT_FALSE(item.write_date);
    // The project link needs a project id. Without one the generic form link is used.
    EXPECT_EQ(item.url, "https://odoo.example.com/web#id=42&model=project.task&view_type=form");
    // An empty user list is known to be empty and keeps its keys, while an absent project or stage
    // leaves its keys out.
    EXPECT_EQ(item.meta.dump(), R"({"assignee_count":0,"assignee_ids":[]})");
}

TEST(TaskRow, StateAndDeadlineCases) {
    TaskSource task;
    auto ctx = ctx_in("Etc/GMT-2");
    struct Case {
        const char* fields;
        ItemState state;
    };
    // A final state wins over is_closed, so a cancelled task is not shown as done. When state is
    // false or missing, is_closed decides, and only a real true closes the task: the number 1
    // leaves it open.
    const Case states[] = {
        {R"("state": "1_canceled", "is_closed": true)", ItemState::cancelled},
        {R"("state": "1_done")", ItemState::done},
        {R"("state": "02_changes_requested")", ItemState::open},
        {R"("is_closed": true)", ItemState::done},
        {R"("state": false, "is_closed": true)", ItemState::done},
        {R"("is_closed": 1)", ItemState::open},
    };
    for (const auto& c : states) {
        auto row = std::string(R"({"id": 1, )") + c.fields + "}";
        EXPECT_EQ(parse_ok(task, row.c_str(), ctx).state, c.state) << c.fields;
    }
    // A bare date has no time to convert, so it stays on its day whatever the zone.
    EXPECT_EQ(parse_ok(task, R"({"id": 1, "date_deadline": "2025-03-10"})", ctx).due, ymd(2025, 3, 10));
    // A date in another format gives no due day, and the row is still accepted.
    EXPECT_FALSE(parse_ok(task, R"({"id": 1, "date_deadline": "10/03/2025"})", ctx).due);
    EXPECT_EQ(parse_ok(task, R"({"id": 1, "name": " ", "display_name": "X"})", ctx).title, "X");
}

// Integers, and strings that hold one, are clamped to 0 to 3: " 7 " gives 3 and "-1" gives 0.
// Whatever cannot be read as an integer gives 1. Numbers too large to hold also give 1 and are not
// clamped to 3, and a float such as 2.0 is refused even though it is whole.
TEST(PriorityOfRow, StringsIntsAndJunk) {
    struct Case {
        const char* row;
        int priority;
    };
    const Case cases[] = {
        {R"({"priority": "2"})", 2},
        {R"({"priority": " 7 "})", 3},
        {R"({"priority": "-1"})", 0},
        {R"({"priority": "+2"})", 2},
        {R"({"priority": "+-2"})", 1},
        {R"({"priority": "-"})", 1},
        {R"({"priority": "a"})", 1},
        {R"({"priority": ""})", 1},
        {R"({"priority": "99999999999999999999"})", 1},
        {R"({})", 1},
        {R"({"priority": 0})", 0},
        {R"({"priority": 9})", 3},
        {R"({"priority": -4})", 0},
        {R"({"priority": 2.0})", 1},
        {R"({"priority": 18446744073709551615})", 1},
        {R"({"priority": false})", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(priority_of_row(Json::parse(c.row)), c.priority) << c.row;
}

TEST(TicketRow, CustomerSubtitleRefAndSla) {
    TicketSource ticket;
    auto ctx = ctx_in("Etc/GMT-2");
    SourceItem item = parse_ok(ticket, R"({
        "id": 7, "name": "Printer", "priority": "2", "write_date": "2025-03-01 08:00:00",
        "create_date": "2025-03-01 07:00:00", "user_id": [4, "Bea"], "stage_id": [2, "New"],
        "team_id": [1, "Soporte"], "ticket_ref": "00042", "partner_id": [8, "ACME "],
        "partner_name": "Other", "partner_email": "x@y", "close_date": false,
        "sla_deadline": "2025-03-10 23:30:00", "sla_fail": true, "is_timer_running": false})",
                               ctx);
    // The linked partner's name wins over partner_name and partner_email and, unlike in the task
    // row, is trimmed in the subtitle.
    EXPECT_EQ(item.subtitle, "ACME · Soporte");
    EXPECT_EQ(item.ref, "#00042");
    // The day comes from the SLA deadline, converted to the user's zone: 23:30 UTC on the 10th is
    // 01:30 on the 11th. The metadata names that field as due_source.
    EXPECT_EQ(item.due, ymd(2025, 3, 11));
    EXPECT_EQ(item.priority, 2);
    EXPECT_EQ(item.state, ItemState::open);
    EXPECT_EQ(item.url, "https://odoo.example.com/odoo/helpdesk/1/tickets/7");
    EXPECT_EQ(item.meta.dump(),
              R"({"customer_name":"ACME","due_source":"sla_deadline","sla_breached":true,)"
              R"("external_customer":true,"assignee_count":1,"assignee_ids":[4],"team_id":1,)"
              R"("team_name":"Soporte","stage_id":2,"stage_name":"New"})");

    SourceItem bare = parse_ok(ticket, R"({"id": 8, "partner_id": false, "partner_email": "ana@x.es",
        "team_id": false, "ticket_ref": false, "close_date": "2025-03-02 10:00:00", "user_id": false})",
                               ctx);
    EXPECT_EQ(bare.title, "Ticket 8");
    // With no partner, the email serves as the customer. There is no team either, so no separator
    // is added.
    EXPECT_EQ(bare.subtitle, "ana@x.es");
    EXPECT_FALSE(bare.ref);
    EXPECT_FALSE(bare.due);
    // A close date is enough to make a ticket done, as this row has no other sign of it.
    EXPECT_EQ(bare.state, ItemState::done);
    EXPECT_EQ(bare.url, "https://odoo.example.com/web#id=8&model=helpdesk.ticket&view_type=form");
    // With user_id false the ids are left out, but the count is still 1.
    EXPECT_EQ(
        bare.meta.dump(),
        R"({"customer_name":"ana@x.es","sla_breached":false,"external_customer":false,"assignee_count":1})");

    EXPECT_EQ(parse_ok(ticket, R"({"id": 9, "team_id": [1, "Soporte"]})", ctx).subtitle, "Soporte");
}

TEST(EventRow, StartsInTheUsersZone) {
    EventSource event;
    auto ctx = ctx_in("Etc/GMT-2");
    SourceItem item = parse_ok(event, R"({
        "id": 3, "name": "Kick-off", "start": "2025-03-10 23:30:00", "stop": "2025-03-11 00:30:00",
        "allday": false, "write_date": "2025-03-01 08:00:00", "create_date": "2025-03-01 08:00:00",
        "partner_ids": [3, 4, 5], "location": "Sala 2", "videocall_location": false,
        "videocall_redirection": "https://meet/x", "recurrency": true, "user_id": [2, "Ana"]})",
                               ctx);
    EXPECT_EQ(item.starts_at, "2025-03-11T01:30:00+02:00");
    EXPECT_EQ(item.ends_at, "2025-03-11T02:30:00+02:00");
    // The due day is the local day of the start, so an event late on the 10th in UTC belongs to
    // the 11th here.
    EXPECT_EQ(item.due, ymd(2025, 3, 11));
    EXPECT_EQ(item.subtitle, "Sala 2");
    EXPECT_EQ(item.priority, 1);
    EXPECT_EQ(item.url, "https://odoo.example.com/odoo/calendar/3");
    // videocall_location is false, so the link comes from videocall_redirection.
    EXPECT_EQ(item.meta.dump(),
              R"({"videocall_url":"https://meet/x","attendee_count":3,"assignee_count":1,"recurring":true})");

    // An event without a start is still an item. It keeps its all-day flag but has no start time
    // and no due day.
    SourceItem no_start = parse_ok(event, R"({"id": 4, "start": false, "allday": true})", ctx);
    EXPECT_EQ(no_start.title, "Evento 4");
    EXPECT_TRUE(no_start.all_day);
    EXPECT_FALSE(no_start.starts_at);
    EXPECT_FALSE(no_start.due);
}

TEST(ActivityRow, DecisionsAndRelatedRecords) {
    ActivitySource activity;
    auto ctx = ctx_in("UTC");
    SourceItem leave = parse_ok(activity, R"({
        "id": 11, "activity_type_id": [4, "To Do"], "summary": false, "date_deadline": "2025-03-10",
        "write_date": "2025-03-01 08:00:00", "create_date": "2025-03-01 08:00:00", "user_id": [2, "Ana"],
        "res_model": "hr.leave", "res_id": 77, "res_name": "Ana: vacaciones", "date_done": false, "active": true})",
                                ctx);
    // The type name takes the place of a missing summary. With neither of them, the title falls
    // back to the id, as in the sign.request row below.
    EXPECT_EQ(leave.title, "To Do");
    EXPECT_FALSE(leave.subtitle);
    EXPECT_EQ(leave.due, ymd(2025, 3, 10));
    EXPECT_EQ(leave.state, ItemState::open);
    // There is no done action here: a leave request waits for an approval that is given in Odoo
    // itself, which decide_in_odoo tells the reader.
    EXPECT_EQ(leave.actions, (std::vector<ActionKind>{ActionKind::snooze, ActionKind::assign,
                                                      ActionKind::note, ActionKind::open}));
    // The link opens the related record, not the activity.
    EXPECT_EQ(leave.url, "https://odoo.example.com/odoo/hr.leave/77");
    EXPECT_EQ(leave.meta.dump(),
              R"({"decide_in_odoo":"approve","related_model":"hr.leave","related_id":77,"assignee_count":1,)"
              R"("assignee_ids":[2],"activity_type_id":4,"activity_type_name":"To Do"})");

    SourceItem sign = parse_ok(activity, R"({"id": 12, "res_model": "sign.request", "res_id": 5})", ctx);
    EXPECT_EQ(sign.meta["decide_in_odoo"], "sign");
    EXPECT_EQ(sign.title, "Actividad 12");

    SourceItem lead = parse_ok(activity, R"({"id": 13, "summary": "Call", "res_model": "crm.lead",
        "res_id": 5, "res_name": "Big deal"})",
                               ctx);
    EXPECT_EQ(lead.subtitle, "Big deal");
    // A lead asks for no decision, so its activity can be marked done from here.
    EXPECT_EQ(lead.actions.front(), ActionKind::done);
    EXPECT_FALSE(lead.meta.contains("decide_in_odoo"));

    // no res_id: no link and no related record
    SourceItem orphan = parse_ok(activity, R"({"id": 14, "res_model": "crm.lead", "res_id": false})", ctx);
    EXPECT_FALSE(orphan.url);
    EXPECT_FALSE(orphan.meta.contains("related_model"));

    // Either sign alone makes an activity done: being inactive, or having a done date. An active
    // one without a date stays open.
    EXPECT_EQ(parse_ok(activity, R"({"id": 15, "active": false, "date_done": false})", ctx).state,
              ItemState::done);
    EXPECT_EQ(parse_ok(activity, R"({"id": 16, "active": true, "date_done": false})", ctx).state,
              ItemState::open);
    EXPECT_EQ(parse_ok(activity, R"({"id": 17, "date_done": "2025-03-01"})", ctx).state, ItemState::done);
}

TEST(BuiltinRows, OnlyAMissingIdFailsAndNoShapeThrows) {
    auto ctx = ctx_in("UTC");
    const char* models[] = {"project.task", "helpdesk.ticket", "calendar.event", "mail.activity"};
    auto sources = builtin_sources();
    // Has to stop the test when it fails, since the loop indexes models by position. The order of
    // the sources is therefore checked as well.
    ASSERT_EQ(sources.size(), 4u);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = *sources[i];
        EXPECT_EQ(s.model(), models[i]);
        // The id must be a JSON integer: the string "5" and the float 5.0 are both refused. The
        // last two values are not even objects and must give the same error without throwing.
        for (const char* bad : {R"({"name": "x"})", R"({"id": "5"})", R"({"id": 5.0})", R"([5])", "null"}) {
            auto r = s.parse_row(Json::parse(bad), ctx);
            ASSERT_FALSE(r) << s.key() << " " << bad;
            EXPECT_EQ(r.error().kind, ErrorKind::upstream_error);
            // Unlike the shape errors of whole answers, a refused row is marked as transient.
            EXPECT_TRUE(r.error().transient);
            EXPECT_EQ(r.error().message, std::string("fila de ") + models[i] + " sin id");
        }
        // every field of the wrong type: still an item
        Json weird = Json::object();
        weird["id"] = 1;
        for (auto f : s.read_fields(nullptr)) {
            // The id is left alone, as spoiling it would make the row be refused before the other
            // fields are looked at.
            if (f != "id") weird[std::string(f)] = Json::array({Json::object(), 2.5, "x"});
        }
        // Optional fields need a loop of their own, since read_fields without a field set returns
        // just the base ones.
        for (auto f : s.optional_fields()) weird[std::string(f)] = Json::object({{"a", 1}});
        EXPECT_TRUE(s.parse_row(weird, ctx)) << s.key();
    }
}

TEST(BuiltinRows, ParseRowsSkipsRefusedRowsAndGoesOn) {
    TaskSource task;
    const std::vector<Json> rows = {Json::parse(R"({"id": 1})"), Json::parse(R"({"id": false})"),
                                    Json::parse(R"({"id": 3})")};
    // The refused middle row goes to row_errors, and the rows around it keep their order.
    auto parsed = parse_rows(task, rows, ctx_in("UTC"));
    ASSERT_EQ(parsed.items.size(), 2u);
    EXPECT_EQ(parsed.items[0].record_id, 1);
    EXPECT_EQ(parsed.items[1].record_id, 3);
    ASSERT_EQ(parsed.row_errors.size(), 1u);
    EXPECT_EQ(parsed.row_errors[0].message, "fila de project.task sin id");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

std::string dump(const std::optional<Domain>& d) {
    // Tells a missing domain from an empty one. "none" means the source has nothing to search for,
    // while "[]" is a search without conditions.
    return d ? domain_to_value(*d).dump() : "none";
}

FollowScope follow(std::vector<std::int64_t> ids, bool delegado) {
    FollowScope s;
    s.ids = std::move(ids);
    // The same user id as in the scope context below, so terms with 3 refer to the user himself.
    s.uid = 3;
    s.delegado = delegado;
    return s;
}

TEST(BuiltinDomains, ScopeOpenAndFollow) {
    TaskSource task;
    TicketSource ticket;
    EventSource event;
    ActivitySource activity;
    // User id 3 and partner id 30. They differ so that the checks show which one each source uses:
    // events match on the partner, the others on the user.
    const ScopeContext me{3, 30};
    EXPECT_EQ(dump(task.scope_domain(me)), R"([["user_ids","in",[3]]])");
    EXPECT_EQ(dump(ticket.scope_domain(me)), R"([["user_id","=",3]])");
    EXPECT_EQ(dump(event.scope_domain(me)), R"([["partner_ids","in",[30]]])");
    EXPECT_EQ(dump(activity.scope_domain(me)), R"([["user_id","=",3],["active","=",true]])");

    const FieldSet with_closed = {"is_closed", "state"};
    const FieldSet with_state = {"state"};
    const FieldSet neither = {"name"};
    // With both fields present, is_closed is preferred and state is not used.
    EXPECT_EQ(dump(task.open_domain(&with_closed)), R"([["is_closed","=",false]])");
    EXPECT_EQ(dump(task.open_domain(&with_state)), R"([["state","not in",["1_done","1_canceled"]]])");
    EXPECT_EQ(dump(task.open_domain(&neither)), "[]");
    // A null field set means the fields are not known. No filter is then added, as naming a field
    // the server lacks would make the search fail.
    EXPECT_EQ(dump(task.open_domain(nullptr)), "[]");
    const FieldSet close_date = {"close_date"};
    EXPECT_EQ(dump(ticket.open_domain(&close_date)), R"([["close_date","=",false]])");
    EXPECT_EQ(dump(ticket.open_domain(nullptr)), "[]");
    // Events have no open filter, even when a field that another source filters on is present.
    EXPECT_EQ(dump(event.open_domain(&close_date)), "[]");

    // With delegado set, tasks the user is also assigned to are taken out of the followed ones.
    EXPECT_EQ(dump(task.follow_domain(follow({5, 9}, true))),
              R"([["user_ids","in",[5,9]],["user_ids","not in",[3]]])");
    // No ids gives no domain at all, so there is nothing to search.
    EXPECT_EQ(dump(task.follow_domain(follow({}, true))), "none");
    EXPECT_EQ(dump(ticket.follow_domain(follow({5}, false))), R"([["user_id","in",[5]]])");
    EXPECT_EQ(dump(event.follow_domain(follow({5}, true))), "none");

    EXPECT_EQ(dump(activity.follow_domain(follow({}, false))), "none");
    EXPECT_EQ(dump(activity.follow_domain(follow({5, 9}, false))),
              R"([["active","=",true],["user_id","in",[5,9]]])");
    // Odoo domains use prefix operators. This one reads: active, and either assigned to 5, or
    // created by 3 and not assigned to 3. The "&" is needed to hold the last two terms together as
    // the second side of the "|".
    EXPECT_EQ(
        dump(activity.follow_domain(follow({5}, true))),
        R"([["active","=",true],"|",["user_id","in",[5]],"&",["create_uid","=",3],["user_id","!=",3]])");
    // Without followed ids the "|" has no first side, so it goes, and the remaining terms are
    // joined by the implicit and.
    EXPECT_EQ(dump(activity.follow_domain(follow({}, true))),
              R"([["active","=",true],["create_uid","=",3],["user_id","!=",3]])");
}

TEST(BuiltinDomains, ReadFieldsAddPresentOptionalFields) {
    TaskSource task;
    // The last name is unknown to the source and must not be requested. The server's field set can
    // only switch on optional fields that the source already lists.
    const FieldSet fields = {"state", "is_timer_running", "unrelated"};
    auto f = task.read_fields(&fields);
    ASSERT_EQ(f.size(), task.base_fields().size() + 2);
    // Optional fields go after the base ones.
    EXPECT_EQ(f[f.size() - 2], "state");
    EXPECT_EQ(f.back(), "is_timer_running");
    EXPECT_EQ(task.read_fields(nullptr).size(), task.base_fields().size());
}

}  // namespace
}  // namespace qv
