// Approvals with their confirmation token, won/lost and production start, through the write path
// against the fake Odoo; the sheet of prepare_decision.
#include "core/app/actions/decide.h"

#include <gtest/gtest.h>

#include <map>

#include "core/odoo/decisions.h"
#include "tests/core/app/actions/write_fixture.h"
#include "tests/support/odoo_series.h"

namespace qv::test {
namespace {

// Drives approvals, won/lost and production start against a fake Odoo and compares the outcome
// returned, the field Odoo holds afterwards and the calls it recorded. token_for prepares the
// sheet and takes its token, and decide hands that token back through act, so a test can change
// the record between the two steps. Won/lost and production start need no token and are mostly
// called directly on a connected client. Where requests are counted after clear_requests, the
// position of that call decides what the count covers.
class DecideTest : public WriteFixture {
  public:
    // Cases that do not depend on the series run on 19 alone.
    explicit DecideTest(std::string version = "19.0+e") : WriteFixture(std::move(version)) {
        // The models go in after WriteFixture has built odoo and before the employee is created,
        // so test bodies find them in place whatever the series.
        fake::install_approvals(odoo);
        fake::install_time_off(odoo);
        fake::install_expenses(odoo);
        fake::install_purchase(odoo);
        fake::install_crm(odoo);
        fake::install_manufacturing(odoo);
        employee = fake::reimbursable_employee(odoo, "Marta Gil");
    }
    // On a refusal this records a failure and returns an empty string, so the caller runs on and
    // its own expectations fail too. EXPECT is used because ASSERT cannot be used in a function
    // that returns a value.
    std::string token_for(const std::string& uid, const std::string& action) {
        auto sheet = prepare_decision(uid, action, host, fc.cache());
        EXPECT_TRUE(sheet) << (sheet ? "" : sheet.error().text());
        return sheet ? (*sheet)["token"].get<std::string>() : std::string();
    }
    // The token travels as the confirmacion parameter. A test that decides more than once on the
    // same cache can pass its own op_id to keep the two actions apart.
    ActionOutcome decide(const std::string& action, const std::string& uid, const std::string& token,
                         std::string op_id = "op-1") {
        return act(action, uid, Json{{"confirmacion", token}}, std::move(op_id));
    }
    fake::Id employee = 0;
};

// The parameter is the version string handed to WriteFixture. GoogleTest sets it before it
// constructs the fixture, so GetParam can be used in the constructor.
class DecideOnEachSeries : public DecideTest, public ::testing::WithParamInterface<std::string> {
  public:
    DecideOnEachSeries() : DecideTest(GetParam()) {}
    // The major number alone, which the from and until limits of the tables are compared with; the
    // edition suffix plays no part in it.
    int series() const { return odoo.major_version(); }
};

// Each row creates its own record, prepares the sheet, decides with the token and then reads the
// field back from the fake, so the answer of the call is not taken as proof.
TEST_P(DecideOnEachSeries, EachApprovalFlowPreparedDecidedAndReadBack) {
    struct Case {
        const char* model;
        const char* action;
        Json values;
        const char* field;
        const char* after;
        const char* method;                         // on 19
        // Keyed by major series; a series that is absent uses method. The second approval of a
        // leave calls action_validate on 17 and 18, and action_approve on 19.
        std::map<int, const char*> method_on = {};  // where an older series calls another one
        // Both limits are inclusive. hr.expense starts at 19 and hr.expense.sheet covers 17 to 18,
        // so a given series runs one of the two and not both.
        int from = 17;
        int until = 19;
    };
    // Nine rows run on each of 17, 18 and 19. A leave with validation_type both takes two
    // approvals, confirm to validate1 and validate1 to validate, and has a row for each. Rows
    // without a state start from the fake's default, such as to approve for a purchase order.
    const Case cases[] = {
        {"approval.request",
         "approve",
         {{"name", "Portátil"}, {"amount", 900.0}},
         "user_status",
         "approved",
         "action_approve"},
        {"approval.request",
         "refuse",
         {{"name", "Viaje"}, {"amount", 300.0}},
         "user_status",
         "refused",
         "action_refuse"},
        {"hr.leave",
         "approve",
         {{"state", "confirm"}, {"validation_type", "both"}},
         "state",
         "validate1",
         "action_approve"},
        {"hr.leave",
         "approve",
         {{"state", "validate1"}, {"validation_type", "both"}},
         "state",
         "validate",
         "action_approve",
         {{17, "action_validate"}, {18, "action_validate"}}},
        {"hr.leave", "refuse", {{"state", "confirm"}}, "state", "refuse", "action_refuse"},
        {"hr.leave.allocation",
         "approve",
         {{"state", "confirm"}, {"number_of_days", 3.0}},
         "state",
         "validate",
         "action_approve",
         {{17, "action_validate"}}},
        // 17 allocations have no second level.
        {"hr.leave.allocation",
         "refuse",
         {{"state", "validate1"}},
         "state",
         "refuse",
         "action_refuse",
         {},
         18},
        {"hr.leave.allocation",
         "refuse",
         {{"state", "confirm"}},
         "state",
         "refuse",
         "action_refuse",
         {},
         17,
         17},
        {"hr.expense",
         "approve",
         {{"name", "Taxi"}, {"total_amount_currency", 23.5}},
         "state",
         "approved",
         "action_approve",
         {},
         19},
        {"hr.expense.sheet",
         "approve",
         {{"name", "Taxi"}, {"total_amount", 23.5}},
         "state",
         "approve",
         "action_approve_expense_sheets",
         {},
         17,
         18},
        {"purchase.order",
         "approve",
         {{"name", "PO0042"}, {"amount_total", 1200.0}},
         "state",
         "purchase",
         "button_approve"},
    };
    // Numbers the op ids of the rows that run, because they share one fixture and one cache: op-1,
    // op-2 and so on. Skipped rows use no number.
    int n = 0;
    for (const Case& c : cases) {
        // The skip comes before the record is created, so a row does not touch a model outside its
        // range of series.
        if (series() < c.from || series() > c.until) continue;
        SCOPED_TRACE(fmt::format("{} {} from {}", c.model, c.action, c.values.dump()));
        Json values = c.values;
        // The ids exist only once the fixture is built, so they are added to a copy of the row's
        // values here. The prefix covers leaves, allocations, expenses and expense sheets.
        if (std::string_view(c.model).starts_with("hr.")) values["employee_id"] = employee;
        if (std::string_view(c.model) == "hr.expense.sheet") values["user_id"] = ana;
        const fake::Id id = odoo.create(c.model, values);
        const std::string uid = uid_of(c.model, id);
        // Cleared before the sheet is prepared, not after, so the single call expected below also
        // shows that preparing a sheet does not decide anything.
        odoo.clear_requests();
        const std::string token = token_for(uid, c.action);
        const ActionOutcome out = decide(c.action, uid, token, "op-" + std::to_string(++n));
        EXPECT_EQ(out.outcome, Outcome::applied) << out.detail.value_or("");
        EXPECT_EQ(odoo.value(c.model, id, c.field), c.after);
        // Falls back to the method of 19 when the map has no entry for this series.
        const auto other = c.method_on.find(series());
        const char* method = other != c.method_on.end() ? other->second : c.method;
        EXPECT_EQ(odoo.requests({.method = method, .model = c.model}).size(), 1u) << method;
    }
}

TEST_F(DecideTest, SheetCarriesTheDocumentAndWhetherItIsDecided) {
    // The leave starts out refused, so the sheet for refuse has to be built for a decision that
    // has already been taken instead of being turned down as no longer pending.
    const fake::Id leave =
        odoo.create("hr.leave", {{"employee_id", employee}, {"state", "refuse"}, {"number_of_days", 2.0}});
    auto sheet = prepare_decision(uid_of("hr.leave", leave), "refuse", host, fc.cache());
    ASSERT_TRUE(sheet) << sheet.error().text();
    std::vector<std::string> keys;
    for (const auto& [k, v] : sheet->items()) keys.push_back(k);
    // Vectors are compared, so the order of the keys counts as well as their presence: adding or
    // moving a key in the sheet fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"uid", "action", "token", "source", "icon", "title", "approval",
                                              "irreversible", "alreadyDone"}));
    EXPECT_EQ((*sheet)["source"], "leave");
    EXPECT_EQ((*sheet)["title"], "Marta Gil");
    EXPECT_EQ((*sheet)["alreadyDone"], true);
    EXPECT_EQ((*sheet)["token"].get<std::string>().size(), 16u);

    // Already refused: nothing is called.
    odoo.clear_requests();
    // The token still matches the unchanged leave, so the result comes from the state of the
    // document and not from a stale confirmation.
    auto out = decide("refuse", uid_of("hr.leave", leave), (*sheet)["token"].get<std::string>());
    EXPECT_EQ(out.outcome, Outcome::already_done);
    EXPECT_TRUE(calls("action_refuse").empty());
}

