/*
 * Turns a static table of descriptors into sources for approvals, commercial documents and
 * operations in Odoo. Each descriptor names a model, the fields to read, the field that plays each
 * role, the actions offered and two functions that build the scope and open domains.
 * BusinessSource interprets that data: its domain methods and read_fields shape the query, and
 * parse_row turns each returned row into a SourceItem with its metadata. A source built in follow
 * mode reads the same descriptor differently: amounts are dropped, the due field may change and
 * decisions are removed. A new document type is therefore mostly a new table entry, as long as its
 * field lists, states and domains agree.
 */
#include "core/odoo/business.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/odoo/text.h"

// The table below names only the fields a descriptor has; the rest stay empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qv {

namespace {

using A = ActionKind;
using F = FieldType;
using SV = std::string_view;

// ---- actions ----
constexpr A ACT_DECIDE[] = {A::approve, A::refuse, A::note, A::open};
// Goes with the descriptors whose approval spec has no refuse_method, so the missing refuse here
// matches canRefuse being false in the approval data.
constexpr A ACT_APPROVE[] = {A::approve, A::note, A::open};
// Used where there is neither an approve method nor a snooze field: signatures, receivables and
// vendor bills.
constexpr A ACT_NOTE_OPEN[] = {A::note, A::open};
// Snooze appears only in lists whose descriptor also sets snooze_field; for opportunities that is
// date_deadline. Adding snooze to another list calls for such a field too.
constexpr A ACT_OPPORTUNITY[] = {A::won,   A::lost,   A::snooze, A::priority,
                                 A::stage, A::assign, A::note,   A::open};
constexpr A ACT_QUOTATION[] = {A::snooze, A::note, A::open};
constexpr A ACT_PURCHASE[] = {A::snooze, A::priority, A::note, A::open};
// The start entry is provisional: parse_row removes it again for Odoo series 17 and below.
constexpr A ACT_MANUFACTURING[] = {A::start, A::note, A::open};
constexpr A ACT_MAINTENANCE[] = {A::stage, A::snooze, A::note, A::open};

// ---- fields ----
constexpr SV F_APPROVAL_REQUEST[] = {
    "id",        "name",           "category_id",    "request_owner_id", "amount",    "partner_id",
    "reference", "date_confirmed", "request_status", "create_date",      "write_date"};
// These lists are what a query asks for. A field that a descriptor names for parse_row but that is
// in neither its base nor its optional list would not arrive with the row, and the value would
// stay unset.
constexpr SV F_LEAVE[] = {"id",    "employee_id", "request_date_from", "request_date_to", "number_of_days",
                          "state", "create_date", "write_date"};
constexpr SV F_ALLOCATION[] = {"id", "employee_id", "number_of_days", "state", "create_date", "write_date"};
constexpr SV F_EXPENSE[] = {"id",          "name",  "employee_id", "total_amount_currency",
                            "currency_id", "state", "create_date", "write_date"};
constexpr SV F_EXPENSE_SHEET[] = {"id",          "name",  "employee_id", "total_amount",
                                  "currency_id", "state", "create_date", "write_date"};
constexpr SV F_PURCHASE_APPROVAL[] = {"id",          "name",  "partner_id",  "user_id",   "amount_total",
                                      "currency_id", "state", "create_date", "write_date"};
constexpr SV F_SIGN[] = {"id", "reference", "create_uid", "validity", "state", "create_date", "write_date"};
// Holds both possible due fields, my_activity_date_deadline and its fallback date_deadline.
// activity_ids is read only to see whether it is empty.
constexpr SV F_OPPORTUNITY[] = {
    "id",           "name",        "partner_id", "expected_revenue", "company_currency",
    "probability",  "stage_id",    "priority",   "date_deadline",    "my_activity_date_deadline",
    "activity_ids", "create_date", "write_date"};
constexpr SV F_QUOTATION[] = {"id",           "name",        "partner_id",
                              "amount_total", "currency_id", "validity_date",
                              "state",        "create_date", "write_date"};
// The responsible user is not listed because the normal scope already fixes it to the current
// user; read_fields adds user_id in follow mode, where it varies by row.
constexpr SV F_PURCHASE[] = {"id",           "name",        "partner_id", "partner_ref",
                             "amount_total", "currency_id", "date_order", "priority",
                             "state",        "create_date", "write_date"};
// The state is not read, since open_receivable admits posted invoices alone; what varies is
// payment_state, which feeds the status map.
constexpr SV F_RECEIVABLE[] = {"id",
                               "name",
                               "partner_id",
                               "amount_residual",
                               "currency_id",
                               "invoice_date_due",
                               "payment_state",
                               "create_date",
                               "write_date"};
constexpr SV F_MANUFACTURING[] = {"id",       "name",          "product_id", "origin",      "state",
                                  "priority", "date_deadline", "date_start", "create_date", "write_date"};
constexpr SV F_MAINTENANCE[] = {"id",
                                "name",
                                "equipment_id",
                                "stage_id",
                                "priority",
                                "maintenance_type",
                                "schedule_date",
                                "request_date",
                                "create_date",
                                "write_date"};
// Both dates are needed: invoice_date stands in when invoice_date_due is empty.
constexpr SV F_VENDOR_BILL[] = {"id",
                                "name",
                                "ref",
                                "partner_id",
                                "amount_residual",
                                "currency_id",
                                "invoice_date_due",
                                "invoice_date",
                                "state",
                                "create_date",
                                "write_date"};

// Kept apart from the base list so that it can be checked against the fields the model has; Odoo
// rejects a whole read that names an unknown field. Without it the item just gets no stalled mark.
constexpr SV OPT_OPPORTUNITY[] = {"is_rotting"};
// Optional for the same reason; when it is absent, missing_material is not set.
constexpr SV OPT_MANUFACTURING[] = {"components_availability_state"};

// Order is precedence in title_of: the request's own name first, its category when there is no
// usable name.
constexpr SV T_APPROVAL_REQUEST[] = {"name", "category_id"};
// A many2one, so the title comes from the employee's display name and not from a text field.
constexpr SV T_EMPLOYEE[] = {"employee_id"};
constexpr SV T_NAME[] = {"name"};
constexpr SV T_REFERENCE[] = {"reference"};
// An unnumbered bill, whose name is "/", is titled by the vendor's reference, or by the vendor
// when there is no reference either.
constexpr SV T_VENDOR_BILL[] = {"name", "ref", "partner_id"};

// ---- approval states ----
constexpr SV S_PENDING[] = {"pending"};
constexpr SV S_APPROVED[] = {"approved"};
constexpr SV S_REFUSED[] = {"refused"};
// validate1 is also in the approved list below: after the first of two approvals the request is
// approved by one person and still waits for another. The two lists are not disjoint, so the order
// in which they are tested matters.
constexpr SV S_LEAVE_PENDING[] = {"confirm", "validate1"};
constexpr SV S_LEAVE_APPROVED[] = {"validate1", "validate"};
constexpr SV S_REFUSE[] = {"refuse"};
constexpr SV S_SUBMITTED[] = {"submitted"};
// The later accounting states count as approved too; an expense that has moved on to posted or
// paid has not lost its approval.
constexpr SV S_EXPENSE_APPROVED[] = {"approved", "posted", "in_payment", "paid"};
// Sheets use their own state names: "submit" here against "submitted" for single expenses. Mixing
// them up would match nothing and raise no error.
constexpr SV S_SHEET_SUBMITTED[] = {"submit"};
constexpr SV S_SHEET_APPROVED[] = {"approve", "post", "done"};
constexpr SV S_SHEET_REFUSED[] = {"cancel"};
constexpr SV S_TO_APPROVE[] = {"to approve"};
// Odoo locks an approved order at once ("done") when the company locks confirmed orders.
constexpr SV S_PURCHASE[] = {"purchase", "done"};
constexpr SV S_CANCEL[] = {"cancel"};

// Shared by leaves and allocations, whose models use the same states and method names. Returning
// it by value is fine because its lists refer to the constants above, which last for the whole
// program.
constexpr ApprovalSpec leave_approval() {
    return {.status_field = "state",
            .pending = S_LEAVE_PENDING,
            .approved = S_LEAVE_APPROVED,
            .refused = S_REFUSE,
            .approve_method = "action_approve",
            .refuse_method = "action_refuse"};
}

// ---- document statuses ----
constexpr SV IO_SIGN[] = {"sign"};
// Names of the steps left to do in Odoo. They are copied into inOdoo, either from the matched
// status or from the descriptor's default.
constexpr SV IO_CREATE_QUOTATION[] = {"create_quotation"};
constexpr SV IO_SEND_CONFIRM[] = {"send", "confirm"};
constexpr SV IO_CONFIRM[] = {"confirm"};
constexpr SV IO_REGISTER_PAYMENT[] = {"register_payment"};
constexpr SV IO_PRODUCE[] = {"produce"};
constexpr SV IO_POST[] = {"post"};
constexpr SV IO_PAY[] = {"pay"};

// Each entry reads: Odoo's value, the label given to the item, the steps left in Odoo. A signature
// request in state "sent" is thus shown as "to_sign" with the step "sign".
constexpr StatusEntry ST_SIGN[] = {{"sent", "to_sign", IO_SIGN}};
// Serves quotations and purchase orders alike. A draft can still be sent or confirmed; once sent,
// only confirming is left.
constexpr StatusEntry ST_ORDER[] = {{"draft", "draft", IO_SEND_CONFIRM}, {"sent", "sent", IO_CONFIRM}};
// Covers the same payment states that open_receivable lets through, so a row from that query finds
// an entry here. Extend both together.
constexpr StatusEntry ST_RECEIVABLE[] = {{"not_paid", "not_paid", IO_REGISTER_PAYMENT},
                                         {"partial", "partial", IO_REGISTER_PAYMENT}};
// Follows the states in open_manufacturing. Odoo's "progress" becomes "in_progress"; the other two
// labels are unchanged.
constexpr StatusEntry ST_MANUFACTURING[] = {{"confirmed", "confirmed", IO_PRODUCE},
                                            {"progress", "in_progress", IO_PRODUCE},
                                            {"to_close", "to_close", IO_PRODUCE}};
// Keyed by maintenance_type and not by a state, because a request's progress is shown by its
// stage. The empty step lists are deliberate answers: a match with no steps gives no steps.
constexpr StatusEntry ST_MAINTENANCE[] = {{"corrective", "corrective", {}}, {"preventive", "preventive", {}}};
// A draft bill still has to be posted and a posted one paid. The posted label relies on
// open_vendor_bill leaving out posted bills that are already paid.
constexpr StatusEntry ST_VENDOR_BILL[] = {{"draft", "to_validate", IO_POST}, {"posted", "to_pay", IO_PAY}};

// ---- priorities and flags ----
constexpr PriorityEntry P_OPPORTUNITY[] = {{"0", 1}, {"1", 1}, {"2", 2}, {"3", 3}};
// Two-level priorities skip the middle: "0" becomes 1 and "1" becomes 3, so a starred order ranks
// with the highest opportunity.
constexpr PriorityEntry P_LOW_HIGH[] = {{"0", 1}, {"1", 3}};
// The lowest two levels both become 0, below the default of 1 that parse_row gives a value it does
// not find in the map.
constexpr PriorityEntry P_MAINTENANCE[] = {{"0", 0}, {"1", 0}, {"2", 1}, {"3", 3}};
constexpr SV MISSING_MATERIAL[] = {"late", "unavailable"};

// Marks a moment in the past and not a deadline: parse_row stores it as waiting_since in the
// metadata and leaves the item's due date unset.
constexpr DueSpec waiting_since(SV field) {
    return {.field = field, .type = F::datetime, .waiting_since = true};
}

// ---- domain builders ----

// ("<field>", "any", [[k, "=", v], ...]) with the sub-domain as Odoo takes it.
Json any_of(std::initializer_list<Json> terms) {
    // Gives, for user 7, [["user_id","=",7],["status","=","pending"]]. Terms side by side are
    // joined by AND, and under "any" one and the same related record has to meet them all.
    return Json(terms);
}

Json in_list(std::initializer_list<SV> values) {
    // Starts as an array so that an empty list is sent as [] and not as null, which is what a
    // default Json holds.
    Json out = Json::array();
    for (SV v : values) out.push_back(json_str(v));
    return out;
}

// Both conditions sit inside one "any" so that they apply to the same approver line. Two separate
// dotted terms could be met by different lines, and a request the user has already decided would
// still match because a colleague's line is pending.
Domain scope_approval_request(const ScopeContext& s) {
    Domain d;
    push_term(d, "approver_ids", "any",
              any_of({Json::array({"user_id", "=", s.uid}), Json::array({"status", "=", "pending"})}));
    return d;
}

// Must stay a single term: the expense scopes place it as the second operand of an "|". Leaves and
// allocations use it alone, so there an active activity assigned to the user is what makes a
// request theirs.
Domain scope_my_activity(const ScopeContext& s) {
    Domain d;
    push_term(d, "activity_ids", "any",
              any_of({Json::array({"user_id", "=", s.uid}), Json::array({"active", "=", true})}));
    return d;
}

// Domains are in prefix form and "|" takes the next two operands: the user is the expense's
// manager, or has an active activity on it. A second term from scope_my_activity would fall
// outside the OR and be required of every expense.
Domain scope_expense(const ScopeContext& s) {
    Domain d{DomainTerm{std::string("|")}};
    push_term_int(d, "manager_id", "=", s.uid);
    extend_domain(d, scope_my_activity(s));
    return d;
}

// Up to 18 the approver is the report's (the sheet's) manager.
Domain scope_expense_sheet(const ScopeContext& s) {
    // Same shape as scope_expense, with user_id in the place of manager_id.
    Domain d{DomainTerm{std::string("|")}};
    push_term_int(d, "user_id", "=", s.uid);
    extend_domain(d, scope_my_activity(s));
    return d;
}

// No term names the user, so each order waiting for approval is in scope; the tie to the person is
// the descriptor's required_group, the purchase managers.
Domain scope_purchase_approval(const ScopeContext&) {
    Domain d;
    push_term_str(d, "state", "=", "to approve");
    return d;
}

// Signers are partners and not users, hence partner_id from the scope. The inner state belongs to
// the signer's own item, so a request this person has signed drops out even while others still
// have to sign.
Domain scope_sign(const ScopeContext& s) {
    Domain d;
    push_term(d, "request_item_ids", "any",
              any_of({Json::array({"partner_id", "=", s.partner_id}), Json::array({"state", "=", "sent"})}));
    return d;
}

// crm.lead holds plain leads as well, so the type has to be fixed. The follow spec repeats this
// term because follow_domain does not go through here.
Domain scope_opportunity(const ScopeContext& s) {
    Domain d;
    push_term_int(d, "user_id", "=", s.uid);
    push_term_str(d, "type", "=", "opportunity");
    return d;
}

// Shared by quotations, purchases, manufacturing orders and maintenance requests, which all keep
// their responsible person in user_id.
Domain scope_user(const ScopeContext& s) {
    Domain d;
    push_term_int(d, "user_id", "=", s.uid);
    return d;
}

// Invoices keep their salesperson in invoice_user_id, the same field their follow spec uses.
Domain scope_invoice_user(const ScopeContext& s) {
    Domain d;
    push_term_int(d, "invoice_user_id", "=", s.uid);
    return d;
}

// Takes bills and vendor refunds without regard to the user; required_group limits this source to
// invoicing staff. open_vendor_bill then narrows the refunds to drafts.
Domain scope_vendor_bill(const ScopeContext&) {
    Domain d;
    push_term(d, "move_type", "in", in_list({"in_invoice", "in_refund"}));
    return d;
}

// Looks at the request as a whole, while the scope looks at the user's own approver line; with
// both, a request already settled by others is not listed.
Domain open_approval_request(const Clock&) {
    Domain d;
    push_term_str(d, "request_status", "=", "pending");
    return d;
}

// Must name the same states as S_LEAVE_PENDING, or requests would be fetched that do not count as
// pending, or the reverse.
Domain open_leave(const Clock&) {
    Domain d;
    push_term(d, "state", "in", in_list({"confirm", "validate1"}));
    return d;
}

Domain open_expense(const Clock&) {
    Domain d;
    push_term_str(d, "state", "=", "submitted");
    return d;
}

Domain open_expense_sheet(const Clock&) {
    Domain d;
    push_term_str(d, "state", "=", "submit");
    return d;
}

Domain open_purchase_approval(const Clock&) {
    Domain d;
    push_term_str(d, "state", "=", "to approve");
    return d;
}

Domain open_sign(const Clock&) {
    Domain d;
    push_term_str(d, "state", "=", "sent");
    return d;
}

// The clock is ignored; the parameter is there so that the function fits the descriptor's open
// slot.
Domain open_opportunity(const Clock&) {
    Domain d;
    push_term_str(d, "won_status", "=", "pending");
    return d;
}

}  // namespace

