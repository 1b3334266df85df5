// Models of the documents decided from the panel: approval requests, leaves, allocations,
// expenses, purchase orders awaiting approval, opportunities and manufacturing orders, each with
// the methods that move their state as Odoo's do.
#include "tests/support/fake_odoo.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qv::fake {

namespace {

// A record method that moves each record from one of `from` to `to` (or to what `next` says);
// records in other states are left as they are, as Odoo's guarded buttons do. It answers what
// Odoo's method returns: `answer`, null for None.
MethodHandler move_state(std::string model, std::string field, std::vector<std::string> from,
                         std::function<std::string(const std::string& state)> next, Json answer) {
    // The returned handler holds copies of all five arguments, because it is called after
    // move_state has returned and its parameters are gone.
    return [model, field, from, next, answer](MethodCall& call) -> Rpc<Json> {
        for (Id id : call.ids()) {
            // Records are handled one by one in the order of the ids. A missing id ends the call
            // with an error at that point; the records before it have been written by then and the
            // ones after it are not reached.
            if (!call.store.exists(model, id))
                return std::unexpected(RpcError::missing_error(model, {id}, call.uid));
            // An empty state field does not read as a string, so such a record is skipped just
            // like one whose state is outside `from`. With {"to approve"}, an order already in
            // "purchase" keeps its state and the loop goes on to the next id.
            const Json state = call.store.value(model, id, field);
            if (!state.is_string() || std::ranges::find(from, state.get<std::string>()) == from.end())
                continue;
            // `next` is given the state just read, so a target can depend on where the record
            // comes from. The write carries the caller's uid and time, and its error is passed on
            // unchanged.
            auto w = call.store.write(model, {id}, Json{{field, next(state.get<std::string>())}}, call.uid,
                                      call.now);
            if (!w) return std::unexpected(w.error());
        }
        // The answer is the same whether records were moved or skipped, so a test that wants to
        // know if something changed has to read the state back.
        return answer;
    };
}

// Builds a `next` for move_state that ignores the current state and gives one fixed target. The
// string is captured by value, so the function outlives this call.
std::function<std::string(const std::string&)> to(std::string state) {
    return [state](const std::string&) { return state; };
}

// Expenses and purchases both need this model and may be installed in either order, so whichever
// comes first adds it. A res.currency that is already there is kept as it is, with the fields it
// has.
void ensure_currency(FakeOdoo& odoo) {
    if (odoo.with_store([](Store& s) { return s.has_model("res.currency"); })) return;
    odoo.add_model(
        {.name = "res.currency", .description = "Currency", .fields = {required(char_field("name"))}});
}

// Time off and expenses share this model in the same way. For version 18, install_expenses later
// extends whichever hr.employee it finds with a bank account field, so the model has to exist
// before that step.
void ensure_employee(FakeOdoo& odoo) {
    if (odoo.with_store([](Store& s) { return s.has_model("hr.employee"); })) return;
    odoo.add_model({.name = "hr.employee",
                    .description = "Employee",
                    .fields = {required(char_field("name")), many2one("user_id", "res.users")}});
}

}  // namespace

// Adds the two approval models and the two buttons that decide a request. The relations to
// res.users and res.partner name models that this function does not add itself.
void install_approvals(FakeOdoo& odoo) {
    odoo.add_model({.name = "approval.category",
                    .description = "Approval Category",
                    .fields = {required(char_field("name"))}});
    // One list of choices serves both request_status and user_status, which is what lets the
    // handlers below write the same target value to both fields.
    const std::vector<std::pair<std::string, std::string>> status = {{"new", "New"},
                                                                     {"pending", "To Approve"},
                                                                     {"approved", "Approved"},
                                                                     {"refused", "Refused"},
                                                                     {"cancel", "Cancel"}};
    // Both statuses default to "pending", so a request created without them can be approved or
    // refused straight away.
    odoo.add_model({.name = "approval.request",
                    .description = "Approval Request",
                    .fields = {required(char_field("name")), many2one("category_id", "approval.category"),
                               many2one("request_owner_id", "res.users"), float_field("amount"),
                               many2one("partner_id", "res.partner"), char_field("reference"),
                               datetime_field("date_confirmed"),
                               with_default(selection_field("request_status", status), "pending"),
                               with_default(selection_field("user_status", status), "pending")}});
    // The approver's own status moves; the request's follows it (one approver).
    for (auto [method, target] :
         {std::pair{"action_approve", "approved"}, std::pair{"action_refuse", "refused"}}) {
        // The handler captures a string of its own, since the loop's binding ends with each pass
        // while the handler is kept.
        const std::string t = target;
        // move_state does not fit here because it writes a single field. This handler sets
        // user_status and request_status in one write, so the two cannot be seen half changed
        // between writes.
        odoo.on_method("approval.request", method, [t](MethodCall& call) -> Rpc<Json> {
            for (Id id : call.ids()) {
                if (!call.store.exists("approval.request", id))
                    return std::unexpected(RpcError::missing_error("approval.request", {id}, call.uid));
                // Only user_status decides whether the button acts; request_status is overwritten
                // without being read. Refusing a request whose user_status is "approved" therefore
                // changes nothing and still answers null.
                if (call.store.value("approval.request", id, "user_status") != "pending") continue;
                auto w =
                    call.store.write("approval.request", {id},
                                     Json{{"user_status", t}, {"request_status", t}}, call.uid, call.now);
                if (!w) return std::unexpected(w.error());
            }
            return Json(nullptr);  // both return None
        });
    }
}

