#include "core/odoo/business.h"

#include <array>

// The table below names only the fields a descriptor has; the rest stay empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qv {

namespace {

using A = ActionKind;
using F = FieldType;
using SV = std::string_view;

// ---- actions ----
constexpr A ACT_DECIDE[] = {A::approve, A::refuse, A::note, A::open};
constexpr A ACT_APPROVE[] = {A::approve, A::note, A::open};
constexpr A ACT_NOTE_OPEN[] = {A::note, A::open};
constexpr A ACT_OPPORTUNITY[] = {A::won,   A::lost,   A::snooze, A::priority,
                                 A::stage, A::assign, A::note,   A::open};
constexpr A ACT_QUOTATION[] = {A::snooze, A::note, A::open};
constexpr A ACT_PURCHASE[] = {A::snooze, A::priority, A::note, A::open};
constexpr A ACT_MANUFACTURING[] = {A::start, A::note, A::open};
constexpr A ACT_MAINTENANCE[] = {A::stage, A::snooze, A::note, A::open};

// ---- fields ----
constexpr SV F_APPROVAL_REQUEST[] = {
    "id",        "name",           "category_id",    "request_owner_id", "amount",    "partner_id",
    "reference", "date_confirmed", "request_status", "create_date",      "write_date"};
constexpr SV F_LEAVE[] = {"id",    "employee_id", "request_date_from", "request_date_to", "number_of_days",
                          "state", "create_date", "write_date"};
constexpr SV F_ALLOCATION[] = {"id", "employee_id", "number_of_days", "state", "create_date", "write_date"};
constexpr SV F_EXPENSE[] = {"id",          "name",  "employee_id", "total_amount_currency",
                            "currency_id", "state", "create_date", "write_date"};
constexpr SV F_PURCHASE_APPROVAL[] = {"id",          "name",  "partner_id",  "user_id",   "amount_total",
                                      "currency_id", "state", "create_date", "write_date"};
constexpr SV F_SIGN[] = {"id", "reference", "create_uid", "validity", "state", "create_date", "write_date"};
constexpr SV F_OPPORTUNITY[] = {
    "id",           "name",        "partner_id", "expected_revenue", "company_currency",
    "probability",  "stage_id",    "priority",   "date_deadline",    "my_activity_date_deadline",
    "activity_ids", "create_date", "write_date"};
constexpr SV F_QUOTATION[] = {"id",           "name",        "partner_id",
                              "amount_total", "currency_id", "validity_date",
                              "state",        "create_date", "write_date"};
constexpr SV F_PURCHASE[] = {"id",           "name",        "partner_id", "partner_ref",
                             "amount_total", "currency_id", "date_order", "priority",
                             "state",        "create_date", "write_date"};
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

constexpr SV OPT_OPPORTUNITY[] = {"is_rotting"};
constexpr SV OPT_MANUFACTURING[] = {"components_availability_state"};

constexpr SV T_APPROVAL_REQUEST[] = {"name", "category_id"};
constexpr SV T_EMPLOYEE[] = {"employee_id"};
constexpr SV T_NAME[] = {"name"};
constexpr SV T_REFERENCE[] = {"reference"};
constexpr SV T_VENDOR_BILL[] = {"name", "ref", "partner_id"};

// ---- approval states ----
constexpr SV S_PENDING[] = {"pending"};
constexpr SV S_APPROVED[] = {"approved"};
constexpr SV S_REFUSED[] = {"refused"};
constexpr SV S_LEAVE_PENDING[] = {"confirm", "validate1"};
constexpr SV S_LEAVE_APPROVED[] = {"validate1", "validate"};
constexpr SV S_REFUSE[] = {"refuse"};
constexpr SV S_SUBMITTED[] = {"submitted"};
constexpr SV S_EXPENSE_APPROVED[] = {"approved", "posted", "in_payment", "paid"};
constexpr SV S_TO_APPROVE[] = {"to approve"};
constexpr SV S_PURCHASE[] = {"purchase"};
constexpr SV S_CANCEL[] = {"cancel"};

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
constexpr SV IO_CREATE_QUOTATION[] = {"create_quotation"};
constexpr SV IO_SEND_CONFIRM[] = {"send", "confirm"};
constexpr SV IO_CONFIRM[] = {"confirm"};
constexpr SV IO_REGISTER_PAYMENT[] = {"register_payment"};
constexpr SV IO_PRODUCE[] = {"produce"};
constexpr SV IO_POST[] = {"post"};
constexpr SV IO_PAY[] = {"pay"};

constexpr StatusEntry ST_SIGN[] = {{"sent", "to_sign", IO_SIGN}};
constexpr StatusEntry ST_ORDER[] = {{"draft", "draft", IO_SEND_CONFIRM}, {"sent", "sent", IO_CONFIRM}};
constexpr StatusEntry ST_RECEIVABLE[] = {{"not_paid", "not_paid", IO_REGISTER_PAYMENT},
                                         {"partial", "partial", IO_REGISTER_PAYMENT}};
constexpr StatusEntry ST_MANUFACTURING[] = {{"confirmed", "confirmed", IO_PRODUCE},
                                            {"progress", "in_progress", IO_PRODUCE},
                                            {"to_close", "to_close", IO_PRODUCE}};
constexpr StatusEntry ST_MAINTENANCE[] = {{"corrective", "corrective", {}}, {"preventive", "preventive", {}}};
constexpr StatusEntry ST_VENDOR_BILL[] = {{"draft", "to_validate", IO_POST}, {"posted", "to_pay", IO_PAY}};

// ---- priorities and flags ----
constexpr PriorityEntry P_OPPORTUNITY[] = {{"0", 1}, {"1", 1}, {"2", 2}, {"3", 3}};
constexpr PriorityEntry P_LOW_HIGH[] = {{"0", 1}, {"1", 3}};
constexpr PriorityEntry P_MAINTENANCE[] = {{"0", 0}, {"1", 0}, {"2", 1}, {"3", 3}};
constexpr SV MISSING_MATERIAL[] = {"late", "unavailable"};

constexpr DueSpec waiting_since(SV field) {
    return {.field = field, .type = F::datetime, .waiting_since = true};
}

const std::array<BusinessDescriptor, 13> DESCRIPTORS = {{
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
    },
    {
        .key = "expense",
        .family = Kind::approval,
        .model = "hr.expense",
        .icon = "receipt",
        .app = "hr_expense",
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
    },
}};

}  // namespace

std::span<const BusinessDescriptor> business_descriptors() {
    return DESCRIPTORS;
}

const BusinessDescriptor* descriptor_by_key(std::string_view key) {
    for (const auto& d : DESCRIPTORS) {
        if (d.key == key) return &d;
    }
    return nullptr;
}

const BusinessDescriptor* descriptor_by_model(std::string_view model) {
    for (const auto& d : DESCRIPTORS) {
        if (d.model == model) return &d;
    }
    return nullptr;
}

std::string_view source_key_for(Kind kind, std::string_view model) {
    for (const auto& d : DESCRIPTORS) {
        if (d.family == kind && d.model == model) return d.key;
    }
    return kind_name(kind);
}

}  // namespace qv