TEST_F(DecideTest, SheetRefusals) {
    const fake::Id expense = odoo.create("hr.expense", {{"name", "Taxi"}, {"employee_id", employee}});
    const fake::Id po = odoo.create("purchase.order", {{"name", "PO1"}, {"state", "draft"}});
    const fake::Id task = odoo.create("project.task", {{"name", "T"}});
    struct Case {
        std::string uid, action;
        Json error;
    };
    // The rows fail for different reasons: the action, the model, a document that is decided
    // elsewhere, its state, its absence and its connection. The first names a leave this test does
    // not create, yet the answer is about the action, so the action is checked before the
    // document.
    const Case cases[] = {
        {uid_of("hr.leave", 1), "done",
         error_is("not_a_decision", "'done' no es una decisión", {{"action", "done"}})},
        {uid_of("project.task", task), "approve",
         error_is("unsupported", "[unsupported] esto no se decide desde aquí")},
        {uid_of("hr.expense", expense), "refuse",
         error_is("decide_in_odoo_refuse", decide_in_odoo_error(DecisionStyle::refuse).text())},
        {uid_of("purchase.order", po), "approve",
         error_is("state_changed",
                  "[state_changed] ya no está pendiente de tu decisión (estado: draft) (purchase.order)",
                  {{"state", "draft"}, {"model", "purchase.order"}})},
        {uid_of("hr.leave", 999), "approve",
         error_is("not_found", "[not_found] el documento ya no existe (hr.leave)", {{"model", "hr.leave"}})},
        {"Z:hr.leave:1", "approve", error_is("connection_gone", "Esa instancia ya no está conectada.")},
    };
    // The whole error is compared, with its code, text and parameters. ASSERT stops the loop
    // because a sheet that was granted has no error to read.
    for (const Case& c : cases) {
        auto sheet = prepare_decision(c.uid, c.action, host, fc.cache());
        ASSERT_FALSE(sheet) << c.uid;
        EXPECT_EQ(error_of(sheet.error()), c.error) << c.uid;
    }
}