// The version decides which methods exist. In 17 a leave has action_approve and action_validate,
// and an allocation has action_validate alone. In 18 both models have both methods. From 19 both
// have just action_approve, which then also gives the second approval. action_refuse is there in
// each case.
void install_time_off(FakeOdoo& odoo) {
    ensure_employee(odoo);
    const int major = odoo.major_version();
    const std::vector<std::pair<std::string, std::string>> states = {{"confirm", "To Approve"},
                                                                     {"refuse", "Refused"},
                                                                     {"validate1", "Second Approval"},
                                                                     {"validate", "Approved"},
                                                                     {"cancel", "Cancelled"}};
    // In 17 an allocation has no "validate1" choice, so its approval is a single step:
    // action_validate takes it from "confirm" to "validate" even when validation_type is "both".
    const std::vector<std::pair<std::string, std::string>> allocation_states_17 = {
        {"confirm", "To Approve"}, {"refuse", "Refused"}, {"validate", "Approved"}};
    const std::vector<std::pair<std::string, std::string>> validation = {{"hr", "By HR"},
                                                                         {"both", "By Both"}};
    // Neither this model nor the allocation has a name field, so rec_name points to the employee
    // instead.
    odoo.add_model({.name = "hr.leave",
                    .description = "Time Off",
                    .fields = {many2one("employee_id", "hr.employee"), date_field("request_date_from"),
                               date_field("request_date_to"), float_field("number_of_days"),
                               with_default(selection_field("state", states), "confirm"),
                               with_default(selection_field("validation_type", validation), "hr"),
                               many2one("company_id", "res.company"), activity_ids("hr.leave")},
                    .rec_name = "employee_id"});
    odoo.add_model(
        {.name = "hr.leave.allocation",
         .description = "Time Off Allocation",
         .fields = {many2one("employee_id", "hr.employee"), float_field("number_of_days"),
                    with_default(selection_field("state", major <= 17 ? allocation_states_17 : states),
                                 "confirm"),
                    with_default(selection_field("validation_type", validation), "hr"),
                    activity_ids("hr.leave.allocation")},
         .rec_name = "employee_id"});
    for (const std::string model : {"hr.leave", "hr.leave.allocation"}) {
        const bool allocation = model == "hr.leave.allocation";
        // A double validation goes through validate1 first; up to 18 a leave's action_approve takes
        // only "confirm".
        const bool approves_second = major >= 19 || allocation;
        // 17's allocations are the one case left out here. The handler keeps a copy of the model
        // name and of approves_second, since both belong to this pass of the loop.
        if (!(allocation && major <= 17))
            odoo.on_method(model, "action_approve", [model, approves_second](MethodCall& call) -> Rpc<Json> {
                // Unlike move_state, this handler does not skip a record in an unsuitable state:
                // it stops with a user error. In a call on several ids, the ones before the
                // failing one have already been written.
                for (Id id : call.ids()) {
                    if (!call.store.exists(model, id))
                        return std::unexpected(RpcError::missing_error(model, {id}, call.uid));
                    // Take a leave with validation_type "both". In 18 action_approve moves it from
                    // "confirm" to "validate1", a second action_approve is an error, and
                    // action_validate finishes it. In 19 the second action_approve moves it from
                    // "validate1" to "validate".
                    const Json state = call.store.value(model, id, "state");
                    std::string next;
                    // A validation_type other than "both", an empty one included, needs one
                    // approval and goes directly to "validate".
                    if (state == "confirm")
                        next = call.store.value(model, id, "validation_type") == "both" ? "validate1"
                                                                                        : "validate";
                    else if (state == "validate1" && approves_second)
                        next = "validate";
                    else
                        return std::unexpected(RpcError::user_error(
                            "Time off request must be confirmed (\"To Approve\") in order to approve it."));
                    auto w = call.store.write(model, {id}, Json{{"state", next}}, call.uid, call.now);
                    if (!w) return std::unexpected(w.error());
                }
                return Json(true);
            });
        // Up to 18 the final approval; 17's allocations are approved only with it.
        if (major <= 18)
            odoo.on_method(
                model, "action_validate", [model, allocation, major](MethodCall& call) -> Rpc<Json> {
                    // Follows the same pattern as action_approve: check that the record exists,
                    // check its state, then write, stopping at the first id that fails.
                    for (Id id : call.ids()) {
                        if (!call.store.exists(model, id))
                            return std::unexpected(RpcError::missing_error(model, {id}, call.uid));
                        const Json state = call.store.value(model, id, "state");
                        // "validate1" is accepted for both models. "confirm" is accepted for
                        // allocations in 17 and 18 and for 17's leaves, whatever their
                        // validation_type; an 18 leave still in "confirm" has to go through
                        // action_approve first and gets the error here.
                        const bool ok =
                            state == "validate1" || (state == "confirm" && (allocation || major <= 17));
                        if (!ok)
                            return std::unexpected(RpcError::user_error(
                                "Time off request must be confirmed in order to approve it."));
                        auto w =
                            call.store.write(model, {id}, Json{{"state", "validate"}}, call.uid, call.now);
                        if (!w) return std::unexpected(w.error());
                    }
                    return Json(true);
                });
        // Even a record in its final "validate" state can be refused. One already in "refuse" or
        // "cancel" is skipped by move_state, and the call answers true all the same.
        odoo.on_method(model, "action_refuse",
                       move_state(model, "state", {"confirm", "validate1", "validate"}, to("refuse"), true));
    }
}

