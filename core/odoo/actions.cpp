/*
 * Carries out a user's action on one Odoo record and reports it as applied, already done or gone.
 * odoo_action hands approvals, won or lost marks and production starts to other functions; for the
 * rest it reads the record, turns the row into a RecordSnapshot and picks the branch for the kind.
 * The snapshot lets a branch skip a write that would change nothing and supplies the old values
 * that restore_action can write back. Failures travel as OdooError values. The descriptor lookups,
 * note conversion and priority choices further down feed these branches.
 */
#include "core/odoo/actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/common/log.h"
#include "core/odoo/builtin_sources.h"
#include "core/odoo/decisions.h"
#include "core/odoo/readers.h"
#include "core/odoo/text.h"

namespace qv {

namespace {

constexpr std::string_view TASK = "project.task";
constexpr std::string_view TICKET = "helpdesk.ticket";
constexpr std::string_view ACTIVITY = "mail.activity";
// The window a timer stop may answer with when the timesheet line already exists;
// timesheet_stop_wizard recognises it and perform_timer_stop fills and saves it.
constexpr std::string_view STOP_WIZARD = "hr.timesheet.stop.timer.confirmation.wizard";
// Up to 18 the stop opens a wizard that makes the timesheet line; the timer runs until it is saved.
struct TimesheetWizard {
    // Compared with the res_model of the window that action_timer_stop answers with.
    std::string_view model;
    // The wizard's field that receives the id of the task or ticket.
    std::string_view record_field;
    // Called on the created wizard; creating it alone saves no timesheet.
    std::string_view save_method;
};
constexpr TimesheetWizard TIMESHEET_WIZARDS[] = {
    {"project.task.create.timesheet", "task_id", "save_timesheet"},
    {"helpdesk.ticket.create.timesheet", "ticket_id", "action_generate_timesheet"},
};

// The record as it stood before the action, filled by snapshot_of from the first read. A field
// that was not asked for or did not come back keeps its default, so an empty optional can mean
// either empty in Odoo or not read.
struct RecordSnapshot {
    bool done = false;
    // The first of user_ids for a task, user_id for other models.
    std::optional<std::int64_t> assignee;
    std::vector<std::int64_t> assignees;  // every assignee of a task
    std::optional<std::int64_t> stage;
    std::optional<std::int64_t> project;
    std::optional<std::string> state;
    std::optional<std::string> deadline;
    std::optional<std::string> priority;
    bool timer_running = false;
    // Whether this record may start a timer. Starting checks it; stopping does not, so a running
    // timer can still be stopped.
    bool has_timesheet_timer = true;
    // False when the row came back with neither timer field, which is a lack of the server and not
    // of the record.
    bool server_has_timer = true;
    // The model of the document an activity hangs on.
    std::optional<std::string> related_model;
    // Kept whole because a descriptor names its date field at run time, and perform_snooze needs
    // that field's old value.
    Json row = Json::object();
};

// A request the page should never have sent.
OdooError param_error(std::string message, ErrorCode code = ErrorCode::bad_request) {
    OdooError e = odoo_error(ErrorKind::upstream_error, std::move(message));
    // Sending the same request again would fail the same way.
    e.transient = false;
    e.code = code;
    return e;
}

// For an action that the model or the server cannot take. The detail, where given, is the model's
// name.
OdooError unsupported(std::string message, std::optional<std::string> detail = std::nullopt) {
    OdooError e = odoo_error(ErrorKind::unsupported, std::move(message));
    e.transient = false;
    e.detail = std::move(detail);
    return e;
}

// The server has no timer fields at all, unlike no_timesheets, where the server has a timer but
// this record cannot carry one.
OdooError no_timer(std::string_view model) {
    OdooError e = unsupported("este Odoo no tiene el temporizador de las hojas de horas", std::string(model));
    e.code = ErrorCode::timer_unavailable;
    return e;
}

// A record whose project or team keeps no timesheets: Odoo starts no timer on it.
OdooError no_timesheets(std::string_view model) {
    const bool ticket = model == "helpdesk.ticket";
    OdooError e = unsupported(ticket ? "este ticket no lleva temporizador: su equipo no usa hojas de horas"
                                     : "esta tarea no lleva temporizador: necesita estar en un proyecto con "
                                       "hojas de horas",
                              std::string(model));
    e.code = ticket ? ErrorCode::timer_ticket_no_timesheets : ErrorCode::timer_task_no_timesheets;
    return e;
}

// A missing key, params that are no object and a value of another type all give none, so callers
// report them alike as a missing parameter. An empty string passes through.
std::optional<std::string> text_param(const Json& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(std::string(key));
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Works like text_param, with json_int deciding what counts as a whole number.
std::optional<std::int64_t> id_param(const Json& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(std::string(key));
    if (it == params.end()) return std::nullopt;
    return json_int(*it);
}

// Null keeps the key in `previous`, so an undo writes the field instead of leaving the new value
// in place.
Json opt_id(const std::optional<std::int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}
Json opt_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// A descriptor's date or priority field may already be in the list. The order of first mention is
// kept.
void add_once(std::vector<std::string>& fields, std::string_view name) {
    if (std::ranges::find(fields, name) == fields.end()) fields.emplace_back(name);
}

// What the first read asks for. A model of several descriptors (purchase.order) reads the
// fields of the one that offers the action being run.
std::vector<std::string> first_read_fields(std::string_view model, ActionKind kind) {
    if (model == TASK)
        return {"id",
                "state",
                "is_closed",
                "stage_id",
                "project_id",
                "priority",
                "date_deadline",
                "user_ids",
                "display_timesheet_timer",
                "is_timer_running"};
    if (model == TICKET) return {"id", "close_date", "stage_id", "priority", "user_id", "is_timer_running"};
    if (model == ACTIVITY) return {"id", "active", "date_done", "date_deadline", "user_id", "res_model"};
    std::vector<std::string> fields{"id"};
    // The descriptor that offers the action comes first, then the model's first descriptor; a
    // model with neither is read by id alone, enough to learn whether the record exists.
    const BusinessDescriptor* d = descriptor_with_action(model, kind);
    if (!d) d = descriptor_by_model(model);
    if (!d) return fields;
    if (!d->due_spec.field.empty()) add_once(fields, d->due_spec.field);
    if (d->priority_field) add_once(fields, *d->priority_field);
    const auto offers = [&](ActionKind k) { return std::ranges::find(d->actions, k) != d->actions.end(); };
    // Asked for only when the action is offered, since a model may lack the field and an unknown
    // field makes Odoo refuse the read.
    if (offers(ActionKind::stage)) add_once(fields, "stage_id");
    if (offers(ActionKind::assign)) add_once(fields, "user_id");
    return fields;
}

// The timer fields come with the timesheet apps and a task's state with Odoo 17: a database
// without them refuses the whole read, and would refuse it again on every replay. Such a read
// is asked again with the fields the model has.
OdooResult<std::vector<Json>> first_read(OdooApi& client, std::string_view model, std::int64_t id,
                                         std::vector<std::string> fields) {
    // The connection's known fields spare the refused read (17 tasks have no is_closed).
    if (auto known = client.model_fields(model); known && *known)
        std::erase_if(fields, [&](const std::string& f) { return f != "id" && !(*known)->contains(f); });
    auto rows = client.read(model, {id}, fields);
    // Only a refusal over an unknown field is worth a second try. Success and every other error go
    // back as they are.
    if (rows || rows.error().odoo_exception != "builtins.ValueError" ||
        rows.error().message.find("Invalid field") == std::string::npos)
        return rows;
    auto known =
        client.execute_kw(model, "fields_get", {Json::array()}, Json{{"attributes", Json::array({"type"})}});
    // If the field list cannot be had either, the caller gets the error of the first read.
    if (!known || !known->is_object()) return rows;
    // The id stays in any case. A task without the timesheet apps loses its two timer fields here,
    // and snapshot_of then concludes that the server has no timer.
    std::erase_if(fields, [&](const std::string& f) { return f != "id" && !known->contains(f); });
    return client.read(model, {id}, fields);
}

// Reads by field name with tolerant readers, so one function serves all models: a field the row
// lacks leaves its default. Only the signs of being done and the assignees depend on the model.
RecordSnapshot snapshot_of(std::string_view model, const Json& row) {
    RecordSnapshot s;
    s.row = row;
    if (model == TASK) {
        // 17 has no is_closed: its state alone says whether the task is closed.
        if (auto closed = row_bool(row, "is_closed"))
            s.done = *closed;
        else if (auto state = row_str(row, "state"))
            s.done = *state == "1_done" || *state == "1_canceled";
        s.assignees = row_ids(row, "user_ids");
        if (!s.assignees.empty()) s.assignee = s.assignees.front();
    } else {
        if (auto u = row_many2one(row, "user_id")) s.assignee = u->id;
    }
    // A ticket has no closed flag among the fields read; a close date is what marks it closed.
    if (model == TICKET) s.done = row_str(row, "close_date").has_value();
    // An activity counts as done when it is archived or carries a done date. A missing `active` is
    // not taken for false.
    if (model == ACTIVITY)
        s.done =
            row_bool(row, "active") == std::optional<bool>(false) || row_str(row, "date_done").has_value();
    if (auto v = row_many2one(row, "stage_id")) s.stage = v->id;
    if (auto v = row_many2one(row, "project_id")) s.project = v->id;
    s.state = row_str(row, "state");
    s.deadline = row_str(row, "date_deadline");
    s.priority = row_str(row, "priority");
    // Comparing with an optional true makes a missing field count as not running.
    s.timer_running = row_bool(row, "is_timer_running") == std::optional<bool>(true);
    // The timer comes with Enterprise timesheet modules: a server without its fields has none.
    if (row.is_object() && row.contains("display_timesheet_timer"))
        s.has_timesheet_timer = row_bool(row, "display_timesheet_timer") != std::optional<bool>(false);
    else
        s.server_has_timer = s.has_timesheet_timer = row.is_object() && row.contains("is_timer_running");
    s.related_model = row_str(row, "res_model");
    return s;
}

// Leaving `previous` out tells the caller that there are no old values to write back.
ActionResult result(const OdooActionRequest& req, ActionStatus status, std::optional<Json> previous = {}) {
    return ActionResult{req.op_id, req.uid, std::move(previous), status};
}

using Outcome = OdooResult<ActionResult>;

// The shared path of the branches that change fields by a plain write. `previous` should name the
// same fields as `values`, or an undo would leave some of the new ones in place.
Outcome write_and_apply(OdooApi& client, const OdooActionRequest& req, std::string_view model,
                        std::int64_t id, const Json& values, std::optional<Json> previous) {
    // Runs before the request, so the caller holds the old values even if the write's answer is
    // lost. Without old values it is not called.
    if (req.before_write && previous) req.before_write(*previous);
    if (auto w = odoo_write_fields(client, model, id, values); !w) return std::unexpected(w.error());
    ActionResult done = result(req, ActionStatus::applied, std::move(previous));
    // Set only after a successful write, so the result never reports values that Odoo refused.
    done.written = values;
    return done;
}

// Each model closes in its own way. A task gets the done state and, if its project has folded
// stages, moves to one of them; an activity goes through Odoo's feedback method; a ticket is
// refused because it needs a target stage. A record already done is answered without a write.
Outcome perform_done(OdooApi& client, const OdooActionRequest& req, std::string_view model, std::int64_t id,
                     const RecordSnapshot& s) {
    if (s.done) return result(req, ActionStatus::already_done);
    if (model == TASK && s.project) {
        // The stages of this project that are folded on its board, which stand for finished work.
        // The order makes the first one the target.
        Json domain = Json::array({Json::array({"project_ids", "in", Json::array({*s.project})}),
                                   Json::array({"fold", "=", true})});
        Json kwargs = Json::object();
        kwargs["fields"] = Json::array({"id"});
        kwargs["order"] = "sequence asc, id asc";
        kwargs["limit"] = 20;
        auto folded = client.execute_kw("project.task.type", "search_read", {domain}, std::move(kwargs));
        std::vector<std::int64_t> stages;
        // A failure here is only logged: the task can still be closed by its state alone, further
        // down.
        if (!folded) {
            logf("[acciones] no se pudo leer las etapas plegadas del proyecto {}: {}", *s.project,
                 folded.error().text());
        } else if (folded->is_array()) {
            stages = ids_of_rows(std::vector<Json>(folded->begin(), folded->end()));
        }
        // A task already in a folded stage keeps it. With folded stages 7 and 9, a task in stage 3
        // moves to 7, while one in stage 9 only changes its state.
        const bool in_folded = s.stage && std::ranges::find(stages, *s.stage) != stages.end();
        if (!stages.empty() && !in_folded) {
            Json values = Json::object();
            values["state"] = "1_done";
            values["stage_id"] = stages.front();
            // Both written fields are remembered, so an undo brings back stage and state together.
            Json previous = Json::object();
            previous["state"] = opt_text(s.state);
            previous["stage_id"] = opt_id(s.stage);
            return write_and_apply(client, req, model, id, values, std::move(previous));
        }
    }
    // Feedback on an activity whose document takes an approval would not decide that approval, so
    // the user is sent to Odoo. This must come before the feedback call below.
    if (model == ACTIVITY && s.related_model) {
        if (auto style = approval_decision_kind(*s.related_model))
            return std::unexpected(decide_in_odoo_error(*style));
    }
    if (model == TASK) {
        // Stays empty when no state was read: there is then nothing to restore and before_write is
        // skipped.
        std::optional<Json> previous;
        if (s.state) previous = Json{{"state", *s.state}};
        return write_and_apply(client, req, model, id, Json{{"state", "1_done"}}, std::move(previous));
    }
    if (model == ACTIVITY) {
        // A plain write would not do what Odoo does on completing an activity, such as posting the
        // feedback on its document.
        auto r = client.execute_kw(ACTIVITY, "action_feedback", {Json::array({id})}, Json::object());
        if (!r) return std::unexpected(r.error());
        // Types that do not keep done activities unlink them: nothing is left to bring back.
        auto kept = client.read(ACTIVITY, {id}, {"id"});
        // The activity is done by now, so a failed check is not reported as a failed action; it
        // only means that no undo is offered.
        if (!kept || kept->empty()) return result(req, ActionStatus::applied);
        // The activity was archived, not deleted, so writing this back revives it.
        return result(req, ActionStatus::applied, Json{{"active", true}});
    }
    if (model == TICKET)
        return std::unexpected(unsupported("cerrar un ticket exige la etapa destino: usa la accion 'stage'",
                                           std::string(TICKET)));
    return std::unexpected(unsupported(fmt::format("no se sabe cerrar {}", model)));
}

// Moves the due date to the given day. Tasks and activities have a fixed date_deadline; other
// models use the field their descriptor names, and only if it offers snooze.
Outcome perform_snooze(OdooApi& client, const OdooActionRequest& req, std::string_view model, std::int64_t id,
                       const RecordSnapshot& s) {
    auto date = text_param(req.params, "date");
    if (!date) return std::unexpected(param_error("la accion 'snooze' necesita date"));
    // A malformed date would reach Odoo's write and the cached due alike.
    if (!valid_snooze_date(*date)) {
        // The rejected text also goes into params, so a page can build its own message from the
        // code and the value.
        OdooError e = param_error(fmt::format("la fecha de 'snooze' no es válida (AAAA-MM-DD): {}", *date),
                                  ErrorCode::bad_snooze_date);
        e.params["date"] = *date;
        return std::unexpected(std::move(e));
    }
    // A date-time due is noon of the day where the user lives: noon UTC is already the next
    // day east of UTC+12.
    const auto noon = [&] { return format_odoo_datetime(*parse_user_day(*date), 12 * 60, req.zone); };
    if (model == TASK || model == ACTIVITY) {
        // A task's deadline is a date with time and an activity's is a plain date. For a user two
        // hours ahead of UTC, noon is stored as 10:00 UTC, still the same day.
        const std::string value = model == TASK ? noon() : *date;
        return write_and_apply(client, req, model, id, Json{{"date_deadline", value}},
                               Json{{"date_deadline", opt_text(s.deadline)}});
    }
    const BusinessDescriptor* d = descriptor_with_action(model, ActionKind::snooze);
    if (!d || d->due_spec.field.empty())
        return std::unexpected(unsupported(fmt::format("posponer no aplica a {}", model)));
    const std::string field(d->due_spec.field);
    const std::string value = d->due_spec.type == FieldType::datetime ? noon() : *date;
    Json previous = Json::object();
    // The old value is kept as raw JSON, whatever its type. False is Odoo's own form of an empty
    // field, so writing it back clears the date.
    previous[field] = s.row.is_object() && s.row.contains(field) ? s.row[field] : Json(false);
    return write_and_apply(client, req, model, id, Json{{field, value}}, std::move(previous));
}

// Finds the attendee row of this partner in the event and writes the answer there, not on the
// event. No old values are returned and before_write is not called.
Outcome perform_rsvp(OdooApi& client, const OdooActionRequest& req, std::int64_t id) {
    auto state = text_param(req.params, "state");
    if (!state) return std::unexpected(param_error("la accion 'rsvp' necesita state"));
    // The text goes into the write unchanged, so only the three answers known here get through.
    if (*state != "accepted" && *state != "declined" && *state != "tentative")
        return std::unexpected(param_error(fmt::format("rsvp desconocido: {}", *state)));
    auto partner = id_param(req.params, "partner_id");
    if (!partner) return std::unexpected(param_error("la accion 'rsvp' necesita partner_id"));
    Domain domain;
    push_term_int(domain, "event_id", "=", id);
    push_term_int(domain, "partner_id", "=", *partner);
    auto rows = client.search_read("calendar.attendee", domain, {"id"}, Json::object());
    if (!rows) return std::unexpected(rows.error());
    std::optional<std::int64_t> attendee;
    if (!rows->empty()) attendee = row_int(rows->front(), "id");
    // The event exists but the partner has no attendee row in it, so there is no invitation left
    // to answer.
    if (!attendee) return result(req, ActionStatus::gone);
    if (auto w = odoo_write_fields(client, "calendar.attendee", *attendee, Json{{"state", *state}}); !w)
        return std::unexpected(w.error());
    return result(req, ActionStatus::applied);
}

// Posts the text as a comment in the chatter of the record, or of the document behind an activity.
// A posted message leaves no field to restore, so the result has no old values.
Outcome perform_note(OdooApi& client, const OdooActionRequest& req, std::string_view model, std::int64_t id) {
    auto body = text_param(req.params, "body");
    if (!body) return std::unexpected(param_error("la accion 'note' necesita body"));
    auto target = note_record(client, model, id, req.note_document);
    if (!target) return std::unexpected(target.error());
    const auto& [target_model, target_id] = *target;
    Json kwargs = Json::object();
    kwargs["body"] = note_html(*body);
    kwargs["message_type"] = "comment";
    // Without this flag Odoo would escape the markup made by note_html and show the tags as text.
    kwargs["body_is_html"] = true;
    auto r = client.execute_kw(target_model, "message_post", {Json::array({target_id})}, std::move(kwargs));
    if (!r) return std::unexpected(r.error());
    return result(req, ActionStatus::applied);
}

// The stop may finish at once or answer with a window. The confirmation wizard and the two
// timesheet wizards are created and saved here in the user's place; any other window becomes a
// wizard_required error. The timer method must run first, as its answer says which case applies
// and carries the values for the wizard.
Outcome perform_timer_stop(OdooApi& client, const OdooActionRequest& req, std::string_view model,
                           std::int64_t id, const RecordSnapshot& s) {
    if (!s.server_has_timer) return std::unexpected(no_timer(model));
    // A repeated stop ends here instead of opening a second wizard.
    if (!s.timer_running) return result(req, ActionStatus::already_done);
    auto answer = client.execute_kw(model, "action_timer_stop", {Json::array({id})}, Json::object());
    if (!answer) return std::unexpected(answer.error());
    if (auto timesheet = timesheet_stop_wizard(*answer)) {
        auto created =
            client.execute_kw(STOP_WIZARD, "create", {Json{{"timesheet_id", *timesheet}}}, Json::object());
        if (!created) return std::unexpected(created.error());
        std::optional<std::int64_t> wizard = json_int(*created);
        // The answer to create may be a bare id or a list: 42 and [42] both give 42.
        if (!wizard && created->is_array() && !created->empty()) wizard = json_int(created->front());
        // Without the wizard the draft line stays unsaved: the stop is not finished.
        if (!wizard)
            return std::unexpected(shape_error(fmt::format("{}.create no devolvió un id", STOP_WIZARD)));
        auto saved =
            client.execute_kw(STOP_WIZARD, "action_save_timesheet", {Json::array({*wizard})}, Json::object());
        if (!saved) return std::unexpected(saved.error());
        return result(req, ActionStatus::applied);
    }
    const std::string window = answer->is_object() ? row_str(*answer, "res_model").value_or("") : "";
    // An answer that is no window, such as true, means that the stop is complete.
    if (window.empty()) return result(req, ActionStatus::applied);
    // A context of another type counts as empty, so the lookups below need no further check.
    const Json context = answer->contains("context") && (*answer)["context"].is_object()
                             ? (*answer)["context"]
                             : Json::object();
    for (const TimesheetWizard& w : TIMESHEET_WIZARDS) {
        if (w.model != window) continue;
        Json values = Json::object();
        values[std::string(w.record_field)] = id;
        // Time measured by the timer, as Odoo proposes it in the window; zero when it proposes no
        // number.
        values["time_spent"] =
            context.contains("default_time_spent") && context["default_time_spent"].is_number()
                ? context["default_time_spent"]
                : Json(0.0);
        // Left out unless it is text, so the wizard falls back on its own default.
        if (context.contains("default_description") && context["default_description"].is_string())
            values["description"] = context["default_description"];
        auto created = client.execute_kw(w.model, "create", {values}, Json::object());
        if (!created) return std::unexpected(created.error());
        std::optional<std::int64_t> wizard = json_int(*created);
        if (!wizard && created->is_array() && !created->empty()) wizard = json_int(created->front());
        if (!wizard) return std::unexpected(shape_error(fmt::format("{}.create no devolvió un id", w.model)));
        auto saved = client.execute_kw(w.model, w.save_method, {Json::array({*wizard})}, Json::object());
        if (!saved) return std::unexpected(saved.error());
        return result(req, ActionStatus::applied);
    }
    // A window this app does not know how to finish: the timesheet stays for Odoo's own screen.
    OdooError e = odoo_error(
        ErrorKind::wizard_required,
        fmt::format("Odoo pide terminar la parada en su propia ventana ({}): termínala en Odoo", window));
    e.transient = false;
    // Names the record's model; the window's model is already in the message.
    e.detail = std::string(model);
    return std::unexpected(std::move(e));
}

// Raises the priority to the last choice the model declares. With choices 0 and 1 and a current 0
// it writes 1; a second call finds 1 and answers already_done.
Outcome perform_escalate(OdooApi& client, const OdooActionRequest& req, std::string_view model,
                         std::int64_t id, const RecordSnapshot& s) {
    if (!model_kind(model)) return std::unexpected(unsupported("escalar no aplica a este origen"));
    auto choices = priority_selection(client, model, s.priority.value_or(""));
    if (!choices) return std::unexpected(choices.error());
    if (choices->empty()) return std::unexpected(unsupported("este modelo no declara prioridades"));
    // Relies on Odoo listing priorities from low to high. The list is not empty here, so back() is
    // valid.
    const std::string target = choices->back().id.get<std::string>();
    if (target == s.priority.value_or("")) return result(req, ActionStatus::already_done);
    return write_and_apply(client, req, model, id, Json{{"priority", target}},
                           Json{{"priority", opt_text(s.priority)}});
}

}  // namespace

std::string_view action_status_name(ActionStatus status) {
    switch (status) {
        case ActionStatus::applied:
            return "applied";
        case ActionStatus::already_done:
            return "already_done";
        case ActionStatus::gone:
            return "gone";
    }
    // Reached only by a value outside the enum; the switch covers the named ones.
    return "applied";
}

// Several names share a kind. The three rsvp names all give rsvp, and the answer itself has to
// come in the `state` parameter; reply is a note and timer starts one. An unknown name gives none.
std::optional<ActionKind> action_kind_from_name(std::string_view name) {
    // The size is counted by hand. Too small does not compile; too large leaves blank entries that
    // an empty name would match.
    static constexpr std::array<std::pair<std::string_view, ActionKind>, 21> NAMES{{
        {"done", ActionKind::done},
        {"snooze", ActionKind::snooze},
        {"stage", ActionKind::stage},
        {"priority", ActionKind::priority},
        {"assign", ActionKind::assign},
        {"rsvp_yes", ActionKind::rsvp},
        {"rsvp_no", ActionKind::rsvp},
        {"rsvp_maybe", ActionKind::rsvp},
        {"note", ActionKind::note},
        {"reply", ActionKind::note},
        {"timer", ActionKind::timer_start},
        {"timer_start", ActionKind::timer_start},
        {"timer_stop", ActionKind::timer_stop},
        {"close", ActionKind::close},
        {"escalate", ActionKind::escalate},
        {"open", ActionKind::open},
        {"approve", ActionKind::approve},
        {"refuse", ActionKind::refuse},
        {"won", ActionKind::won},
        {"lost", ActionKind::lost},
        {"start", ActionKind::start},
    }};
    for (const auto& [n, k] : NAMES)
        if (n == name) return k;
    return std::nullopt;
}

Json option_choice_json(const OptionChoice& choice) {
    Json out = Json::object();
    out["id"] = choice.id;
    out["label"] = choice.label;
    out["current"] = choice.current;
    return out;
}

// A record that is missing gives the status gone, not an error. Checks run from cheap to costly:
// the uid and the rsvp model before any request, the snapshot before any write. Most branches
// compare with the snapshot first, so sending a request twice changes the record once.
OdooResult<ActionResult> odoo_action(OdooApi& client, const OdooActionRequest& req) {
    // These kinds leave before the uid is parsed and the record is read; the functions they go to
    // receive the whole request.
    switch (req.kind) {
        case ActionKind::approve:
        case ActionKind::refuse:
            return decide_approval(client, req);
        case ActionKind::won:
        case ActionKind::lost:
            return mark_won_lost(client, req);
        case ActionKind::start:
            return start_production(client, req);
        default:
            break;
    }
    auto split = parse_item_uid(req.uid);
    if (!split) return std::unexpected(split.error());
    const auto& [model, id] = *split;
    // An answer to an invitation is the attendee's, found by the event's id: any other model's
    // id would name an unrelated event.
    if (req.kind == ActionKind::rsvp && model != "calendar.event")
        return std::unexpected(unsupported(fmt::format("responder a una invitación no aplica a {}", model)));
    // The kind matters for models with several descriptors, as it selects whose fields are read.
    auto rows = first_read(client, model, id, first_read_fields(model, req.kind));
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) {
        // A note on an activity done meanwhile goes to the activity's document.
        if (req.kind == ActionKind::note && model == ACTIVITY && req.note_document)
            return perform_note(client, req, model, id);
        return result(req, ActionStatus::gone);
    }
    const RecordSnapshot s = snapshot_of(model, rows->front());