// Two ways in which a token no longer fits: the document changed after the sheet was shown, or the
// token was issued for the other action.
TEST_F(DecideTest, StaleTokenSendsNothing) {
    const fake::Id req = odoo.create("approval.request", {{"name", "Portátil"}, {"amount", 900.0}});
    const std::string uid = uid_of("approval.request", req);
    const std::string token = token_for(uid, "approve");

    // Someone edited the request in Odoo meanwhile: only its write_date moved.
    odoo.with_store([&](fake::Store& s) {
        // Written straight into the store with a fixed time far ahead, so the change shows
        // whatever the clock of the run says. Name and amount stay as they were, which means a
        // token tied to those two alone would still match.
        return s.write("approval.request", {req}, Json{{"reference", "R-1"}}, 1, "2031-01-01 00:00:00");
    });
    auto edited = decide("approve", uid, token);
    EXPECT_EQ(edited.outcome, Outcome::failed);
    EXPECT_NE(edited.detail.value_or("").find("[confirmation_stale]"), std::string::npos) << *edited.detail;

    // A token prepared for approve does not confirm a refusal.
    auto crossed = decide("refuse", uid, token_for(uid, "approve"), "op-2");
    // This token was prepared after the edit, so the document matches and the action is the one
    // thing that differs.
    EXPECT_NE(crossed.detail.value_or("").find("[confirmation_stale]"), std::string::npos);
    EXPECT_TRUE(calls("action_approve").empty());
    EXPECT_TRUE(calls("action_refuse").empty());
    // The field is checked as well as the calls, which rules out a decision sent under some other
    // method name.
    EXPECT_EQ(odoo.value("approval.request", req, "user_status"), "pending");
}