// Sets up the expense models in one of two shapes: from 19 the expense itself is approved, while
// before that a report is. Employee and currency come first because both shapes refer to them and
// 18 adds a field to the employee.
void install_expenses(FakeOdoo& odoo) {
    ensure_employee(odoo);
    ensure_currency(odoo);
    // The early return at the end of this branch means that from 19 there is no hr.expense.sheet,
    // and none of the report's methods either.
    if (odoo.major_version() >= 19) {
        odoo.add_model(
            {.name = "hr.expense",
             .description = "Expense",
             .fields = {required(char_field("name")), many2one("employee_id", "hr.employee"),
                        many2one("manager_id", "res.users"), monetary_field("total_amount_currency"),
                        many2one("currency_id", "res.currency"), activity_ids("hr.expense"),
                        with_default(selection_field("state", {{"draft", "To Report"},
                                                               {"submitted", "Submitted"},
                                                               {"approved", "Approved"},
                                                               {"posted", "Posted"},
                                                               {"in_payment", "In Payment"},
                                                               {"paid", "Paid"},
                                                               {"refused", "Refused"}}),
                                     "submitted")}});
        // An expense outside "submitted" is left alone without an error, unlike a report in 17 and
        // 18, whose approval fails in that case.
        odoo.on_method("hr.expense", "action_approve",
                       move_state("hr.expense", "state", {"submitted"}, to("approved"), nullptr));
        return;
    }
    // 17 and 18: the report carries the approval; its lines have no approver and no approve button.
    // 18 approves a report the employee paid only once the employee has a bank account.
    const bool checks_bank = odoo.major_version() == 18;
    // reimbursable_employee looks for res.partner.bank to decide whether an employee needs an
    // account. The model and the employee's bank_account_id therefore have to be added together,
    // or that function would write to a field that does not exist.
    if (checks_bank) {
        odoo.add_model({.name = "res.partner.bank",
                        .description = "Bank Accounts",
                        .fields = {required(char_field("acc_number"))},
                        .rec_name = "acc_number"});
        odoo.add_field("hr.employee", many2one("bank_account_id", "res.partner.bank"));
    }
    // The state keys differ from those of the expense lines: a report is in "submit" or "approve"
    // where a line is in "submitted" or "approved". A new report starts in "submit", ready to be
    // approved.
    odoo.add_model({.name = "hr.expense.sheet",
                    .description = "Expense Report",
                    .fields = {required(char_field("name")), many2one("employee_id", "hr.employee"),
                               many2one("user_id", "res.users"), monetary_field("total_amount"),
                               many2one("currency_id", "res.currency"), activity_ids("hr.expense.sheet"),
                               with_default(selection_field("state", {{"draft", "To Submit"},
                                                                      {"submit", "Submitted"},
                                                                      {"approve", "Approved"},
                                                                      {"post", "Posted"},
                                                                      {"done", "Done"},
                                                                      {"cancel", "Refused"}}),
                                            "submit")}});
    // Lines start in "draft" and have states of their own. Approving the report writes to the
    // report alone, so a line's state does not follow it.
    odoo.add_model(
        {.name = "hr.expense",
         .description = "Expense",
         .fields = {required(char_field("name")), many2one("employee_id", "hr.employee"),
                    monetary_field("total_amount_currency"), many2one("currency_id", "res.currency"),
                    many2one("sheet_id", "hr.expense.sheet"), activity_ids("hr.expense"),
                    with_default(selection_field("state", {{"draft", "To Report"},
                                                           {"reported", "To Submit"},
                                                           {"submitted", "Submitted"},
                                                           {"approved", "Approved"},
                                                           {"done", "Done"},
                                                           {"refused", "Refused"}}),
                                 "draft")}});
    // payment_mode exists only where the bank account is checked. It defaults to "own_account", so
    // in 18 a report created without it needs an employee with a bank account before it can be
    // approved.
    if (checks_bank)
        odoo.add_field(
            "hr.expense.sheet",
            with_default(selection_field("payment_mode", {{"own_account", "Employee (to reimburse)"},
                                                          {"company_account", "Company"}}),
                         "own_account"));
    odoo.on_method(
        "hr.expense.sheet", "action_approve_expense_sheets", [checks_bank](MethodCall& call) -> Rpc<Json> {
            for (Id id : call.ids()) {
                if (!call.store.exists("hr.expense.sheet", id))
                    return std::unexpected(RpcError::missing_error("hr.expense.sheet", {id}, call.uid));
                // A report in another state is an error rather than a skip, so approving the same
                // report twice fails the second time.
                if (call.store.value("hr.expense.sheet", id, "state") != "submit")
                    return std::unexpected(
                        RpcError::user_error("You can only approve submitted expense reports."));
                // The bank check below applies when this value is an array, whose first element is
                // taken as the employee's id. A report without an employee is approved with no
                // bank check.
                const Json employee = call.store.value("hr.expense.sheet", id, "employee_id");
                // The order of the conditions matters. checks_bank comes first because
                // payment_mode and bank_account_id are fields of 18 only, and is_array comes
                // before employee[0] is read.
                if (checks_bank &&
                    call.store.value("hr.expense.sheet", id, "payment_mode") == "own_account" &&
                    employee.is_array() &&
                    call.store.value("hr.employee", employee[0].get<Id>(), "bank_account_id") == false)
                    return std::unexpected(RpcError::redirect_warning(
                        "Employee(s) should have a bank account set.",
                        Json{{"type", "ir.actions.act_window"},
                             {"res_model", "hr.employee"},
                             {"target", "current"},
                             {"context", Json::object()},
                             {"views", Json::array({Json::array({false, "form"})})},
                             {"res_id", employee[0]},
                             {"name", "Employee(s)"}},
                        "Go to Employee(s)"));
                // The write comes after the bank check, so a report that gets the redirect warning
                // stays in "submit" and can be approved once the account is set.
                auto w = call.store.write("hr.expense.sheet", {id}, Json{{"state", "approve"}}, call.uid,
                                          call.now);
                if (!w) return std::unexpected(w.error());
            }
            return Json(nullptr);  // None, unless Odoo asks about duplicates
        });
    // The reason is asked in a window of its own.
    odoo.on_method("hr.expense.sheet", "action_refuse_expense_sheets", [](MethodCall&) -> Rpc<Json> {
        // No record is read or written here: the reports keep their state, and the caller gets the
        // window action as its answer.
        return Json{{"type", "ir.actions.act_window"},
                    {"res_model", "hr.expense.refuse.wizard"},
                    {"view_mode", "form"},
                    {"target", "new"}};
    });
}

