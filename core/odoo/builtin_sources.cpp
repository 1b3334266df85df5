#include "core/odoo/builtin_sources.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/odoo/text.h"

namespace qv {

namespace {

using A = ActionKind;
using SV = std::string_view;

constexpr SV TASK_BASE[] = {"id",          "name",     "date_deadline", "priority", "write_date",
                            "create_date", "user_ids", "project_id",    "stage_id"};
constexpr SV TASK_OPTIONAL[] = {"partner_id", "state", "is_closed", "dependent_ids", "is_timer_running"};
constexpr A TASK_ACTIONS[] = {A::done, A::snooze,      A::stage,      A::priority, A::assign,
                              A::note, A::timer_start, A::timer_stop, A::open};

constexpr SV TICKET_BASE[] = {"id",          "name",    "priority", "write_date",
                              "create_date", "user_id", "stage_id", "team_id"};
constexpr SV TICKET_OPTIONAL[] = {"ticket_ref", "partner_id",   "partner_name", "partner_email",
                                  "close_date", "sla_deadline", "sla_fail",     "is_timer_running"};
// Closing a ticket takes the team's closing stage and a ticket has no due day to move: the
// performer refuses done, close and snooze there, so they are not offered.
constexpr A TICKET_ACTIONS[] = {A::stage,       A::priority,   A::assign,   A::note,
                                A::timer_start, A::timer_stop, A::escalate, A::open};

constexpr SV EVENT_BASE[] = {"id",     "name",       "start",       "stop",
                             "allday", "write_date", "create_date", "partner_ids"};
constexpr SV EVENT_OPTIONAL[] = {"location", "videocall_location", "videocall_redirection", "recurrency",
                                 "user_id"};
constexpr A EVENT_ACTIONS[] = {A::rsvp, A::note, A::open};

constexpr SV ACTIVITY_BASE[] = {"id",          "activity_type_id", "summary",   "date_deadline", "write_date",
                                "create_date", "user_id",          "res_model", "res_id",        "res_name"};
constexpr SV ACTIVITY_OPTIONAL[] = {"date_done", "active"};
constexpr A ACTIVITY_ACTIONS[] = {A::done, A::snooze, A::assign, A::note, A::open};

bool is_true(const Json& row, SV field) {
    if (!row.is_object()) return false;
    auto it = row.find(field);
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

bool is_false(const Json& row, SV field) {
    if (!row.is_object()) return false;
    auto it = row.find(field);
    return it != row.end() && it->is_boolean() && !it->get<bool>();
}

bool has_key(const Json& row, SV field) {
    return row.is_object() && row.find(field) != row.end();
}

std::string title_or(const Json& row, std::string fallback) {
    if (auto t = row_str(row, "name")) return *t;
    if (auto t = row_str(row, "display_name")) return *t;
    return fallback;
}

void set_stage(SourceItem& item, const Json& row) {
    if (auto stage = row_many2one(row, "stage_id")) {
        meta_set_count(item.meta, "stage_id", stage->id);
        meta_set_string(item.meta, "stage_name", stage->name);
    }
}

std::uint8_t clamp_priority(std::int64_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 3 ? 3 : v));
}

}  // namespace

std::uint8_t priority_of_row(const Json& row) {
    if (!row.is_object()) return 1;
    auto it = row.find("priority");
    if (it == row.end()) return 1;
    if (it->is_string()) {
        SV text = trim_ws(it->get_ref<const std::string&>());
        if (text.empty()) return 1;
        const bool plus = text.front() == '+';
        if (plus) text.remove_prefix(1);
        SV digits = !plus && text.starts_with('-') ? text.substr(1) : text;
        if (digits.empty() || digits.find_first_not_of("0123456789") != SV::npos) return 1;
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size()) return 1;
        return clamp_priority(v);
    }
    if (auto v = json_int(*it)) return clamp_priority(*v);
    return 1;
}

std::optional<DecisionStyle> approval_decision_kind(std::string_view model) {
    if (model == "hr.leave" || model == "hr.leave.allocation" || model == "hr.expense" ||
        model == "hr.expense.sheet" || model == "approval.request") {
        return DecisionStyle::approve;
    }
    if (model == "sign.request") return DecisionStyle::sign;
    return std::nullopt;
}

// ---- task ----