// In both cases the call succeeds as far as the protocol goes and nothing is decided, so success
// has to be judged by what comes back and by the state read afterwards.
TEST_F(DecideTest, WizardAndUnchangedStateAreNotApplied) {
    const fake::Id leave = odoo.create("hr.leave", {{"employee_id", employee}, {"state", "confirm"}});
    const fake::Id po = odoo.create("purchase.order", {{"name", "PO2"}, {"amount_total", 10.0}});
    // Odoo answers with a window action when it wants the user to fill in a wizard. The leave has
    // not been refused at that point.
    odoo.on_method("hr.leave", "action_refuse", [](fake::MethodCall&) -> fake::Rpc<Json> {
        return Json{
            {"type", "ir.actions.act_window"}, {"res_model", "hr.leave.refuse.wizard"}, {"target", "new"}};
    });
    // Answers true and leaves the order in to approve, which only reading the state back can
    // reveal.
    odoo.on_method("purchase.order", "button_approve",
                   [](fake::MethodCall&) -> fake::Rpc<Json> { return true; });

    auto wizard = decide("refuse", uid_of("hr.leave", leave), token_for(uid_of("hr.leave", leave), "refuse"));
    EXPECT_EQ(wizard.detail,
              "[wizard_required] Odoo pide confirmar en su propia ventana (hr.leave.refuse.wizard): "
              "no se ha hecho (hr.leave)");
    auto same =
        decide("approve", uid_of("purchase.order", po), token_for(uid_of("purchase.order", po), "approve"));
    EXPECT_EQ(
        same.detail,
        "[not_applied] Odoo no cambió el estado (sigue en to approve): no se ha hecho (purchase.order)");
    // Neither result is a connection failure, so there is nothing that a later attempt from the
    // queue would mend.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 0);
}

// Fails every read once the decision's method has been sent.
class ReadsFailAfterCall final : public OdooApi {
  public:
    // Holds a reference, so the wrapped client has to outlive this object.
    explicit ReadsFailAfterCall(OdooApi& inner) : inner_(inner) {}
    OdooResult<Json> execute_kw(std::string_view model, std::string_view method,
                                const std::vector<Json>& args, Json kwargs) override {
        // Tested before the flag is set below, so the read that comes ahead of the decision still
        // passes. Only the method named read fails; other calls go through even after the
        // decision.
        if (sent_ && method == "read")
            return std::unexpected(odoo_error(ErrorKind::upstream_error, "timeout"));
        // Set before the call is forwarded, so it counts as sent even if the inner client then
        // reports an error.
        if (!is_read_only_method(method)) sent_ = true;
        return inner_.execute_kw(model, method, args, std::move(kwargs));
    }

  private:
    OdooApi& inner_;
    bool sent_ = false;
};