// Creates an employee whose own-account reports pass the bank check of
// action_approve_expense_sheets. Call it after install_expenses, which adds the models it relies
// on; where there is no bank model the result is a plain employee.
Id reimbursable_employee(FakeOdoo& odoo, const std::string& name) {
    const Id employee = odoo.create("hr.employee", {{"name", name}});
    // The test is for the model and not for a version number, so it follows what install_expenses
    // actually added.
    if (odoo.with_store([](Store& s) { return s.has_model("res.partner.bank"); }))
        odoo.write(
            "hr.employee", {employee},
            {{"bank_account_id", odoo.create("res.partner.bank", {{"acc_number", "ES91 2100 0418"}})}});
    return employee;
}

// Orders start in "to approve" by default, so one created without a state is already waiting for
// its approval.
void install_purchase(FakeOdoo& odoo) {
    ensure_currency(odoo);
    odoo.add_model(
        {.name = "purchase.order",
         .description = "Purchase Order",
         .fields = {required(char_field("name")), many2one("partner_id", "res.partner"),
                    many2one("user_id", "res.users"), monetary_field("amount_total"),
                    many2one("currency_id", "res.currency"),
                    with_default(selection_field("priority", {{"0", "Normal"}, {"1", "Urgent"}}), "0"),
                    date_field("date_planned"),
                    with_default(selection_field("state", {{"draft", "RFQ"},
                                                           {"sent", "RFQ Sent"},
                                                           {"to approve", "To Approve"},
                                                           {"purchase", "Purchase Order"},
                                                           {"done", "Locked"},
                                                           {"cancel", "Cancelled"}}),
                                 "to approve")}});
    // The method answers an empty object rather than null or true. An order still in "draft" or
    // "sent" is skipped by move_state and gets that same answer.
    odoo.on_method("purchase.order", "button_approve",
                   move_state("purchase.order", "state", {"to approve"}, to("purchase"), Json::object()));
}