Domain open_opportunity_domain(const FieldSet* fields) {
    // A null field set means the model's fields are not known, and won_status is then assumed to
    // exist. The clock passed on has no effect on the result.
    if (!fields || field_set_contains(*fields, "won_status")) return open_opportunity(system_clock());
    // Without won_status (Community before 19): won is 100 %, lost is archived, which the
    // search leaves out by itself.
    Domain d;
    // Strictly below: an opportunity at 99.9 is still open, one at exactly 100 is taken as won.
    push_term(d, "probability", "<", Json(100));
    return d;
}

namespace {

// Keeps quotations for a while after they lapse, so they can still be chased: one that expired 30
// days ago is listed, one that expired 31 days ago is not. The day is counted in UTC.
Domain open_quotation(const Clock& clock) {
    Domain d;
    push_term(d, "state", "in", in_list({"draft", "sent"}));
    // Covers only the two validity terms that follow, so the state condition stays required. The
    // first of them keeps quotations without a validity date, which a date comparison alone would
    // leave out.
    d.emplace_back(std::string("|"));
    push_term_bool(d, "validity_date", "=", false);
    push_term_text(d, "validity_date", ">=", utc_date_minus_days(clock, 30));
    return d;
}

// Leaves out "to approve", which belongs to the purchase_approval descriptor on the same model, so
// an order is not open in both sources at once.
Domain open_purchase(const Clock&) {
    Domain d;
    push_term(d, "state", "in", in_list({"draft", "sent"}));
    return d;
}

Domain open_receivable(const Clock& clock) {
    Domain d;
    push_term_str(d, "move_type", "=", "out_invoice");
    push_term_str(d, "state", "=", "posted");
    push_term(d, "payment_state", "in", in_list({"not_paid", "partial"}));
    // Zero days back is today in UTC, and the comparison is strict: an invoice due today is not
    // yet overdue, one due yesterday is.
    push_term_text(d, "invoice_date_due", "<", utc_date_minus_days(clock, 0));
    return d;
}

// Leaves out drafts as well as finished and cancelled orders; only released work is listed.
Domain open_manufacturing(const Clock&) {
    Domain d;
    push_term(d, "state", "in", in_list({"confirmed", "progress", "to_close"}));
    return d;
}

// Maintenance requests have their own archive flag, so Odoo does not hide archived ones by itself
// as it does for models with an active field. The dotted path reads the done mark of the request's
// stage.
Domain open_maintenance(const Clock&) {
    Domain d;
    push_term_bool(d, "archive", "=", false);
    push_term_bool(d, "stage_id.done", "=", false);
    return d;
}

Domain open_vendor_bill(const Clock&) {
    Domain d{DomainTerm{std::string("|")}};
    push_term_str(d, "state", "=", "draft");
    // Each "&" joins two operands, so three conditions need two of them. The whole reads: draft,
    // or (posted and in_invoice and not fully paid). With a single "&" the payment term would
    // leave the OR and be required of drafts too.
    d.emplace_back(std::string("&"));
    d.emplace_back(std::string("&"));
    push_term_str(d, "state", "=", "posted");
    push_term_str(d, "move_type", "=", "in_invoice");
    push_term(d, "payment_state", "in", in_list({"not_paid", "partial"}));
    return d;
}

// The array size must equal the number of entries: more would not compile, and fewer would leave
// blank descriptors with an empty key and no functions at the end. Two models appear twice,
// purchase.order and account.move, each time under different families, and source_key_for relies
// on that to tell them apart. Designated initializers must follow the order in which
// BusinessDescriptor declares its members.
const std::array<BusinessDescriptor, 14> DESCRIPTORS = {{
    {
        .key = "approval_request",
        .family = Kind::approval,
        .model = "approval.request",
        .icon = "seal",
        .app = "approvals",
        .base_fields = F_APPROVAL_REQUEST,
        .title_fields = T_APPROVAL_REQUEST,
        .subtitle_field = "category_id",
        .ref_field = "reference",
        .customer_field = "partner_id",
        .due_spec = waiting_since("date_confirmed"),
        .approval_spec = ApprovalSpec{.status_field = "user_status",
                                      .pending = S_PENDING,
                                      .approved = S_APPROVED,
                                      .refused = S_REFUSED,
                                      .approve_method = "action_approve",
                                      .refuse_method = "action_refuse"},
        .requester_field = "request_owner_id",
        .amount_field = "amount",
        .actions = ACT_DECIDE,
        .scope = scope_approval_request,
        .open = open_approval_request,
    },
    {
        .key = "leave",
        .family = Kind::approval,
        .model = "hr.leave",
        .icon = "away",
        .app = "hr_holidays",
        .base_fields = F_LEAVE,
        .title_fields = T_EMPLOYEE,
        .due_spec = {.field = "request_date_from", .type = F::date},
        .approval_spec = leave_approval(),
        .requester_field = "employee_id",
        .days_field = "number_of_days",
        .date_from_field = "request_date_from",
        .date_to_field = "request_date_to",
        .actions = ACT_DECIDE,
        .scope = scope_my_activity,
        .open = open_leave,
    },
    {
        .key = "allocation",
        .family = Kind::approval,
        .model = "hr.leave.allocation",
        .icon = "days",
        .app = "hr_holidays",
        .base_fields = F_ALLOCATION,
        .title_fields = T_EMPLOYEE,
        .due_spec = waiting_since("create_date"),
        .approval_spec = leave_approval(),
        .requester_field = "employee_id",
        .days_field = "number_of_days",
        .actions = ACT_DECIDE,
        .scope = scope_my_activity,
        .open = open_leave,
    },
    {
        .key = "expense",
        .family = Kind::approval,
        .model = "hr.expense",
        .icon = "receipt",
        .app = "hr_expense",
        // Only 19 approves single expenses; before, hr.expense has no approver.
        .required_field = "manager_id",
        .base_fields = F_EXPENSE,
        .title_fields = T_NAME,
        .due_spec = waiting_since("write_date"),
        .approval_spec = ApprovalSpec{.status_field = "state",
                                      .pending = S_SUBMITTED,
                                      .approved = S_EXPENSE_APPROVED,
                                      .refused = S_REFUSED,
                                      .approve_method = "action_approve"},
        .requester_field = "employee_id",
        .amount_field = "total_amount_currency",
        .currency_field = "currency_id",
        .actions = ACT_APPROVE,
        .scope = scope_expense,
        .open = open_expense,
    },
    {
        // Odoo 17 and 18 approve expenses as reports; refusing asks for a reason in Odoo's window.
        .key = "expense_sheet",
        .family = Kind::approval,
        .model = "hr.expense.sheet",
        .icon = "receipt",
        .app = "hr_expense",
        .base_fields = F_EXPENSE_SHEET,
        .title_fields = T_NAME,
        .due_spec = waiting_since("write_date"),
        .approval_spec = ApprovalSpec{.status_field = "state",
                                      .pending = S_SHEET_SUBMITTED,
                                      .approved = S_SHEET_APPROVED,
                                      .refused = S_SHEET_REFUSED,
                                      .approve_method = "action_approve_expense_sheets"},
        .requester_field = "employee_id",
        .amount_field = "total_amount",
        .currency_field = "currency_id",
        .actions = ACT_APPROVE,
        .scope = scope_expense_sheet,
        .open = open_expense_sheet,
    },
    {
        .key = "purchase_approval",
        .family = Kind::approval,
        .model = "purchase.order",
        .icon = "cart",
        .app = "purchase",
        .required_group = "purchase.group_purchase_manager",
        .base_fields = F_PURCHASE_APPROVAL,
        .title_fields = T_NAME,
        .subtitle_field = "partner_id",
        .customer_field = "partner_id",
        .due_spec = waiting_since("write_date"),
        .approval_spec = ApprovalSpec{.status_field = "state",
                                      .pending = S_TO_APPROVE,
                                      .approved = S_PURCHASE,
                                      .refused = S_CANCEL,
                                      .approve_method = "button_approve"},
        .requester_field = "user_id",
        .amount_field = "amount_total",
        .currency_field = "currency_id",
        .actions = ACT_APPROVE,
        .scope = scope_purchase_approval,
        .open = open_purchase_approval,
    },
    {
        .key = "sign",
        .family = Kind::approval,
        .model = "sign.request",
        .icon = "pen",
        .app = "sign",
        .base_fields = F_SIGN,
        .title_fields = T_REFERENCE,
        .due_spec = waiting_since("create_date"),
        .requester_field = "create_uid",
        .document = DocumentSpec{.status_field = "state",
                                 .status_map = ST_SIGN,
                                 .valid_until_field = "validity",
                                 .in_odoo_default = IO_SIGN},
        .actions = ACT_NOTE_OPEN,
        .scope = scope_sign,
        .open = open_sign,
    },
    {
        .key = "opportunity",
        .family = Kind::commercial,
        .model = "crm.lead",
        .icon = "target",
        .app = "crm",
        .base_fields = F_OPPORTUNITY,
        .optional_fields = OPT_OPPORTUNITY,
        .title_fields = T_NAME,
        .subtitle_field = "partner_id",
        .customer_field = "partner_id",
        .due_spec = {.field = "my_activity_date_deadline",
                     .type = F::date,
                     .fallback = DueFallback{.field = "date_deadline", .type = F::date, .soft = true}},
        .snooze_field = TypedField{"date_deadline", F::date},
        .follow_spec = {.mode = FollowMode::people,
                        .user_field = "user_id",
                        .additional_equals = std::pair<SV, SV>{"type", "opportunity"},
                        .follow_due_field = "activity_date_deadline"},
        .amount_field = "expected_revenue",
        .currency_field = "company_currency",
        .document = DocumentSpec{.probability_field = "probability",
                                 .stage_field = "stage_id",
                                 .in_odoo_default = IO_CREATE_QUOTATION},
        .priority_field = "priority",
        .priority_map = P_OPPORTUNITY,
        .stalled_field = "is_rotting",
        .no_next_step_field = "activity_ids",
        .limit = 500,
        .order = "date_deadline asc",
        .actions = ACT_OPPORTUNITY,
        .scope = scope_opportunity,
        .open = open_opportunity,
    },
    {
        .key = "quotation",
        .family = Kind::commercial,
        .model = "sale.order",
        .icon = "quote",
        .app = "sale",
        .base_fields = F_QUOTATION,
        .title_fields = T_NAME,
        .subtitle_field = "partner_id",
        .customer_field = "partner_id",
        .due_spec = {.field = "validity_date", .type = F::date},
        .snooze_field = TypedField{"validity_date", F::date},
        .follow_spec = {.mode = FollowMode::people, .user_field = "user_id"},
        .amount_field = "amount_total",
        .currency_field = "currency_id",
        .document =
            DocumentSpec{.status_field = "state", .status_map = ST_ORDER, .in_odoo_default = IO_CONFIRM},
        .limit = 500,
        .order = "validity_date asc",
        .actions = ACT_QUOTATION,
        .scope = scope_user,
        .open = open_quotation,
    },
    {
        .key = "purchase",
        .family = Kind::commercial,
        .model = "purchase.order",
        .icon = "cart",
        .app = "purchase",
        .base_fields = F_PURCHASE,
        .title_fields = T_NAME,
        .subtitle_field = "partner_id",
        .ref_field = "partner_ref",
        .customer_field = "partner_id",
        .due_spec = {.field = "date_order", .type = F::datetime},
        .snooze_field = TypedField{"date_order", F::datetime},
        .follow_spec = {.mode = FollowMode::people, .user_field = "user_id"},
        .amount_field = "amount_total",
        .currency_field = "currency_id",
        .document =
            DocumentSpec{.status_field = "state", .status_map = ST_ORDER, .in_odoo_default = IO_CONFIRM},
        .priority_field = "priority",
        .priority_map = P_LOW_HIGH,
        .limit = 500,
        .order = "date_order asc",
        .actions = ACT_PURCHASE,
        .scope = scope_user,
        .open = open_purchase,
    },
    {
        .key = "receivable",
        .family = Kind::commercial,
        .model = "account.move",
        .icon = "invoice",
        .app = "account",
        .base_fields = F_RECEIVABLE,
        .title_fields = T_NAME,
        .subtitle_field = "partner_id",
        .customer_field = "partner_id",
        .due_spec = {.field = "invoice_date_due", .type = F::date},
        .follow_spec = {.mode = FollowMode::people, .user_field = "invoice_user_id"},
        .amount_field = "amount_residual",
        .currency_field = "currency_id",
        .document = DocumentSpec{.status_field = "payment_state",
                                 .status_map = ST_RECEIVABLE,
                                 .in_odoo_default = IO_REGISTER_PAYMENT},
        .limit = 500,
        .order = "invoice_date_due asc",
        .actions = ACT_NOTE_OPEN,
        .scope = scope_invoice_user,
        .open = open_receivable,
    },
    {
        .key = "manufacturing",
        .family = Kind::operations,
        .model = "mrp.production",
        .icon = "factory",
        .app = "mrp",
        .base_fields = F_MANUFACTURING,
        .optional_fields = OPT_MANUFACTURING,
        .title_fields = T_NAME,
        .subtitle_field = "product_id",
        .ref_field = "origin",
        .due_spec = {.field = "date_deadline",
                     .type = F::datetime,
                     .fallback = DueFallback{.field = "date_start", .type = F::datetime, .soft = false}},
        .follow_spec = {.mode = FollowMode::people_or_unassigned, .user_field = "user_id"},
        .document = DocumentSpec{.status_field = "state",
                                 .status_map = ST_MANUFACTURING,
                                 .in_odoo_default = IO_PRODUCE},
        .priority_field = "priority",
        .priority_map = P_LOW_HIGH,
        .missing_material = MissingMaterial{"components_availability_state", MISSING_MATERIAL},
        .limit = 500,
        .order = "date_start asc",
        .actions = ACT_MANUFACTURING,
        .scope = scope_user,
        .open = open_manufacturing,
    },
    {
        .key = "maintenance",
        .family = Kind::operations,
        .model = "maintenance.request",
        .icon = "tools",
        .app = "maintenance",
        .base_fields = F_MAINTENANCE,
        .title_fields = T_NAME,
        .subtitle_field = "equipment_id",
        .due_spec = {.field = "schedule_date",
                     .type = F::datetime,
                     .fallback = DueFallback{.field = "request_date", .type = F::date, .soft = false}},
        .snooze_field = TypedField{"schedule_date", F::datetime},
        .follow_spec = {.mode = FollowMode::people_or_unassigned, .user_field = "user_id"},
        .document = DocumentSpec{.stage_field = "stage_id",
                                 .status_field = "maintenance_type",
                                 .status_map = ST_MAINTENANCE},
        .priority_field = "priority",
        .priority_map = P_MAINTENANCE,
        .limit = 500,
        .order = "schedule_date asc",
        .actions = ACT_MAINTENANCE,
        .scope = scope_user,
        .open = open_maintenance,
    },
    {
        .key = "vendor_bill",
        .family = Kind::operations,
        .model = "account.move",
        .icon = "invoice",
        .app = "account",
        .required_group = "account.group_account_invoice",
        .optional = true,
        .base_fields = F_VENDOR_BILL,
        .title_fields = T_VENDOR_BILL,
        .subtitle_field = "partner_id",
        .ref_field = "ref",
        .customer_field = "partner_id",
        .due_spec = {.field = "invoice_date_due",
                     .type = F::date,
                     .fallback = DueFallback{.field = "invoice_date", .type = F::date, .soft = false}},
        .amount_field = "amount_residual",
        .currency_field = "currency_id",
        .document = DocumentSpec{.status_field = "state", .status_map = ST_VENDOR_BILL},
        .limit = 500,
        .order = "invoice_date_due asc",
        .actions = ACT_NOTE_OPEN,
        .scope = scope_vendor_bill,
        .open = open_vendor_bill,
    },
}};

}  // namespace