    switch (req.kind) {
        case ActionKind::done:
        case ActionKind::close:
            return perform_done(client, req, model, id, s);
        case ActionKind::snooze:
            return perform_snooze(client, req, model, id, s);
        case ActionKind::stage: {
            auto stage = id_param(req.params, "stage_id");
            if (!stage) return std::unexpected(param_error("la accion 'stage' necesita stage_id"));
            // Both sides are optionals. The requested stage has a value here, so a record without
            // a stage never matches.
            if (s.stage == stage) return result(req, ActionStatus::already_done);
            return write_and_apply(client, req, model, id, Json{{"stage_id", *stage}},
                                   Json{{"stage_id", opt_id(s.stage)}});
        }
        case ActionKind::priority: {
            auto priority = text_param(req.params, "priority");
            if (!priority) return std::unexpected(param_error("la accion 'priority' necesita priority"));
            if (s.priority == priority) return result(req, ActionStatus::already_done);
            return write_and_apply(client, req, model, id, Json{{"priority", *priority}},
                                   Json{{"priority", opt_text(s.priority)}});
        }
        case ActionKind::assign: {
            auto user = id_param(req.params, "user_id");
            if (!user) return std::unexpected(param_error("la accion 'assign' necesita user_id"));
            // Already theirs alone: a resend of a write whose answer was lost lands once.
            if (model == TASK ? s.assignees == std::vector<std::int64_t>{*user} : s.assignee == *user)
                return result(req, ActionStatus::already_done);
            if (model == TASK) {
                // Every former assignee comes back on undo, not only the first.
                Json old = Json::array();
                for (auto u : s.assignees) old.push_back(u);
                // Command 6 replaces the whole set of a many2many field. Assigning user 5 to a
                // task of users 3 and 8 writes [[6, 0, [5]]] and remembers [[6, 0, [3, 8]]].
                return write_and_apply(
                    client, req, model, id,
                    Json{{"user_ids", Json::array({Json::array({6, 0, Json::array({*user})})})}},
                    Json{{"user_ids", Json::array({Json::array({6, 0, old})})}});
            }
            return write_and_apply(client, req, model, id, Json{{"user_id", *user}},
                                   Json{{"user_id", opt_id(s.assignee)}});
        }
        case ActionKind::rsvp:
            return perform_rsvp(client, req, id);
        case ActionKind::note:
            return perform_note(client, req, model, id);
        case ActionKind::timer_start: {
            // The order decides the message: no timer on the server, then already running, then a
            // record that cannot carry one.
            if (!s.server_has_timer) return std::unexpected(no_timer(model));
            if (s.timer_running) return result(req, ActionStatus::already_done);
            if (!s.has_timesheet_timer) return std::unexpected(no_timesheets(model));
            auto r = client.execute_kw(model, "action_timer_start", {Json::array({id})}, Json::object());
            if (!r) return std::unexpected(r.error());
            // Odoo returns quietly without starting a timer the record cannot carry (a ticket
            // whose team keeps no timesheets): only the record's own flag says it runs.
            auto after = client.read(model, {id}, {"is_timer_running"});
            if (!after) return std::unexpected(after.error());
            // A record deleted in the meantime is answered like one whose timer did not start.
            if (after->empty() || row_bool(after->front(), "is_timer_running") != std::optional<bool>(true))
                return std::unexpected(no_timesheets(model));
            return result(req, ActionStatus::applied);
        }
        case ActionKind::timer_stop:
            return perform_timer_stop(client, req, model, id, s);
        case ActionKind::escalate:
            return perform_escalate(client, req, model, id, s);
        // Opening changes nothing in Odoo. The record was still read above, so a deleted one is
        // reported as gone.
        case ActionKind::open:
            return result(req, ActionStatus::already_done);
        default:
            return std::unexpected(unsupported(fmt::format("acción {}", action_kind_name(req.kind))));
    }
}

// Writes the values of an earlier `previous` back as they stand, without looking at the record's
// present ones, so changes made to those fields in between are overwritten.
Status<OdooError> restore_action(OdooApi& client, std::string_view uid, const Json& previous) {
    auto split = parse_item_uid(uid);
    if (!split) return std::unexpected(split.error());
    return odoo_write_fields(client, split->first, split->second, previous);
}

// Touches only the fields named in `values`. Success means that Odoo raised no error; the returned
// value is not looked at.
Status<OdooError> odoo_write_fields(OdooApi& client, std::string_view model, std::int64_t id,
                                    const Json& values) {
    auto r = client.execute_kw(model, "write", {Json::array({id}), values}, Json::object());
    if (!r) return std::unexpected(r.error());
    return {};
}

// Gives the first match, so for a model with several descriptors the list order decides; use
// descriptor_with_action when the action matters. The pointer is not owned by the caller and is
// null when there is no match.
const BusinessDescriptor* descriptor_by_model(std::string_view model) {
    for (const BusinessDescriptor& d : business_descriptors())
        if (d.model == model) return &d;
    return nullptr;
}

const BusinessDescriptor* descriptor_with_action(std::string_view model, ActionKind kind) {
    for (const BusinessDescriptor& d : business_descriptors())
        if (d.model == model && std::ranges::find(d.actions, kind) != d.actions.end()) return &d;
    return nullptr;
}

// Picks the descriptor that has an approval_spec, which need not be the first one of its model.
const BusinessDescriptor* decision_descriptor(std::string_view model) {
    for (const BusinessDescriptor& d : business_descriptors())
        if (d.model == model && d.approval_spec) return &d;
    return nullptr;
}

// The four built-in models are tested before the descriptors, so a descriptor cannot change their
// kind. None means that the model is not handled, which known_item_model and perform_escalate rely
// on.
std::optional<Kind> model_kind(std::string_view model) {
    if (model == TASK) return Kind::task;
    if (model == TICKET) return Kind::ticket;
    if (model == "calendar.event") return Kind::event;
    if (model == ACTIVITY) return Kind::activity;
    if (const BusinessDescriptor* d = descriptor_by_model(model)) return d->family;
    return std::nullopt;
}

bool known_item_model(std::string_view model) {
    return model_kind(model).has_value();
}

// Keeps three cases apart: true, false and not there. Null or a number counts as not there, so
// callers compare with an optional value where absence must not pass for false.
std::optional<bool> row_bool(const Json& row, std::string_view field) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(std::string(field));
    if (it == row.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Asks Odoo for the model and id of the document an activity belongs to. The two failures have
// separate codes because note_record can recover from the first.
OdooResult<std::pair<std::string, std::int64_t>> activity_related_record(OdooApi& client,
                                                                         std::int64_t activity_id) {
    auto rows = client.read(ACTIVITY, {activity_id}, {"res_model", "res_id"});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty())
        return std::unexpected(param_error("la actividad no existe", ErrorCode::activity_gone));
    const Json& row = rows->front();
    auto res_id = row.is_object() && row.contains("res_id") ? json_int(row["res_id"]) : std::nullopt;
    // An activity without a document has false here instead of a model name, so the type is
    // checked before get.
    if (!row.is_object() || !row.contains("res_model") || !row["res_model"].is_string() || !res_id)
        return std::unexpected(
            param_error("la actividad no dice a que registro pertenece", ErrorCode::no_related_record));
    return std::pair{row["res_model"].get<std::string>(), *res_id};
}

OdooResult<std::pair<std::string, std::int64_t>> note_record(OdooApi& client, std::string_view model,
                                                             std::int64_t id,
                                                             const std::optional<RecordRef>& document) {
    // Other records take the note themselves, without a request.
    if (model != ACTIVITY) return std::pair{std::string(model), id};
    auto related = activity_related_record(client, id);
    // The remembered document replaces only an activity that no longer exists. A connection error
    // is passed on, so the note is not posted on the strength of a failed read.
    if (!related && related.error().code == ErrorCode::activity_gone && document)
        return std::pair{document->model, document->id};
    return related;
}

// Gives the timesheet id only if the answer opens the stop wizard and its context names one. A
// context with default_timesheet_id 42 gives 42; any other shape gives none, and
// perform_timer_stop goes on to the other windows.
std::optional<std::int64_t> timesheet_stop_wizard(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto model = answer.find("res_model");
    if (model == answer.end() || !model->is_string() || model->get<std::string>() != STOP_WIZARD)
        return std::nullopt;
    auto context = answer.find("context");
    if (context == answer.end() || !context->is_object()) return std::nullopt;
    auto id = context->find("default_timesheet_id");
    if (id == context->end()) return std::nullopt;
    return json_int(*id);
}

// Splits the text at blank lines and converts each paragraph by itself. "a\r\n\r\nb" first becomes
// "a\n\nb" and then the paragraphs a and b.
std::string note_html(std::string_view text) {
    std::string unix_text;
    unix_text.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return only before a line feed; without this, blank lines typed with
        // Windows line ends would not be found. A lone one is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unix_text.push_back(text[i]);
    }
    std::string out;
    std::string_view rest = unix_text;
    for (;;) {
        const auto cut = rest.find("\n\n");
        const std::string_view paragraph = rest.substr(0, cut);
        // A paragraph that yields no HTML is left out, so extra blank lines add nothing.
        if (auto html = text_to_note_html(paragraph)) out += *html;
        // Without a further break, substr has already taken all that was left.
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
    }
    return out;
}