// From 19 a stage can belong to several teams through team_ids; before that it has a single
// team_id. The "sequence, id" order also matters to leads: sorting them by stage_id follows the
// stages' own order.
void install_crm(FakeOdoo& odoo) {
    odoo.add_model({.name = "crm.stage",
                    .description = "CRM Stage",
                    .fields = {required(char_field("name")), int_field("sequence"), bool_field("is_won"),
                               odoo.major_version() >= 19 ? many2many("team_ids", "crm.team")
                                                          : many2one("team_id", "crm.team")},
                    .order = "sequence, id"});
    odoo.add_model(
        {.name = "crm.team", .description = "Sales Team", .fields = {required(char_field("name"))}});
    odoo.add_model({.name = "crm.lost.reason",
                    .description = "Opp. Lost Reason",
                    .fields = {required(char_field("name"))}});
    // The model is kept in a variable because won_status and its compute function are added to it
    // only for some versions and editions.
    Model lead{
        .name = "crm.lead",
        .description = "Lead/Opportunity",
        .fields = {
            required(char_field("name")), with_default(bool_field("active"), true),
            many2one("partner_id", "res.partner"), monetary_field("expected_revenue"),
            many2one("stage_id", "crm.stage"), many2one("team_id", "crm.team"), float_field("probability"),
            float_field("automated_probability"), many2one("lost_reason_id", "crm.lost.reason"),
            many2one("user_id", "res.users"),
            with_default(selection_field("priority", {{"0", "Low"}, {"1", "Medium"}, {"2", "High"}}), "0"),
            date_field("date_deadline")}};
    // Community has it only from 19; Enterprise adds it before. As Odoo computes it: archived at
    // 0 % is lost, 100 % is won.
    if (odoo.major_version() >= 19 || odoo.enterprise()) {
        // The field and the function that fills it are added together, so a server without
        // won_status does not compute it either.
        lead.fields.push_back(
            selection_field("won_status", {{"won", "Won"}, {"lost", "Lost"}, {"pending", "Pending"}}));
        // Derives won_status from the row's own values. Active at 100 is "won" and archived at 0
        // is "lost"; active at 0 and archived at 100 are both "pending". The comparison is exact,
        // so 99.9 is still "pending". A missing `active` counts as true, and a probability that is
        // not a number counts as 0.
        lead.compute = [](Json& row) {
            const bool active = row.value("active", Json(true)) != false;
            const Json p = row.value("probability", Json(0.0));
            const double probability = p.is_number() ? p.get<double>() : 0.0;
            row["won_status"] = !active && probability == 0.0    ? "lost"
                                : active && probability == 100.0 ? "won"
                                                                 : "pending";
        };
    }
    // `lead` is moved from here, so every change to its fields or compute function has to come
    // before this line.
    odoo.add_model(std::move(lead));
    odoo.on_method("crm.lead", "action_set_won", [](MethodCall& call) -> Rpc<Json> {
        // Looked up once before the loop, so all the leads of the call go to the same won stage,
        // the first one the search returns.
        auto won = call.store.search("crm.stage", Json::array({Json::array({"is_won", "=", true})}));
        if (!won) return std::unexpected(won.error());
        // Setting `active` brings an archived lead back, without which a probability of 100 would
        // still compute as "pending".
        Json values{{"probability", 100.0}, {"active", true}};
        // With no won stage on the server, the lead is still won by its probability and keeps the
        // stage it had.
        if (!won->empty()) values["stage_id"] = won->front();
        for (Id id : call.ids()) {
            if (!call.store.exists("crm.lead", id))
                return std::unexpected(RpcError::missing_error("crm.lead", {id}, call.uid));
            auto w = call.store.write("crm.lead", {id}, values, call.uid, call.now);
            if (!w) return std::unexpected(w.error());
        }
        return Json(true);
    });
    odoo.on_method("crm.lead", "action_set_lost", [](MethodCall& call) -> Rpc<Json> {
        // These two values together are what makes won_status compute as "lost". The stage is not
        // touched, so a lost lead still shows where it stood.
        Json values{{"active", false}, {"probability", 0.0}};
        // The reason is written only when the caller passes it; otherwise a reason already on the
        // lead stays.
        if (call.kwargs.contains("lost_reason_id")) values["lost_reason_id"] = call.kwargs["lost_reason_id"];
        for (Id id : call.ids()) {
            if (!call.store.exists("crm.lead", id))
                return std::unexpected(RpcError::missing_error("crm.lead", {id}, call.uid));
            auto w = call.store.write("crm.lead", {id}, values, call.uid, call.now);
            if (!w) return std::unexpected(w.error());
        }
        return Json(nullptr);  // what action_archive returns: None
    });
}