Domain TaskSource::scope_domain(const ScopeContext& scope) const {
    Domain d;
    push_in_ids_term(d, "user_ids", "in", {scope.uid});
    return d;
}

std::optional<Domain> TaskSource::follow_domain(const FollowScope& scope) const {
    if (scope.ids.empty()) return std::nullopt;
    Domain d;
    push_in_ids_term(d, "user_ids", "in", scope.ids);
    push_in_ids_term(d, "user_ids", "not in", {scope.uid});
    return d;
}

Domain TaskSource::open_domain(const FieldSet* fields) const {
    Domain d;
    if (fields && field_set_contains(*fields, "is_closed")) {
        push_term_bool(d, "is_closed", "=", false);
    } else if (fields && field_set_contains(*fields, "state")) {
        push_term(d, "state", "not in", Json::array({"1_done", "1_canceled"}));
    }
    return d;
}

std::span<const std::string_view> TaskSource::base_fields() const {
    return TASK_BASE;
}
std::span<const std::string_view> TaskSource::optional_fields() const {
    return TASK_OPTIONAL;
}
std::span<const ActionKind> TaskSource::source_actions() const {
    return TASK_ACTIONS;
}

OdooResult<SourceItem> TaskSource::parse_row(const Json& row, const RowContext& ctx) const {
    auto id = row_id(row);
    if (!id) return std::unexpected(row_without_id("project.task", true));
    SourceItem item =
        new_item(ctx.instance, "project.task", *id, Kind::task, title_or(row, fmt::format("Tarea {}", *id)));

    auto project = row_many2one(row, "project_id");
    auto partner = row_many2one(row, "partner_id");
    std::string partner_name = partner ? std::string(trim_ws(partner->name)) : std::string();

    std::vector<std::string> parts;
    if (partner && !partner->name.empty()) parts.push_back(partner->name);
    if (project && !project->name.empty()) parts.push_back(project->name);
    if (!parts.empty()) item.subtitle = fmt::format("{}", fmt::join(parts, " · "));
    if (!partner_name.empty()) meta_set_string(item.meta, "customer_name", partner_name);

    if (auto deadline = row_str(row, "date_deadline")) {
        item.due = deadline->size() < 11 ? parse_odoo_date(*deadline)
                                         : parse_odoo_datetime_local(*deadline, ctx.zone);
    }
    item.priority = priority_of_row(row);

    if (auto state = row_str(row, "state")) {
        std::string lower = ascii_lower(*state);
        if (lower.find("cancel") != std::string::npos) {
            item.state = ItemState::cancelled;
        } else if (lower.find("done") != std::string::npos) {
            item.state = ItemState::done;
        }
    } else if (is_true(row, "is_closed")) {
        item.state = ItemState::done;
    }
    item.timer_running = is_true(row, "is_timer_running");
    item.actions.assign(std::begin(TASK_ACTIONS), std::end(TASK_ACTIONS));

    const SV base = trim_base_url(ctx.base_url);
    item.url = project ? record_url(ctx, base, "project.task", *id,
                                    fmt::format("project/{}/tasks/{}", project->id, *id))
                       : form_url(base, *id, "project.task");
    set_row_dates(item, row, ctx.zone);

    auto assignees = row_ids(row, "user_ids");
    meta_set_count(item.meta, "assignee_count", static_cast<std::int64_t>(assignees.size()));
    meta_set_assignee_ids(item.meta, assignees);
    if (project) {
        meta_set_count(item.meta, "project_id", project->id);
        meta_set_string(item.meta, "project_name", project->name);
    }
    set_stage(item, row);
    if (has_key(row, "dependent_ids")) {
        meta_set_count(item.meta, "blocks_count",
                       static_cast<std::int64_t>(row_ids(row, "dependent_ids").size()));
    }
    return item;
}

// ---- ticket ----

Domain TicketSource::scope_domain(const ScopeContext& scope) const {
    Domain d;
    push_term_int(d, "user_id", "=", scope.uid);
    return d;
}

std::optional<Domain> TicketSource::follow_domain(const FollowScope& scope) const {
    if (scope.ids.empty()) return std::nullopt;
    Domain d;
    push_in_ids_term(d, "user_id", "in", scope.ids);
    return d;
}

Domain TicketSource::open_domain(const FieldSet* fields) const {
    Domain d;
    if (fields && field_set_contains(*fields, "close_date")) push_term_bool(d, "close_date", "=", false);
    return d;
}