// The span refers to static storage, so it and pointers to its entries stay valid while the
// program runs.
std::span<const BusinessDescriptor> business_descriptors() {
    return DESCRIPTORS;
}

const BusinessDescriptor* descriptor_by_key(std::string_view key) {
    // Iterates by reference because the address of the entry is returned; a copy would leave the
    // caller with a dangling pointer. An unknown key gives null, which the caller has to check.
    for (const auto& d : DESCRIPTORS) {
        if (d.key == key) return &d;
    }
    return nullptr;
}

// The model alone is not enough: purchase.order gives "purchase_approval" for an approval and
// "purchase" for a commercial item. If two entries shared family and model, the first in the table
// would win.
std::string_view source_key_for(Kind kind, std::string_view model) {
    for (const auto& d : DESCRIPTORS) {
        if (d.family == kind && d.model == model) return d.key;
    }
    // Kinds that have no descriptor for this model go by their own kind name, so the result is a
    // usable key without an error path.
    return kind_name(kind);
}

namespace {

std::optional<double> row_number(const Json& row, std::string_view field) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(field);
    // Odoo sends false for many empty fields, so a field that is present but not a number counts
    // as missing and not as zero.
    if (it == row.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Odoo sends a set many2one as [id, name] and an empty one as false. A record with an id but no
// name also gives nullopt, so callers do not show blank text.
std::optional<std::string> many2one_name(const Json& row, std::optional<std::string_view> field) {
    if (!field) return std::nullopt;
    auto m = row_many2one(row, *field);
    if (!m || m->name.empty()) return std::nullopt;
    return std::move(m->name);
}

// Lets callers pass a descriptor's optional field straight on; a role the descriptor does not fill
// gives the same answer as a row without the value.
std::optional<std::string> text_of(const Json& row, std::optional<std::string_view> field) {
    return field ? row_str(row, *field) : std::nullopt;
}

std::optional<std::chrono::year_month_day> parse_typed(const Json& row, std::string_view field,
                                                       FieldType type, const TimeZone& zone) {
    auto text = row_str(row, field);
    if (!text) return std::nullopt;
    // A plain date is taken as it stands, while Odoo sends datetimes in UTC, so the zone can shift
    // the day: 23:30 UTC is already the next day two hours to the east. The time of day is
    // dropped.
    return type == FieldType::date ? parse_odoo_date(*text) : parse_odoo_datetime_local(*text, zone);
}

// When the request started waiting, for the descriptors whose due is a waiting-since.
std::optional<std::string> waiting_since_of(const BusinessDescriptor& d, const Json& row,
                                            const TimeZone& zone) {
    // Without this check an ordinary deadline, such as a quotation's validity date, would be
    // reported as the start of a wait.
    if (!d.due_spec.waiting_since) return std::nullopt;
    return row_local_datetime(row, d.due_spec.field, zone);
}

std::string title_of(const BusinessDescriptor& d, const Json& row, std::int64_t id) {
    for (auto field : d.title_fields) {
        // "/" is what Odoo puts in the name of a document that has no number yet, so it is passed
        // over. A bill named "/" with reference "F-12" is titled "F-12".
        if (auto text = row_str(row, field); text && *text != "/") return *text;
        if (auto name = many2one_name(row, field)) return *name;
    }
    // Makes sure that a title exists even when no title field gives one: record 42 becomes "#42".
    return fmt::format("#{}", id);
}

DatosDocumento datos_documento_from_row(const BusinessDescriptor& d, const DocumentSpec& spec,
                                        const Json& row, const TimeZone& zone) {
    DatosDocumento b;
    if (d.amount_field) b.amount = row_number(row, *d.amount_field);
    b.currency = many2one_name(row, d.currency_field);
    if (spec.probability_field) b.probability = row_number(row, *spec.probability_field);
    b.stage = many2one_name(row, spec.stage_field);
    // Points into the descriptor's own map. Staying null also records that the state is unknown or
    // that the descriptor has no status field, which decides the steps below.
    const StatusEntry* matched = nullptr;
    if (auto status = text_of(row, spec.status_field)) {
        for (const auto& entry : spec.status_map) {
            if (entry.value == *status) {
                matched = &entry;
                break;
            }
        }
    }
    if (matched) b.status = std::string(matched->label);
    b.validUntil = text_of(row, spec.valid_until_field);
    // A matched entry decides alone, even with an empty list; the default applies only without a
    // match. A manufacturing order in "progress" gets "produce", a corrective maintenance request
    // gets nothing, and an opportunity, which has no status field, gets "create_quotation".
    for (auto name : matched ? matched->in_odoo : spec.in_odoo_default) b.inOdoo.emplace_back(name);
    b.waitingSince = waiting_since_of(d, row, zone);
    return b;
}

}  // namespace

DatosAprobacion datos_aprobacion_from_row(const BusinessDescriptor& d, const Json& row,
                                          const TimeZone& zone) {
    DatosAprobacion b;
    b.requester = many2one_name(row, d.requester_field);
    if (d.amount_field) {
        // Zero is treated as no amount and left unset, unlike in the document data, where a zero
        // is kept. Negative amounts pass.
        if (auto amount = row_number(row, *d.amount_field); amount && *amount != 0.0) b.amount = amount;
    }
    b.currency = many2one_name(row, d.currency_field);
    if (d.days_field) {
        // Stricter than the amount: zero and negative day counts are both left out.
        if (auto days = row_number(row, *d.days_field); days && *days > 0.0) b.days = days;
    }
    // The dates stay as the text Odoo sent; no time zone is applied to them.
    b.dateFrom = text_of(row, d.date_from_field);
    b.dateTo = text_of(row, d.date_to_field);
    b.waitingSince = waiting_since_of(d, row, zone);
    // Refusing needs a method that can be called. Expenses, expense sheets and purchase approvals
    // have an approval spec but no such method, so they report false.
    b.canRefuse = d.approval_spec && d.approval_spec->refuse_method.has_value();
    return b;
}

std::optional<Domain> BusinessSource::follow_domain(const FollowScope& scope) const {
    const FollowSpec& f = descriptor_->follow_spec;
    if (f.mode == FollowMode::no_follow || !f.user_field) return std::nullopt;
    const std::string_view u = *f.user_field;
    Domain d;
    // Asking for unassigned records has an effect only for descriptors that allow it,
    // manufacturing and maintenance; elsewhere the flag is ignored and the ids alone count. Ids 4
    // and 7 give ["|", user_id in [4,7], user_id = false].
    if (scope.sin_responsable && f.mode == FollowMode::people_or_unassigned) {
        if (!scope.ids.empty()) {
            // Added only when there are ids. Without them a single term follows, and an "|" would
            // lack its second operand.
            d.emplace_back(std::string("|"));
            push_in_ids_term(d, u, "in", scope.ids);
        }
        push_term_bool(d, u, "=", false);
    } else {
        // With nobody to follow there is no query at all, instead of one with an empty list.
        if (scope.ids.empty()) return std::nullopt;
        push_in_ids_term(d, u, "in", scope.ids);
    }
    // Comes after the complete user condition and is therefore joined to it by AND, whichever
    // branch built it.
    if (f.additional_equals) push_term_str(d, f.additional_equals->first, "=", f.additional_equals->second);
    return d;
}

Domain BusinessSource::open_domain(const FieldSet* fields) const {
    // The opportunity condition depends on whether the model has won_status, and a descriptor's
    // open function receives only a clock, so this model takes its own path.
    if (descriptor_->model == "crm.lead") return open_opportunity_domain(fields);
    return descriptor_->open(*clock_);
}

std::vector<std::string> BusinessSource::read_fields(const FieldSet* fields) const {
    const BusinessDescriptor& d = *descriptor_;
    auto out = base_and_present_fields(d.base_fields, d.optional_fields, fields);
    // Everything below applies to following colleagues; the user's own query keeps the full list.
    if (!follow_mode_ || d.follow_spec.mode == FollowMode::no_follow) return out;
    // a colleague's amounts are not shown, and the follow due field replaces a real due
    auto drop = [&](std::optional<std::string_view> field) {
        if (field) std::erase(out, *field);
    };
    drop(d.amount_field);
    drop(d.currency_field);
    // A waiting-since field is kept, because parse_row reads it in follow mode as well.
    if (d.follow_spec.follow_due_field && !d.due_spec.waiting_since) drop(d.due_spec.field);
    auto add = [&](std::optional<std::string_view> field) {
        // Skips names already in the list, so a field is not requested twice. For opportunities
        // three base fields go (both amount fields and my_activity_date_deadline) and two come in
        // (user_id and activity_date_deadline), turning 13 into 12 before any optional field.
        if (field && std::find(out.begin(), out.end(), *field) == out.end()) out.emplace_back(*field);
    };
    add(d.follow_spec.user_field);
    add(d.follow_spec.follow_due_field);
    return out;
}

std::optional<std::pair<std::uint32_t, std::string_view>> BusinessSource::order_and_limit() const {
    // Both are needed: a limit without an order would cut off an arbitrary part of the records.
    // The approval descriptors set neither and so get nullopt.
    if (!descriptor_->order || !descriptor_->limit) return std::nullopt;
    return std::pair{*descriptor_->limit, *descriptor_->order};
}

OdooResult<SourceItem> BusinessSource::parse_row(const Json& row, const RowContext& ctx) const {
    const BusinessDescriptor& d = *descriptor_;
    auto id = row_id(row);
    // The id is the one value without a substitute, since the item and its link are built from it;
    // other gaps in the row only leave values unset.
    if (!id) return std::unexpected(row_without_id(d.model, false));

    std::string title = title_of(d, row, *id);
    // A view into title, which is moved into the item further down. It and unless_title must not
    // be used after that move.
    const std::string_view trimmed_title = trim_ws(title);
    // Prevents the same text from showing twice. An approval request without a name is titled by
    // its category, which is also its subtitle field, so the subtitle is dropped; a bill titled by
    // its reference loses its ref likewise.
    auto unless_title = [&](std::optional<std::string> candidate) -> std::optional<std::string> {
        if (candidate && trim_ws(*candidate) == trimmed_title) return std::nullopt;
        return candidate;
    };
    std::optional<std::string> subtitle = text_of(row, d.subtitle_field);
    // The subtitle field may hold text or a many2one, so the record's name is tried when there is
    // no text.
    if (!subtitle) subtitle = many2one_name(row, d.subtitle_field);
    subtitle = unless_title(std::move(subtitle));
    auto ref = unless_title(text_of(row, d.ref_field));

    SourceItem item = new_item(ctx.instance, d.model, *id, d.family, std::move(title));
    item.subtitle = std::move(subtitle);
    item.ref = std::move(ref);

    // The middle value stands whenever the descriptor has no priority field or the row's value is
    // not in the map.
    item.priority = 1;
    if (d.priority_field && row.is_object()) {
        // Odoo sends selection values as strings, "0" or "1", and the maps are keyed that way; a
        // number would be ignored.
        if (auto it = row.find(*d.priority_field); it != row.end() && it->is_string()) {
            for (const auto& entry : d.priority_map) {
                if (entry.value == it->get_ref<const std::string&>()) {
                    item.priority = entry.priority;
                    break;
                }
            }
        }
    }
    // Copied because entries are removed below by Odoo version and by follow mode, while the
    // descriptor's list is shared by all its rows.
    item.actions.assign(d.actions.begin(), d.actions.end());
    // Odoo 17 has no start button on a manufacturing order: it starts with its first work order.
    if (d.model == "mrp.production" && ctx.series && *ctx.series <= 17)
        std::erase(item.actions, ActionKind::start);
    item.url = record_url(ctx, trim_base_url(ctx.base_url), d.model, *id, fmt::format("{}/{}", d.model, *id));

    if (d.due_spec.waiting_since) {
        if (auto since = waiting_since_of(d, row, ctx.zone))
            meta_set_string(item.meta, "waiting_since", *since);
    } else {
        // Only descriptors with a follow due field switch over; the others keep their normal due
        // date when following.
        const bool follow_due = follow_mode_ && d.follow_spec.follow_due_field;
        item.due = follow_due ? parse_typed(row, *d.follow_spec.follow_due_field, FieldType::date, ctx.zone)
                              : parse_typed(row, d.due_spec.field, d.due_spec.type, ctx.zone);
        bool soft = !follow_due && d.due_spec.soft;
        // An opportunity without a planned activity takes its date_deadline and is marked soft,
        // while a manufacturing order falls back to date_start as a firm date. The fallback serves
        // follow mode too, and its own soft flag replaces the one set above.
        if (!item.due && d.due_spec.fallback) {
            item.due = parse_typed(row, d.due_spec.fallback->field, d.due_spec.fallback->type, ctx.zone);
            soft = d.due_spec.fallback->soft;
        }
        // The mark is written only along with a date; an item without a due date has nothing to
        // soften.
        if (item.due && soft) meta_set_bool(item.meta, "soft_due", true);
    }
    set_row_dates(item, row, ctx.zone);

    meta_set_string(item.meta, "source", std::string(d.key));
    meta_set_string(item.meta, "icon", std::string(d.icon));
    meta_set_sole_assignee(item.meta);
    if (auto customer = many2one_name(row, d.customer_field)) {
        meta_set_string(item.meta, "customer_name", std::move(*customer));
    }
    if (d.approval_spec)
        meta_set_value(item.meta, "approval",
                       serialize_approval(datos_aprobacion_from_row(d, row, ctx.zone)));
    if (d.document) {
        meta_set_value(item.meta, "document",
                       serialize_item_detail(datos_documento_from_row(d, *d.document, row, ctx.zone)));
    }
    if (d.stalled_field && row.is_object()) {
        // Only a true boolean sets the mark, so a row from an Odoo without this field looks the
        // same as one that is not stalled.
        if (auto it = row.find(*d.stalled_field); it != row.end() && it->is_boolean() && it->get<bool>()) {
            meta_set_bool(item.meta, "stalled", true);
        }
    }
    if (d.no_next_step_field && row.is_object()) {
        // Needs an array that is present and empty. A missing field says nothing about next steps
        // and must not be read as having none.
        if (auto it = row.find(*d.no_next_step_field); it != row.end() && it->is_array() && it->empty()) {
            meta_set_bool(item.meta, "no_next_step", true);
        }
    }
    if (d.missing_material) {
        if (auto state = row_str(row, d.missing_material->field)) {
            const auto& values = d.missing_material->values;
            // Only the listed states count, "late" and "unavailable" for manufacturing; another
            // value leaves the mark unset.
            if (std::find(values.begin(), values.end(), *state) != values.end()) {
                meta_set_bool(item.meta, "missing_material", true);
            }
        }
    }

    if (follow_mode_) {
        if (d.follow_spec.mode != FollowMode::no_follow && d.follow_spec.user_field) {
            // The responsible user varies by row here, so it is taken from the row; an unassigned
            // record sets no ids.
            if (auto user = row_many2one(row, *d.follow_spec.user_field))
                meta_set_assignee_ids(item.meta, {user->id});
        }
        // Has to run after the approval and document data have been stored, since those are what
        // carry the amounts; before them it would leave the figures in.
        strip_amounts(item.meta);
        // Decisions belong to the colleague being followed, so both are removed, while notes,
        // opening and the other actions of the descriptor remain.
        std::erase(item.actions, ActionKind::approve);
        std::erase(item.actions, ActionKind::refuse);
    }
    return item;
}

// The source uses the descriptor and the clock in later calls and not just while it is built.
// Entries of the table last for the whole program, so a descriptor taken from there fits however
// long the handle is held.
SourceHandle wrap_business_descriptor(const BusinessDescriptor& descriptor, bool follow_mode,
                                      const Clock& clock) {
    return std::make_shared<BusinessSource>(descriptor, follow_mode, clock);
}

}  // namespace qv