void install_manufacturing(FakeOdoo& odoo) {
    // Orders start in "confirmed", the one state action_start moves on. The method is registered
    // from 18, so a 17 server has the model without it.
    odoo.add_model(
        {.name = "mrp.production",
         .description = "Production Order",
         .fields = {required(char_field("name")), char_field("origin"),
                    with_default(selection_field("priority", {{"0", "Normal"}, {"1", "Urgent"}}), "0"),
                    datetime_field("date_deadline"), datetime_field("date_start"),
                    with_default(selection_field("state", {{"draft", "Draft"},
                                                           {"confirmed", "Confirmed"},
                                                           {"progress", "In Progress"},
                                                           {"to_close", "To Close"},
                                                           {"done", "Done"},
                                                           {"cancel", "Cancelled"}}),
                                 "confirmed")}});
    // A record method of one record (ensure_one) that returns None.
    if (odoo.major_version() >= 18)
        odoo.on_method("mrp.production", "action_start", [](MethodCall& call) -> Rpc<Json> {
            // Two ids such as 4 and 7 fail with "Expected singleton: mrp.production(4, 7)", and an
            // empty list fails with empty brackets. The check comes before the store is touched,
            // so no order is changed.
            const auto ids = call.ids();
            if (ids.size() != 1)
                return std::unexpected(RpcError::value_error(
                    fmt::format("Expected singleton: mrp.production({})", fmt::join(ids, ", "))));
            // A move_state handler is built and run at once on the same call, which gives the
            // usual rules: a missing order is an error, and one not in "confirmed" is left as it
            // is with a null answer.
            return move_state("mrp.production", "state", {"confirmed"}, to("progress"), nullptr)(call);
        });
}

}  // namespace qv::fake
