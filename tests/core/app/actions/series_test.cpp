// The write path on each series and edition the fake models: what the app sends where Odoo 17, 18
// and 19 differ, and the state Odoo ends in.
#include "core/app/actions/decide.h"

#include <gtest/gtest.h>

#include "tests/core/app/actions/write_fixture.h"

namespace qv::test {
namespace {

// Runs the same write actions against a fake Odoo of each series, with and without Enterprise, and
// checks both the methods called and the state the records end in. The constructor builds the fake
// from the test parameter and installs the modules the tests need. Decisions take two steps:
// prepare_decision returns a sheet with a token, and act sends that token back as the
// confirmation. Expectations branch on the series number or on the edition, and the request log
// shows which variant was used. Where an action fails, the tests also check that pending_ops stays
// empty, so nothing waits to be sent later.
class SeriesTest : public WriteFixture, public ::testing::WithParamInterface<std::string> {
  public:
    // The parameter is already set when the constructor runs, so it can choose the fake's version.
    // The modules go in before the employee is created with the expenses helper.
    SeriesTest() : WriteFixture(GetParam()) {
        fake::install_time_off(odoo);
        fake::install_crm(odoo);
        fake::install_manufacturing(odoo);
        fake::install_expenses(odoo);
        employee = fake::reimbursable_employee(odoo, "Marta Gil");
    }
    int series() const { return odoo.major_version(); }
    // Prepares the sheet and confirms it with its own token. A sheet that cannot be prepared is
    // reported with EXPECT and an empty outcome is returned, since ASSERT only works in functions
    // returning void.
    ActionOutcome decide(const std::string& action, const std::string& uid) {
        auto sheet = prepare_decision(uid, action, host, fc.cache());
        EXPECT_TRUE(sheet) << (sheet ? "" : sheet.error().text());
        if (!sheet) return {};
        return act(action, uid, Json{{"confirmacion", (*sheet)["token"]}});
    }
    fake::Id employee = 0;
};

TEST_P(SeriesTest, LeavesAndAllocationsApprovedWithEachSeriesMethod) {
    struct Case {
        const char* model;
        const char* state;
        const char* validation;
        // With 0 no series counts as old, so action_approve is expected on all of them.
        int up_to;  // this series and older call `old_method`
        const char* old_method;
        // With two approvals the first only reaches validate1, and the third row starts from there
        // for the second.
        const char* after;
    } cases[] = {
        {"hr.leave", "confirm", "hr", 0, "", "validate"},
        {"hr.leave", "confirm", "both", 0, "", "validate1"},
        {"hr.leave", "validate1", "both", 18, "action_validate", "validate"},
        {"hr.leave.allocation", "confirm", "hr", 17, "action_validate", "validate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.model, c.state, c.validation));
        const fake::Id id = odoo.create(
            c.model, {{"employee_id", employee}, {"state", c.state}, {"validation_type", c.validation}});
        // Drops the requests of earlier rows, so the counts below cover this decision alone.
        odoo.clear_requests();
        const ActionOutcome out = decide("approve", uid_of(c.model, id));
        EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
        EXPECT_EQ(odoo.value(c.model, id, "state"), c.after);
        // For the allocation row, 17 gives 17 <= 17 and expects action_validate, while 18 and 19
        // expect action_approve. The second leave approval changes one series later, at 19.
        const bool old = series() <= c.up_to;
        EXPECT_EQ(odoo.requests({.method = old ? c.old_method : "action_approve", .model = c.model}).size(),
                  1u);
        // The other series' method must not be tried either, not even as a fallback after a
        // refusal.
        EXPECT_EQ(odoo.requests({.method = old ? "action_approve" : "action_validate"}).size(), 0u);
    }
}

TEST_P(SeriesTest, ExpensesApprovedOnTheReportUpTo18) {
    // Up to 18 the approval is made on a report record of its own model; on 19 it is made on the
    // expense itself, with other names for the approver, the amount and the method.
    const bool sheets = series() <= 18;
    const std::string model = sheets ? "hr.expense.sheet" : "hr.expense";
    const char* approve = sheets ? "action_approve_expense_sheets" : "action_approve";
    const Json amount = sheets ? Json{{"total_amount", 80.0}} : Json{{"total_amount_currency", 80.0}};
    Json values = {{"name", "Viaje"}, {"employee_id", employee}, {sheets ? "user_id" : "manager_id", ana}};
    values.update(amount);
    const fake::Id id = odoo.create(model, values);
    const std::string uid = uid_of(model, id);
    // Prepared by hand instead of through decide, because the sheet's contents are checked and its
    // token is used twice.
    auto sheet = prepare_decision(uid, "approve", host, fc.cache());
    ASSERT_TRUE(sheet) << sheet.error().text();
    EXPECT_EQ((*sheet)["source"], sheets ? "expense_sheet" : "expense");
    EXPECT_EQ((*sheet)["approval"]["amount"], 80.0);
    EXPECT_EQ((*sheet)["approval"]["requester"], "Marta Gil");

    // Refusing asks for a reason in Odoo's own window: handed over before any call.
    odoo.clear_requests();
    // Uses an op id of its own, so that the approval below is not taken for a repeat of it.
    const ActionOutcome refused = act("refuse", uid, Json{{"confirmacion", (*sheet)["token"]}}, "op-r");
    EXPECT_EQ(refused.outcome, Outcome::failed);
    EXPECT_TRUE(refused.detail && refused.detail->starts_with("[decide_in_odoo]"))
        << refused.detail.value_or("");
    EXPECT_TRUE(odoo.requests({.model = model}).empty());

    // The same token is still accepted: the refusal that was handed over did not use it up.
    const ActionOutcome out = act("approve", uid, Json{{"confirmacion", (*sheet)["token"]}});
    EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
    EXPECT_EQ(odoo.value(model, id, "state"), sheets ? "approve" : "approved");
    EXPECT_EQ(odoo.requests({.method = approve, .model = model}).size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
}

TEST_P(SeriesTest, OpportunityWonAndLostWithOrWithoutWonStatus) {
    // won_status exists on 19 in both editions, and before that only with Enterprise: 18.0 lacks
    // it and 18.0+e has it.
    const bool has_status = series() >= 19 || odoo.enterprise();
    const fake::Id won_stage = odoo.create("crm.stage", {{"name", "Ganado"}, {"is_won", true}});
    const fake::Id a = odoo.create("crm.lead", {{"name", "A"}, {"probability", 30.0}});
    const fake::Id b = odoo.create("crm.lead", {{"name", "B"}, {"probability", 10.0}});
    EXPECT_EQ(act("won", uid_of("crm.lead", a)).outcome, Outcome::applied);
    EXPECT_EQ(odoo.value("crm.lead", a, "probability"), 100.0);
    // Odoo answers a many2one field as a pair of id and name, so the id is the first element.
    EXPECT_EQ(odoo.value("crm.lead", a, "stage_id")[0], won_stage);
    // A null reason is accepted: an opportunity can be lost without giving one.
    EXPECT_EQ(act("lost", uid_of("crm.lead", b), Json{{"lost_reason_id", nullptr}}, "op-2").outcome,
              Outcome::applied);
    EXPECT_EQ(odoo.value("crm.lead", b, "active"), false);
    // Done already: nothing more is called.
    EXPECT_EQ(act("won", uid_of("crm.lead", a), Json::object(), "op-3").outcome, Outcome::already_done);
    // Still one call after two won requests, so the repeat was answered from the record's state.
    EXPECT_EQ(calls("action_set_won").size(), 1u);
    // A field the server lacks is never asked for.
    for (const auto& r : odoo.requests({.method = "read", .model = "crm.lead"})) {
        // A read may pass its field list as the second positional argument, after the ids, or by
        // keyword, so both places are looked at.
        const Json& fields = r.args.size() > 1 ? r.args[1] : r.kwargs["fields"];
        // Holds in both directions: the field must be asked for where it exists and left out where
        // it does not.
        EXPECT_EQ(fields.dump().find("won_status") != std::string::npos, has_status) << fields;
    }
}

TEST_P(SeriesTest, ManufacturingStartsWhereOdooHasTheButton) {
    const fake::Id mo = odoo.create("mrp.production", {{"name", "MO"}});
    const ActionOutcome out = act("start", uid_of("mrp.production", mo));
    // Up to 17 the app hands the start over to Odoo before calling anything, so the order stays
    // confirmed.
    if (series() <= 17) {
        EXPECT_EQ(out.outcome, Outcome::failed);
        EXPECT_TRUE(out.detail && out.detail->starts_with("[decide_in_odoo]")) << out.detail.value_or("");
        EXPECT_TRUE(calls("action_start").empty());
        EXPECT_EQ(odoo.value("mrp.production", mo, "state"), "confirmed");
    } else {
        EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
        EXPECT_EQ(odoo.value("mrp.production", mo, "state"), "progress");
    }
    // Whether it started or was handed over, nothing is left queued.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
}

TEST_P(SeriesTest, OpportunityStagesOfItsTeamOnEachSeries) {
    // On 19 a stage lists several teams in team_ids; before that it has a single team_id. The
    // helper below builds whichever form the series takes.
    const bool many = series() >= 19;
    const fake::Id sales = odoo.create("crm.team", {{"name", "Ventas"}});
    const fake::Id other = odoo.create("crm.team", {{"name", "Otro"}});
    const auto team = [&](fake::Id t) { return many ? Json{{"team_ids", {t}}} : Json{{"team_id", t}}; };
    // A stage with no team belongs to all of them, so it must be offered next to the team's own.
    const fake::Id shared = odoo.create("crm.stage", {{"name", "Nueva"}, {"sequence", 1}});
    // The team field comes first and the common fields are merged in, so only that one key differs
    // between series.
    Json own_values = team(sales);
    own_values.update(Json{{"name", "Propuesta"}, {"sequence", 2}});
    const fake::Id own = odoo.create("crm.stage", own_values);
    Json foreign_values = team(other);
    foreign_values.update(Json{{"name", "Ajena"}, {"sequence", 3}});
    odoo.create("crm.stage", foreign_values);
    const fake::Id lead = odoo.create("crm.lead", {{"name", "L"}, {"team_id", sales}, {"stage_id", own}});
    const std::string uid = uid_of("crm.lead", lead);
    seed(uid, "commercial");
    auto options = item_options_query(uid, host, fc.cache());
    ASSERT_TRUE(options) << options.error().text();
    std::vector<std::pair<Json, std::string>> got;
    for (const auto& s : options->stages) got.emplace_back(s.id, s.label);
    // Sequence 1 is shared and 2 is the team's own, so both are offered in that order. Sequence 3
    // belongs to the other team and is left out.
    EXPECT_EQ(got, (std::vector<std::pair<Json, std::string>>{{shared, "Nueva"}, {own, "Propuesta"}}));
}

TEST_P(SeriesTest, TimerStopSavesTheTimesheetThroughTheSeriesWizard) {
    if (!odoo.enterprise()) {
        // Community has no timesheet timer: refused before anything reaches Odoo.
        const fake::Id task = odoo.create("project.task", {{"name", "T"}, {"user_ids", {ana}}});
        const std::string uid = uid_of("project.task", task);
        seed(uid);
        // Both directions are refused with a message that names the timer, and the call lists
        // below show that neither method was called.
        for (const char* action : {"timer_stop", "timer_start"}) {
            const ActionOutcome out = act(action, uid);
            EXPECT_EQ(out.outcome, Outcome::failed) << action;
            EXPECT_NE(out.detail.value_or("").find("temporizador"), std::string::npos)
                << out.detail.value_or("");
        }
        EXPECT_TRUE(calls("action_timer_stop").empty());
        EXPECT_TRUE(calls("action_timer_start").empty());
        EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
        return;
    }
    const fake::Id task =
        odoo.create("project.task", {{"name", "T"}, {"user_ids", {ana}}, {"is_timer_running", true}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    const ActionOutcome out = act("timer_stop", uid);
    EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
    EXPECT_EQ(odoo.value("project.task", task, "is_timer_running"), false);
    // The empty domain matches every line, so a size of 1 means the stop saved exactly one
    // timesheet.
    auto lines = odoo.search("account.analytic.line", Json::array());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(odoo.value("account.analytic.line", lines[0], "saved"), true);
    // Stopping opens a wizard whose model changes on 19. Creating the right one once shows that
    // the app followed the window Odoo returned.
    const char* wizard =
        series() <= 18 ? "project.task.create.timesheet" : "hr.timesheet.stop.timer.confirmation.wizard";
    EXPECT_EQ(odoo.requests({.method = "create", .model = wizard}).size(), 1u);

    // A window the app cannot finish is never reported as done.
    odoo.on_method("project.task", "action_timer_stop", [](fake::MethodCall&) -> fake::Rpc<Json> {
        return Json{{"type", "ir.actions.act_window"}, {"res_model", "timer.review.wizard"}};
    });
    // The stop above turned the timer off. It is turned on again so that this one has a timer to
    // stop and reaches the replaced method.
    odoo.write("project.task", {task}, {{"is_timer_running", true}});
    const ActionOutcome unknown = act("timer_stop", uid, Json::object(), "op-2");
    EXPECT_EQ(unknown.outcome, Outcome::failed);
    // The message names the window's model, which tells the user what Odoo asked for.
    EXPECT_NE(unknown.detail.value_or("").find("timer.review.wizard"), std::string::npos) << *unknown.detail;
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
}

TEST_P(SeriesTest, TimerReportedOnlyOnceOdooRunsIt) {
    if (!odoo.enterprise()) GTEST_SKIP() << "the timesheet timer is an Enterprise module";
    // A team without timesheets: Odoo takes the start and leaves the ticket without a timer.
    const fake::Id team =
        odoo.create("helpdesk.team", {{"name", "Ventas"}, {"use_helpdesk_timesheet", false}});
    const fake::Id ticket =
        odoo.create("helpdesk.ticket", {{"name", "Sin horas"}, {"team_id", team}, {"user_id", ana}});
    const std::string uid = uid_of("helpdesk.ticket", ticket);
    seed(uid, "ticket");
    // The outcome follows the state of the ticket, not the lack of an error: the call is accepted,
    // but is_timer_running stays false, so the start is a failure.
    const ActionOutcome start = act("timer_start", uid);
    EXPECT_EQ(start.outcome, Outcome::failed) << start.detail.value_or("");
    EXPECT_NE(start.detail.value_or("").find("temporizador"), std::string::npos) << start.detail.value_or("");
    EXPECT_EQ(odoo.value("helpdesk.ticket", ticket, "is_timer_running"), false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);

    // The same start on a team that keeps timesheets runs.
    odoo.write("helpdesk.team", {team}, {{"use_helpdesk_timesheet", true}});
    const ActionOutcome started = act("timer_start", uid, Json::object(), "op-2");
    EXPECT_EQ(started.outcome, Outcome::applied) << started.detail.value_or("");
    EXPECT_EQ(odoo.value("helpdesk.ticket", ticket, "is_timer_running"), true);

    // The rest replaces the wizard used on 19 and has nothing to act on in 17 or 18.
    if (series() < 19) return;
    // On 19 the timesheet is saved through a confirmation wizard: a wizard Odoo did not make
    // leaves the stop unfinished.
    odoo.on_method("hr.timesheet.stop.timer.confirmation.wizard", "create",
                   [](fake::MethodCall&) -> fake::Rpc<Json> { return Json(false); });
    // The timer is running from the start above. The wizard's create answers false in place of an
    // id, so there is nothing to confirm.
    const ActionOutcome stop = act("timer_stop", uid, Json::object(), "op-3");
    EXPECT_EQ(stop.outcome, Outcome::failed) << stop.detail.value_or("");
    // Without a wizard id the save must not be called at all.
    EXPECT_TRUE(calls("action_save_timesheet").empty());
}

INSTANTIATE_TEST_SUITE_P(OdooSeries, SeriesTest,
                         ::testing::Values("17.0", "17.0+e", "18.0", "18.0+e", "19.0", "19.0+e"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores. The dot
                             // goes and the plus becomes an underscore, so 17.0+e is listed as
                             // 170_e and stays distinct from 170.
                             std::string name = info.param;
                             std::erase(name, '.');
                             std::replace(name.begin(), name.end(), '+', '_');
                             return name;
                         });

}  // namespace
}  // namespace qv::test