TEST_F(DecideTest, DecisionSentButNotReadBackIsNotCalledUnapplied) {
    const fake::Id req = odoo.create("approval.request", {{"name", "Portátil"}, {"amount", 900.0}});
    const std::string uid = uid_of("approval.request", req);
    const std::string token = token_for(uid, "approve");
    auto connected = connect_for_write(configs[0], host);
    ASSERT_TRUE(connected);
    // The failing client has to be passed in by hand, which is why the test calls decide_approval
    // instead of act. connected owns the real client and must stay in scope as long as the
    // wrapper.
    ReadsFailAfterCall client(*connected->client);
    auto out = decide_approval(
        client, OdooActionRequest{"op-1", uid, ActionKind::approve, Json{{"confirmacion", token}}});
    ASSERT_FALSE(out);
    EXPECT_EQ(odoo.value("approval.request", req, "user_status"), "approved");
    // Never the "repeat it with a connection" answer: the decision is in Odoo already.
    EXPECT_FALSE(out.error().transient);
    // The text has to say that the decision was sent and must not invite the user to repeat it,
    // since a second attempt would meet a request that is already approved.
    const std::string text = decision_not_queued(out.error()).text();
    EXPECT_NE(text.find("se envió a Odoo"), std::string::npos) << text;
    EXPECT_EQ(text.find("repítelo con conexión"), std::string::npos) << text;
}

// The steps share two leads and one list of recorded requests, so their order matters: b has to be
// lost before op-3 can find it already done.
TEST_P(DecideOnEachSeries, WonAndLost) {
    const fake::Id won_stage = odoo.create("crm.stage", {{"name", "Ganado"}, {"is_won", true}});
    const fake::Id stage = odoo.create("crm.stage", {{"name", "Nuevo"}});
    const fake::Id a = odoo.create("crm.lead", {{"name", "A"}, {"stage_id", stage}, {"probability", 30.0}});
    const fake::Id b =
        odoo.create("crm.lead", {{"name", "B"}, {"probability", 10.0}, {"automated_probability", 12.5}});

    auto connected = connect_for_write(configs[0], host);
    ASSERT_TRUE(connected);
    OdooApi& client = *connected->client;
    // A reason for losing is passed along with won on purpose; it does not stop the action.
    auto won =
        mark_won_lost(client, {"op-1", uid_of("crm.lead", a), ActionKind::won, Json{{"lost_reason_id", 3}}});
    ASSERT_TRUE(won) << won.error().text();
    EXPECT_EQ(won->status, ActionStatus::applied);
    // The text of the payload is compared, which fixes the order of its keys and shows the stage
    // kept as a bare id, not as the pair of id and name that Odoo reads return.
    EXPECT_EQ(won->previous->dump(),
              R"({"stage_id":)" + std::to_string(stage) + R"(,"probability":30.0,"active":true})");
    EXPECT_EQ(odoo.value("crm.lead", a, "stage_id")[0], won_stage);

    auto lost =
        mark_won_lost(client, {"op-2", uid_of("crm.lead", b), ActionKind::lost, Json{{"lost_reason_id", 7}}});
    ASSERT_TRUE(lost) << lost.error().text();
    // Other fields than for won: the stage is left out, and the automated probability and the
    // reason are kept. The false is how Odoo gives an empty relation.
    EXPECT_EQ(lost->previous->dump(),
              R"({"active":true,"probability":10.0,"automated_probability":12.5,"lost_reason_id":false})");
    ASSERT_EQ(calls("action_set_lost").size(), 1u);
    EXPECT_EQ(calls("action_set_lost")[0].kwargs.value("lost_reason_id", Json()), 7);

    // Cleared so that the counts below cover op-3 and op-4 together.
    odoo.clear_requests();
    auto again = mark_won_lost(client, {"op-3", uid_of("crm.lead", b), ActionKind::lost, {}});
    EXPECT_EQ(again->status, ActionStatus::already_done);
    // The id comes as text and is refused before any request. That is why the two actions leave a
    // single read between them.
    auto text_reason = mark_won_lost(
        client, {"op-4", uid_of("crm.lead", a), ActionKind::lost, Json{{"lost_reason_id", "7"}}});
    EXPECT_EQ(text_reason.error().message, "'lost_reason_id' tiene que ser el id de un motivo");
    EXPECT_TRUE(calls("action_set_lost").empty());
    EXPECT_EQ(calls("read").size(), 1u);  // only the first already_done check read

    auto wrong = mark_won_lost(client, {"op-5", uid_of("account.move", 1), ActionKind::won, {}});
    EXPECT_EQ(wrong.error().text(), "[unsupported] 'won' no aplica a account.move (account.move)");

    const fake::Id c = odoo.create("crm.lead", {{"name", "C"}});
    // Replaces the method with one that reports success and changes nothing. The error then gives
    // pending as the state of a lead that is neither won nor lost.
    odoo.on_method("crm.lead", "action_set_won", [](fake::MethodCall&) -> fake::Rpc<Json> { return true; });
    auto stuck = mark_won_lost(client, {"op-6", uid_of("crm.lead", c), ActionKind::won, {}});
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().text(),
              "[not_applied] Odoo no cambió el estado (sigue en pending): no se ha hecho (crm.lead)");
}