std::span<const std::string_view> TicketSource::base_fields() const {
    return TICKET_BASE;
}
std::span<const std::string_view> TicketSource::optional_fields() const {
    return TICKET_OPTIONAL;
}
std::span<const ActionKind> TicketSource::source_actions() const {
    return TICKET_ACTIONS;
}

OdooResult<SourceItem> TicketSource::parse_row(const Json& row, const RowContext& ctx) const {
    auto id = row_id(row);
    if (!id) return std::unexpected(row_without_id("helpdesk.ticket", true));
    SourceItem item = new_item(ctx.instance, "helpdesk.ticket", *id, Kind::ticket,
                               title_or(row, fmt::format("Ticket {}", *id)));

    auto team = row_many2one(row, "team_id");
    auto partner = row_many2one(row, "partner_id");
    std::optional<std::string> customer;
    if (partner && !trim_ws(partner->name).empty()) {
        customer = std::string(trim_ws(partner->name));
    } else if (auto name = row_str(row, "partner_name")) {
        customer = std::move(name);
    } else if (auto email = row_str(row, "partner_email")) {
        customer = std::move(email);
    }
    if (customer && team) {
        item.subtitle = fmt::format("{} · {}", *customer, team->name);
    } else if (customer) {
        item.subtitle = *customer;
    } else if (team) {
        item.subtitle = team->name;
    }
    if (customer) meta_set_string(item.meta, "customer_name", *customer);
    if (auto ref = row_str(row, "ticket_ref")) item.ref = fmt::format("#{}", *ref);

    if (auto sla = row_str(row, "sla_deadline")) {
        item.due = parse_odoo_datetime_local(*sla, ctx.zone);
        if (item.due) meta_set_string(item.meta, "due_source", "sla_deadline");
    }
    item.priority = priority_of_row(row);
    if (row_str(row, "close_date")) item.state = ItemState::done;
    item.timer_running = is_true(row, "is_timer_running");
    item.actions.assign(std::begin(TICKET_ACTIONS), std::end(TICKET_ACTIONS));

    const SV base = trim_base_url(ctx.base_url);
    item.url = team ? record_url(ctx, base, "helpdesk.ticket", *id,
                                 fmt::format("helpdesk/{}/tickets/{}", team->id, *id))
                    : form_url(base, *id, "helpdesk.ticket");
    set_row_dates(item, row, ctx.zone);

    meta_set_bool(item.meta, "sla_breached", is_true(row, "sla_fail"));
    meta_set_bool(item.meta, "external_customer", partner.has_value());
    meta_set_sole_assignee(item.meta);
    if (auto user = row_many2one(row, "user_id")) meta_set_assignee_ids(item.meta, {user->id});
    if (team) {
        meta_set_count(item.meta, "team_id", team->id);
        meta_set_string(item.meta, "team_name", team->name);
    }
    set_stage(item, row);
    return item;
}

// ---- event ----

Domain EventSource::scope_domain(const ScopeContext& scope) const {
    Domain d;
    push_in_ids_term(d, "partner_ids", "in", {scope.partner_id});
    return d;
}

std::span<const std::string_view> EventSource::base_fields() const {
    return EVENT_BASE;
}
std::span<const std::string_view> EventSource::optional_fields() const {
    return EVENT_OPTIONAL;
}
std::span<const ActionKind> EventSource::source_actions() const {
    return EVENT_ACTIONS;
}

OdooResult<SourceItem> EventSource::parse_row(const Json& row, const RowContext& ctx) const {
    auto id = row_id(row);
    if (!id) return std::unexpected(row_without_id("calendar.event", true));
    SourceItem item = new_item(ctx.instance, "calendar.event", *id, Kind::event,
                               title_or(row, fmt::format("Evento {}", *id)));
    item.all_day = is_true(row, "allday");
    item.starts_at = row_local_datetime(row, "start", ctx.zone);
    item.ends_at = row_local_datetime(row, "stop", ctx.zone);
    if (item.starts_at) {
        if (auto start = row_str(row, "start")) item.due = parse_odoo_datetime_local(*start, ctx.zone);
    }
    item.priority = 1;
    item.actions.assign(std::begin(EVENT_ACTIONS), std::end(EVENT_ACTIONS));
    item.url =
        record_url(ctx, trim_base_url(ctx.base_url), "calendar.event", *id, fmt::format("calendar/{}", *id));
    set_row_dates(item, row, ctx.zone);

    auto video = row_str(row, "videocall_location");
    if (!video) video = row_str(row, "videocall_redirection");
    if (video) meta_set_string(item.meta, "videocall_url", std::move(*video));
    item.subtitle = row_str(row, "location");
    meta_set_count(item.meta, "attendee_count",
                   static_cast<std::int64_t>(row_ids(row, "partner_ids").size()));
    meta_set_sole_assignee(item.meta);
    if (is_true(row, "recurrency")) meta_set_bool(item.meta, "recurring", true);
    return item;
}