namespace {

// The text of an HTML body as the chatter shows it, with every run of spaces and line breaks
// folded into one space: Odoo's sanitizer may re-serialise what it was sent.
std::string folded_text(std::string_view html) {
    std::string out;
    bool space = false;
    for (char c : html_to_text(html)) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            // A space is only noted here and written before the next visible character, so none
            // appears at either end: " a \n b " gives "a b".
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Tries the exact bytes first and then the text a reader would see. Bodies that differ only in
// markup or spacing therefore count as the same note.
bool same_note_body(std::string_view stored, std::string_view sent) {
    return stored == sent || folded_text(stored) == folded_text(sent);
}

// Missing and blank text both give none, so a caller can tell that there is no note to send.
std::optional<std::string> optional_note_html(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim_ws(*text);
    if (trimmed.empty()) return std::nullopt;
    return note_html(trimmed);
}

// Uses the same parser as the noon conversion in perform_snooze, which dereferences its result
// without a test of its own.
bool valid_snooze_date(std::string_view date) {
    return parse_user_day(date).has_value();
}

// Lists the priorities of a model in the server's order, marking the current one. An empty list
// means that the model has none, while a failed request is an error.
OdooResult<std::vector<OptionChoice>> priority_selection(OdooApi& client, std::string_view model,
                                                         std::string_view current) {
    // Any descriptor of the model with a priority field is enough; otherwise the function returns
    // without asking the server.
    bool has = model == TASK || model == TICKET;
    for (const BusinessDescriptor& d : business_descriptors())
        if (d.model == model && d.priority_field) has = true;
    std::vector<OptionChoice> out;
    if (!has) return out;
    // The labels are the server's and change only with it: kept with the connection's fields.
    auto selection = client.field_selection(model, "priority");
    if (!selection) return std::unexpected(selection.error());
    if (!selection->is_array()) return out;
    for (const Json& e : *selection) {
        // Each entry should be a pair of texts, key and label. Others are skipped, so the id of
        // every choice is a string, as perform_escalate expects.
        if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) continue;
        const std::string key = e[0].get<std::string>();
        out.push_back(OptionChoice{Json(key), e[1].get<std::string>(), key == current});
    }
    return out;
}

// A list of names known to read. Any other method counts as one that may write, so a new reading
// method has to be added here.
bool is_read_only_method(std::string_view method) {
    return method == "read" || method == "search_read" || method == "search" || method == "search_count" ||
           method == "fields_get" || method == "read_group";
}

}  // namespace qv