TEST_P(DecideOnEachSeries, ProductionStart) {
    auto connected = connect_for_write(configs[0], host);
    ASSERT_TRUE(connected);
    struct Case {
        const char* state;
        // Empty means that the row expects an error, whose text is then in error.
        std::optional<ActionStatus> status;
        const char* error;
        const char* after;
        int from = 17;
        int until = 19;
    };
    // 17 has no start button: anything not started yet is left to Odoo.
    const char* in_odoo =
        "[decide_in_odoo] en Odoo 17 la fabricación empieza desde su orden de trabajo: ábrela en Odoo "
        "(mrp.production)";
    // Three rows run on each series. On 17 a cancelled order gets the answer about Odoo and not
    // state_changed, so the series is checked before the state, except that an order in progress
    // still counts as already done.
    const Case cases[] = {
        {"confirmed", ActionStatus::applied, "", "progress", 18},
        {"confirmed", std::nullopt, in_odoo, "confirmed", 17, 17},
        {"progress", ActionStatus::already_done, "", "progress"},
        {"cancel", std::nullopt,
         "[state_changed] ya no está pendiente de tu decisión (estado: cancel) (mrp.production)", "cancel",
         18},
        {"cancel", std::nullopt, in_odoo, "cancel", 17, 17},
    };
    for (const Case& c : cases) {
        if (series() < c.from || series() > c.until) continue;
        SCOPED_TRACE(c.state);
        const fake::Id mo = odoo.create("mrp.production", {{"name", "MO"}, {"state", c.state}});
        auto out =
            start_production(*connected->client, {"op", uid_of("mrp.production", mo), ActionKind::start, {}});
        if (c.status) {
            ASSERT_TRUE(out) << out.error().text();
            EXPECT_EQ(out->status, *c.status) << c.state;
            // No previous values are returned for a start, so there is nothing to build an undo
            // from.
            EXPECT_FALSE(out->previous);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().text(), c.error);
        }
        // Checked for the refused rows too, where the state has to be the one the order was
        // created with.
        EXPECT_EQ(odoo.value("mrp.production", mo, "state"), c.after);
    }
    auto gone =
        start_production(*connected->client, {"op", uid_of("mrp.production", 999), ActionKind::start, {}});
    // A missing order is a status and not an error. This holds on 17 as well, so the order is
    // looked up before the series can refuse it.
    EXPECT_EQ(gone->status, ActionStatus::gone);
    // Through the write path, as the panel sends it.
    const fake::Id mo = odoo.create("mrp.production", {{"name", "MO"}});
    EXPECT_EQ(act("start", uid_of("mrp.production", mo)).outcome,
              series() >= 18 ? Outcome::applied : Outcome::failed);
    // Requests are not cleared in this test, so the two calls are the confirmed row and the one
    // through act. The rows in progress and cancelled and the missing order add none.
    EXPECT_EQ(calls("action_start").size(), series() >= 18 ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(OdooSeries, DecideOnEachSeries, fake::every_series(), fake::SeriesName{});

}  // namespace
}  // namespace qv::test