// ---- activity ----

Domain ActivitySource::scope_domain(const ScopeContext& scope) const {
    Domain d;
    push_term_int(d, "user_id", "=", scope.uid);
    push_term_bool(d, "active", "=", true);
    return d;
}

std::optional<Domain> ActivitySource::follow_domain(const FollowScope& scope) const {
    if (scope.ids.empty() && !scope.delegado) return std::nullopt;
    Domain d;
    push_term_bool(d, "active", "=", true);
    if (!scope.delegado) {
        push_in_ids_term(d, "user_id", "in", scope.ids);
        return d;
    }
    // with delegado, also the activities the user created and gave to someone else
    if (!scope.ids.empty()) {
        d.emplace_back("|");
        push_in_ids_term(d, "user_id", "in", scope.ids);
        d.emplace_back("&");
    }
    push_term_int(d, "create_uid", "=", scope.uid);
    push_term_int(d, "user_id", "!=", scope.uid);
    return d;
}

std::span<const std::string_view> ActivitySource::base_fields() const {
    return ACTIVITY_BASE;
}
std::span<const std::string_view> ActivitySource::optional_fields() const {
    return ACTIVITY_OPTIONAL;
}
std::span<const ActionKind> ActivitySource::source_actions() const {
    return ACTIVITY_ACTIONS;
}

OdooResult<SourceItem> ActivitySource::parse_row(const Json& row, const RowContext& ctx) const {
    auto id = row_id(row);
    if (!id) return std::unexpected(row_without_id("mail.activity", true));
    auto type = row_many2one(row, "activity_type_id");
    std::string title;
    if (auto summary = row_str(row, "summary")) {
        title = std::move(*summary);
    } else if (type) {
        title = type->name;
    } else {
        title = fmt::format("Actividad {}", *id);
    }
    SourceItem item = new_item(ctx.instance, "mail.activity", *id, Kind::activity, std::move(title));

    auto res_model = row_str(row, "res_model");
    if (!res_model || (*res_model != "hr.leave" && *res_model != "hr.leave.allocation")) {
        item.subtitle = row_str(row, "res_name");
    }
    if (auto deadline = row_str(row, "date_deadline")) item.due = parse_odoo_date(*deadline);
    item.priority = 1;
    if (row_str(row, "date_done") || is_false(row, "active")) item.state = ItemState::done;
    item.actions.assign(std::begin(ACTIVITY_ACTIONS), std::end(ACTIVITY_ACTIONS));

    auto res_id = row_int(row, "res_id");
    if (res_model && res_id) {
        item.url = record_url(ctx, trim_base_url(ctx.base_url), *res_model, *res_id,
                              fmt::format("{}/{}", *res_model, *res_id));
        if (auto decision = approval_decision_kind(*res_model)) {
            // done would only archive the reminder; the request stays pending
            std::erase(item.actions, ActionKind::done);
            meta_set_string(item.meta, "decide_in_odoo",
                            *decision == DecisionStyle::sign ? "sign" : "approve");
        }
        meta_set_string(item.meta, "related_model", *res_model);
        meta_set_count(item.meta, "related_id", *res_id);
    }
    set_row_dates(item, row, ctx.zone);
    meta_set_sole_assignee(item.meta);
    if (auto user = row_many2one(row, "user_id")) meta_set_assignee_ids(item.meta, {user->id});
    if (type) {
        meta_set_count(item.meta, "activity_type_id", type->id);
        meta_set_string(item.meta, "activity_type_name", type->name);
    }
    return item;
}

std::vector<SourceHandle> builtin_sources() {
    return {std::make_shared<TaskSource>(), std::make_shared<TicketSource>(), std::make_shared<EventSource>(),
            std::make_shared<ActivitySource>()};
}

}  // namespace qv
