/*
 * Carries out decisions on Odoo records by one pattern: read the record, stop if it is gone or
 * already as wanted, call the Odoo method, then read again and trust the record rather than the
 * answer. When a call fails in a way that may have lost only the answer, the same second read
 * settles whether it took effect. Approvals also need a token computed from the row the user saw,
 * which must match one computed from a fresh row before anything is sent. Follow-up notes have two
 * steps, building the text and then posting it. The functions keep no state between calls, so what
 * one needs from an earlier one travels in its arguments.
 */
#include "core/odoo/decisions.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/odoo/readers.h"
#include "core/odoo/text.h"

namespace qv {

namespace {

// Forces transient off whatever odoo_error set for the kind, so an error built here never reads as
// a passing failure that a repeat could cure. The detail is in most calls the model name.
OdooError fixed(ErrorKind kind, std::string message, std::optional<std::string_view> detail = std::nullopt) {
    OdooError e = odoo_error(kind, std::move(message));
    e.transient = false;
    if (detail) e.detail = std::string(*detail);
    return e;
}

// Takes the error by value so that it can wrap a call to fixed() inside one expression.
OdooError coded(OdooError e, ErrorCode code) {
    e.code = code;
    return e;
}

bool among(std::span<const std::string_view> list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

// `previous` holds the values read before the call. Only mark_won_lost fills it, and only when the
// status is applied.
ActionResult result(const OdooActionRequest& req, ActionStatus status, std::optional<Json> previous = {}) {
    return ActionResult{req.op_id, req.uid, std::move(previous), status};
}

// No rows and a row without readable text both give an empty string. A caller that must tell a
// deleted record from an empty field has to test the rows first, as start_production does.
std::string first_text(const std::vector<Json>& rows, std::string_view field) {
    if (rows.empty()) return {};
    return row_str(rows.front(), field).value_or("");
}

// For a call that Odoo answered without error while the second read shows the state was not
// reached. The state goes into the message and also into params, where it can be read without
// parsing the text.
OdooError not_applied(std::string_view state, std::string_view model) {
    OdooError e = fixed(ErrorKind::not_applied,
                        fmt::format("Odoo no cambió el estado (sigue en {}): no se ha hecho", state), model);
    e.params["state"] = std::string(state);
    return e;
}

// Whether a state-changing call that failed may still have been carried out: its answer, not
// the call, may be what was lost. A server that asks to slow down did not take it.
bool may_have_taken(const OdooError& e) {
    // Errors that are not transient count as a definite no, so callers return them without
    // spending a second read.
    return e.transient && e.kind != ErrorKind::rate_limited;
}

// A call Odoo may have carried out, whose outcome the read after it could not tell either.
OdooError unconfirmed(const OdooError& sent, const OdooError& read, std::string_view model) {
    // Built on fixed(), so it is not transient: repeating a call that may already have run could
    // run it twice. The error of the call is kept whole as the cause, while the error of the read
    // appears only in the message.
    OdooError e =
        coded(fixed(ErrorKind::upstream_error,
                    fmt::format("Odoo no contestó ({}) ni se pudo leer cómo quedó ({}): puede que ya "
                                "esté hecho, revísalo en Odoo",
                                sent.text(), read.text()),
                    model),
              ErrorCode::unconfirmed);
    e.params["cause"] = error_json(to_error(sent));
    return e;
}

// A method's answer that opens a window: Odoo wants the user in its own dialog.
std::optional<std::string> window_opened(const Json& answer) {
    // Plain answers such as true or a number never open a window.
    if (!answer.is_object()) return std::nullopt;
    auto type = answer.find("type");
    // A substring match, so both "ir.actions.act_window" and a longer type containing "act_window"
    // count.
    const bool is_window = type != answer.end() && type->is_string() &&
                           type->get<std::string>().find("act_window") != std::string::npos;
    auto model = answer.find("res_model");
    // A res_model is enough even when the type is something else. An object with neither sign,
    // such as one whose type is "ir.actions.client", is an ordinary answer.
    if (!is_window && model == answer.end()) return std::nullopt;
    // The name shown is the model if it is text, else the type. The last resort is an empty
    // string, which still means a window opened, since the caller tests whether there is a value
    // and not what it holds.
    if (model != answer.end() && model->is_string()) return model->get<std::string>();
    if (type != answer.end() && type->is_string()) return type->get<std::string>();
    return std::string();
}

// The approving method where a series differs: up to 18 a leave's second approval is
// action_validate (action_approve takes only "confirm"), and 17 approves an allocation only with
// action_validate (it has no action_approve).
std::string series_method(OdooApi& client, const DecisionPlan& plan, ActionKind kind,
                          std::string_view state) {
    // The series is asked for only when it can matter: refusals and other models return before
    // that call.
    if (kind != ActionKind::approve) return plan.method;
    const bool leave = plan.model == "hr.leave";
    if (!leave && plan.model != "hr.leave.allocation") return plan.method;
    const auto series = client.server_series();
    // With an unknown series the descriptor's method stands.
    if (!series) return plan.method;
    // A leave on series 17 in "validate1" gets action_validate, while the same leave in "confirm"
    // keeps the plan's method, and so do both on series 19.
    if (leave && *series <= 18 && state == "validate1") return "action_validate";
    if (!leave && *series <= 17) return "action_validate";
    return plan.method;
}

// won, lost or pending as crm.lead's won_status says it; without that field (Community before 19)
// from what it is computed of: won is active at 100 %, lost is archived.
std::string won_status_of(const Json& row, bool has_field) {
    // A field without text gives an empty status, which equals neither "won" nor "lost" and so
    // never counts as already done.
    if (has_field) return row_str(row, "won_status").value_or("");
    // A missing `active` counts as active. This test comes before the probability, so an archived
    // record at 100 is lost, not won.
    const bool active = row_bool(row, "active").value_or(true);
    if (!active) return "lost";
    auto it = row.is_object() ? row.find("probability") : row.end();
    // A missing or non-numeric probability is pending, and so is 99.9.
    const bool full = it != row.end() && it->is_number() && it->get<double>() >= 100.0;
    return full ? "won" : "pending";
}

}  // namespace

// ---- approvals ----

OdooResult<DecisionPlan> decision_preflight(std::string_view uid, ActionKind kind) {
    // Uses only the uid and the descriptors, with no client, so a request that can't apply is
    // turned down before any call to Odoo.
    auto split = parse_item_uid(uid);
    if (!split) return std::unexpected(split.error());
    const auto& [model, id] = *split;
    // The plan keeps this pointer, so the descriptor must outlive it. approval_spec is
    // dereferenced below without a test: decision_descriptor has to return only descriptors that
    // have one.
    const BusinessDescriptor* d = decision_descriptor(model);
    if (!d)
        return std::unexpected(
            fixed(ErrorKind::unsupported, fmt::format("aprobar o rechazar no aplica a {}", model)));
    std::string method;
    if (kind == ActionKind::approve) {
        method = d->approval_spec->approve_method;
    } else if (kind == ActionKind::refuse) {
        // The refuse method is optional in the spec. Where there is none, the error sends the user
        // to decide in Odoo.
        if (!d->approval_spec->refuse_method)
            return std::unexpected(decide_in_odoo_error(DecisionStyle::refuse));
        method = *d->approval_spec->refuse_method;
    } else {
        return std::unexpected(
            fixed(ErrorKind::unsupported, fmt::format("'{}' no es una decisión", action_kind_name(kind))));
    }
    return DecisionPlan{model, id, d, std::move(method)};
}

OdooResult<std::optional<Json>> approval_detail(OdooApi& client, const DecisionPlan& plan) {
    std::vector<std::string> fields(plan.descriptor->base_fields.begin(), plan.descriptor->base_fields.end());
    // The status field and write_date feed decision_token, and without them it would hash empty
    // slots. They are added only if the descriptor doesn't already list them, so no field is asked
    // for twice.
    for (std::string_view extra :
         {plan.descriptor->approval_spec->status_field, std::string_view("write_date")})
        if (std::ranges::find(fields, extra) == fields.end()) fields.emplace_back(extra);
    auto rows = client.read(plan.model, {plan.id}, fields);
    if (!rows) return std::unexpected(rows.error());
    // A deleted document is a success holding no row, which keeps it apart from a failed read.
    if (rows->empty()) return std::optional<Json>{};
    return std::optional<Json>(std::move(rows->front()));
}

std::string fnv1a64_hex(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The bytes must be unsigned: a signed char above 127 would be sign-extended and flip the
    // upper bits of the hash. The multiplication wraps modulo 2^64, as unsigned arithmetic
    // guarantees.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // Padding with zeros keeps the length at 16 digits even when the top bits are zero.
    return fmt::format("{:016x}", h);
}

std::string decision_token(std::string_view uid, ActionKind kind, const BusinessDescriptor& descriptor,
                           const Json& row) {
    // The token must come out the same from the row shown to the user and from the fresh one, so
    // both should be read with approval_detail. Since the action is part of it, a token confirmed
    // for approving doesn't fit a refusal.
    const std::string state = row_str(row, descriptor.approval_spec->status_field).value_or("");
    std::string amount;
    if (descriptor.amount_field && row.is_object()) {
        auto it = row.find(std::string(*descriptor.amount_field));
        // The raw JSON text is hashed, so 100 and 100.0 give different tokens. A descriptor
        // without an amount field leaves an empty slot between two bars.
        if (it != row.end()) amount = it->dump();
    }
    const std::string write_date = row_str(row, "write_date").value_or("");
    return fnv1a64_hex(fmt::format("{}|{}|{}|{}|{}", uid, action_kind_name(kind), state, amount, write_date));
}

DecisionState decision_state(const BusinessDescriptor& descriptor, ActionKind kind, const Json& row) {
    const ApprovalSpec& spec = *descriptor.approval_spec;
    DecisionState s;
    s.state = row_str(row, spec.status_field).value_or("");
    s.pending = among(spec.pending, s.state);
    // `done` depends on the action: an already refused document is done for a refusal but not for
    // an approval. A state in none of the lists leaves both flags false, which decide_approval
    // reports as an error.
    s.done = !s.pending && among(kind == ActionKind::refuse ? spec.refused : spec.approved, s.state);
    return s;
}

std::string decision_title(const BusinessDescriptor& descriptor, const Json& row, std::int64_t id) {
    for (std::string_view field : descriptor.title_fields) {
        if (auto text = row_str(row, field)) return *text;
        if (auto m2o = row_many2one(row, field)) return m2o->name;
    }
    return fmt::format("#{}", id);
}

OdooResult<ActionResult> decide_approval(OdooApi& client, const OdooActionRequest& req) {
    auto plan = decision_preflight(req.uid, req.kind);
    if (!plan) return std::unexpected(plan.error());
    // params is const, and operator[] on a const JSON object requires the key to exist, hence the
    // contains() test first.
    const Json* token =
        req.params.is_object() && req.params.contains("confirmacion") ? &req.params["confirmacion"] : nullptr;
    if (!token || !token->is_string() || token->get<std::string>().empty())
        return std::unexpected(
            fixed(ErrorKind::confirmation_required,
                  "aprobar o rechazar exige confirmar antes la ficha con quién pide y cuánto", plan->model));
    auto row = approval_detail(client, *plan);
    if (!row) return std::unexpected(row.error());
    // A deleted document is a normal result, not an error.
    if (!*row) return result(req, ActionStatus::gone);
    const DecisionState before = decision_state(*plan->descriptor, req.kind, **row);
    // The state is tested before the token. A document someone else has decided also has a stale
    // token, and the other order would report it as changed instead of already done.
    if (!before.pending) {
        if (before.done) return result(req, ActionStatus::already_done);
        return std::unexpected(with_model(not_pending_error(before.state), plan->model));
    }
    // Recomputed from the row just read, so a change to its state, amount or write date since the
    // user confirmed stops the call.
    if (decision_token(req.uid, req.kind, *plan->descriptor, **row) != token->get<std::string>())
        return std::unexpected(fixed(ErrorKind::confirmation_stale,
                                     "el documento cambió desde que se confirmó: hay que volver a mirarlo",
                                     plan->model));
    // Needs the state just read, because the method for a leave can depend on which approval it is
    // waiting for.
    const std::string method = series_method(client, *plan, req.kind, before.state);
    // The single positional argument is itself a list of ids, hence an array inside the argument
    // list.
    auto answer = client.execute_kw(plan->model, method, {Json::array({plan->id})}, Json::object());
    const auto& spec = *plan->descriptor->approval_spec;
    // Being in the approved list is not enough, as a state can be both pending and approved. A
    // leave going from "confirm" to "validate1" has been decided if the spec lists "validate1" as
    // approved, but one that was in "validate1" and still is has not. A document that has vanished
    // gives an empty state, which differs from the one before but must still be in the list to
    // count.
    const auto decided = [&](const std::optional<Json>& row, std::string& state) {
        state = row ? row_str(*row, spec.status_field).value_or("") : std::string();
        return state != before.state &&
               among(req.kind == ActionKind::refuse ? spec.refused : spec.approved, state);
    };
    if (!answer) {
        if (!may_have_taken(answer.error())) return std::unexpected(answer.error());
        // Only the answer may have been lost: the document says whether Odoo decided.
        auto now = approval_detail(client, *plan);
        if (!now) return std::unexpected(unconfirmed(answer.error(), now.error(), plan->model));
        std::string state;
        if (decided(*now, state)) return result(req, ActionStatus::applied);
        // The document was read and shows no decision, so the error of the call is returned
        // unchanged, transient flag included.
        return std::unexpected(answer.error());
    }
    // Tested before the second read: this answer already says that Odoo is waiting for its own
    // dialog, which is more useful than a message that the state did not change.
    if (auto window = window_opened(*answer))
        return std::unexpected(
            fixed(ErrorKind::wizard_required,
                  fmt::format("Odoo pide confirmar en su propia ventana ({}): no se ha hecho", *window),
                  plan->model));
    auto after = approval_detail(client, *plan);
    if (!after) {
        // Odoo took the call: asking to repeat it would be wrong, the state is just not known yet.
        OdooError e =
            coded(fixed(ErrorKind::upstream_error,
                        fmt::format("la decisión se envió a Odoo, pero no se pudo leer cómo quedó ({}): se "
                                    "está comprobando y la próxima sincronización lo mostrará",
                                    after.error().text()),
                        plan->model),
                  ErrorCode::decision_unread);
        e.params["cause"] = error_json(to_error(after.error()));
        return std::unexpected(std::move(e));
    }
    std::string state;
    if (decided(*after, state)) return result(req, ActionStatus::applied);
    return std::unexpected(not_applied(state, plan->model));
}

// ---- won, lost, start ----

OdooResult<ActionResult> mark_won_lost(OdooApi& client, const OdooActionRequest& req) {
    auto split = parse_item_uid(req.uid);
    if (!split) return std::unexpected(split.error());
    const auto& [model, id] = *split;
    // Also rejects models that support only the other of the two actions.
    if (!descriptor_with_action(model, req.kind))
        return std::unexpected(fixed(ErrorKind::unsupported,
                                     fmt::format("'{}' no aplica a {}", action_kind_name(req.kind), model),
                                     model));
    std::optional<std::int64_t> reason;
    if (req.params.is_object() && req.params.contains("lost_reason_id") &&
        !req.params["lost_reason_id"].is_null()) {
        const Json& v = req.params["lost_reason_id"];
        // Beyond the signed maximum, 9223372036854775807, the conversion would wrap:
        // 9223372036854775808 would become a negative id. Signed JSON integers already fit, so
        // only unsigned ones are compared. A null was skipped above and means no reason.
        const bool fits =
            v.is_number_integer() &&
            (!v.is_number_unsigned() ||
             v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        if (!fits)
            return std::unexpected(
                coded(fixed(ErrorKind::upstream_error, "'lost_reason_id' tiene que ser el id de un motivo"),
                      ErrorCode::bad_request));
        reason = v.get<std::int64_t>();
    }
    auto known = client.model_fields(model);
    if (!known) return std::unexpected(known.error());
    // Asking Odoo to read a field the model lacks fails the whole read, so won_status is requested
    // only when the model has it. Both reads and both calls of won_status_of must use this same
    // flag.
    const bool has_status = *known && (*known)->contains("won_status");
    std::vector<std::string> fields = {
        "id", "active", "stage_id", "probability", "automated_probability", "lost_reason_id"};
    if (has_status) fields.insert(fields.begin() + 2, "won_status");
    auto rows = client.read(model, {id}, fields);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return result(req, ActionStatus::gone);
    const Json row = rows->front();
    const std::string target = req.kind == ActionKind::won ? "won" : "lost";
    if (won_status_of(row, has_status) == target) return result(req, ActionStatus::already_done);

    // An empty many2one is written as false, the form Odoo itself uses.
    const auto m2o = [&](std::string_view field) {
        auto v = row_many2one(row, field);
        return v ? Json(v->id) : Json(false);
    };
    const auto number = [&](std::string_view field) {
        auto it = row.find(std::string(field));
        return it != row.end() ? *it : Json(0.0);
    };
    const Json active(row_bool(row, "active").value_or(true));
    // Filled from the first read, because once the method has run the old values are gone. The two
    // branches keep different fields: winning can move the stage, losing can change the reason and
    // the automated probability.
    Json previous = Json::object();
    Json kwargs = Json::object();
    std::string method;
    if (req.kind == ActionKind::won) {
        previous["stage_id"] = m2o("stage_id");
        previous["probability"] = number("probability");
        previous["active"] = active;
        method = "action_set_won";
    } else {
        previous["active"] = active;
        previous["probability"] = number("probability");
        previous["automated_probability"] = number("automated_probability");
        previous["lost_reason_id"] = m2o("lost_reason_id");
        method = "action_set_lost";
        // Sent only when given, and only for a loss. On a won request the value is still validated
        // above but goes no further.
        if (reason) kwargs["lost_reason_id"] = *reason;
    }
    auto answer = client.execute_kw(model, method, {Json::array({id})}, std::move(kwargs));
    if (!answer && !may_have_taken(answer.error())) return std::unexpected(answer.error());
    // Just what won_status_of needs, with the field or without it.
    std::vector<std::string> check = {"id", "active", "probability"};
    if (has_status) check.emplace_back("won_status");
    // One read serves both outcomes: it checks a call that was answered and settles one whose
    // answer may have been lost.
    auto after = client.read(model, {id}, check);
    if (!answer) {
        // Only the answer may have been lost: the record says whether Odoo marked it.
        if (!after) return std::unexpected(unconfirmed(answer.error(), after.error(), model));
        if (!after->empty() && won_status_of(after->front(), has_status) == target)
            return result(req, ActionStatus::applied, std::move(previous));
        return std::unexpected(answer.error());
    }
    if (!after) return std::unexpected(after.error());
    // A record that vanished has an empty status, which matches neither target and ends as not
    // applied.
    const std::string status = after->empty() ? std::string() : won_status_of(after->front(), has_status);
    if (status != target) return std::unexpected(not_applied(status, model));
    return result(req, ActionStatus::applied, std::move(previous));
}

OdooResult<ActionResult> start_production(OdooApi& client, const OdooActionRequest& req) {
    auto split = parse_item_uid(req.uid);
    if (!split) return std::unexpected(split.error());
    const auto& [model, id] = *split;
    if (!descriptor_with_action(model, ActionKind::start))
        return std::unexpected(
            fixed(ErrorKind::unsupported, fmt::format("empezar no aplica a {}", model), model));
    // Three states count as started, since an order may already have moved past "progress" by the
    // time it is read.
    const auto started = [](std::string_view s) { return s == "progress" || s == "to_close" || s == "done"; };
    auto rows = client.read(model, {id}, {"id", "state"});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return result(req, ActionStatus::gone);
    const std::string state = first_text(*rows, "state");
    // Comes before the series test, so on Odoo 17 an order that is already running is reported as
    // done instead of sending the user to Odoo.
    if (started(state)) return result(req, ActionStatus::already_done);
    // An unknown series goes on to the call.
    if (auto series = client.server_series(); series && *series <= 17)
        return std::unexpected(
            coded(fixed(ErrorKind::decide_in_odoo,
                        "en Odoo 17 la fabricación empieza desde su orden de trabajo: ábrela en Odoo", model),
                  ErrorCode::start_in_odoo));
    // Only a confirmed order can be started. Drafts and cancelled orders end here, with their
    // state in the error.
    if (state != "confirmed") return std::unexpected(with_model(not_pending_error(state), model));
    auto answer = client.execute_kw(model, "action_start", {Json::array({id})}, Json::object());
    if (!answer && !may_have_taken(answer.error())) return std::unexpected(answer.error());
    auto after = client.read(model, {id}, {"id", "state"});
    if (!answer) {
        // Only the answer may have been lost: the order says whether Odoo started it.
        if (!after) return std::unexpected(unconfirmed(answer.error(), after.error(), model));
        // If the order has vanished, first_text gives an empty string, which is not a started
        // state, so the error of the call is returned.
        if (started(first_text(*after, "state"))) return result(req, ActionStatus::applied);
        return std::unexpected(answer.error());
    }
    if (!after) return std::unexpected(after.error());
    const std::string now = first_text(*after, "state");
    if (!started(now)) return std::unexpected(not_applied(now, model));
    return result(req, ActionStatus::applied);
}

// ---- follow-up note ----

std::string follow_note_label(std::string_view action, const Json& params, bool english) {
    struct Label {
        std::string_view action, es, en;
    };
    static constexpr Label LABELS[] = {
        {"done", "Marcado como hecho", "Marked as done"},
        {"undo", "Cambio deshecho", "Change undone"},
        {"won", "Marcada como ganada", "Marked as won"},
        {"lost", "Marcada como perdida", "Marked as lost"},
        {"close", "Cerrado", "Closed"},
        {"stage", "Etapa cambiada", "Stage changed"},
        {"priority", "Prioridad cambiada", "Priority changed"},
        {"escalate", "Escalado", "Escalated"},
        {"assign", "Reasignado", "Reassigned"},
        {"timer", "Temporizador iniciado", "Timer started"},
        {"timer_start", "Temporizador iniciado", "Timer started"},
        {"timer_stop", "Temporizador detenido", "Timer stopped"},
        {"start", "Producción iniciada", "Production started"},
        {"approve", "Aprobado", "Approved"},
        {"refuse", "Rechazado", "Refused"},
    };
    // Handled apart from the table because its label carries the date. The date is copied as it
    // came, with no parsing or escaping: follow_note_text escapes the whole label before it goes
    // into HTML.
    if (action == "snooze") {
        if (params.is_object() && params.contains("date") && params["date"].is_string()) {
            const std::string date = params["date"].get<std::string>();
            return english ? fmt::format("Snoozed to {}", date) : fmt::format("Pospuesto al {}", date);
        }
        return english ? "Snoozed" : "Pospuesto";
    }
    // An action missing from the table gets the generic label below, so a new one still produces a
    // note.
    for (const Label& l : LABELS)
        if (l.action == action) return std::string(english ? l.en : l.es);
    return english ? "Changed" : "Modificado";
}

OdooResult<FollowNote> follow_note_text(OdooApi& client, std::int64_t signer,
                                        const std::vector<std::int64_t>& responsables,
                                        std::string_view language, std::string_view action,
                                        const Json& params) {
    // The signer and the colleagues are fetched in a single read. The signer is skipped in the
    // loop so as not to be asked for twice.
    std::vector<std::int64_t> ids{signer};
    for (std::int64_t r : responsables)
        if (r != signer) ids.push_back(r);
    auto rows = client.read("res.users", ids, {"id", "name", "partner_id"});
    if (!rows) return std::unexpected(rows.error());
    std::vector<UserPartnerRow> users;
    for (const Json& row : *rows)
        if (auto u = parse_user_partner_row(row)) users.push_back(std::move(*u));

    // Stands in when the signer's row is missing or can't be parsed: user 7 signs as "#7".
    std::string signer_name = fmt::format("#{}", signer);
    for (const UserPartnerRow& u : users)
        if (u.id == signer) {
            signer_name = u.name;
            break;
        }
    FollowNote note;
    std::string mentions;
    for (const UserPartnerRow& u : users) {
        if (u.id == signer) continue;
        if (!mentions.empty()) mentions += ' ';
        // A mention needs both parts: the link in the text and the partner id in partner_ids,
        // which Odoo uses to notify. A user without a partner is named in plain text and gets no
        // notification through this list.
        if (u.partner_id) {
            mentions += fmt::format(
                R"(<a href="#" class="o_mail_redirect" data-oe-id="{}" data-oe-model="res.partner" target="_blank">@{}</a>)",
                *u.partner_id, html_escape(u.name));
            note.partner_ids.push_back(*u.partner_id);
        } else {
            mentions += "@" + html_escape(u.name);
        }
    }
    // "en", "en_US" and "en_GB" select English, and every other language gets Spanish.
    const bool english = language.size() >= 2 && language.starts_with("en");
    // Escaped because a snooze label contains text from params. The names are escaped too, while
    // the mentions are already HTML and must not be escaped again.
    const std::string label = html_escape(follow_note_label(action, params, english));
    const std::string sentence =
        english ? fmt::format("{} from Quorvalen (follow-up) by {}.", label, html_escape(signer_name))
                : fmt::format("{} desde Quorvalen (seguimiento) por {}.", label, html_escape(signer_name));
    note.html = mentions.empty() ? fmt::format("<p>{}</p>", sentence)
                                 : fmt::format("<p>{} {}</p>", sentence, mentions);
    return note;
}

OdooResult<std::pair<std::string, std::int64_t>> follow_note_target(OdooApi& client, std::string_view model,
                                                                    std::int64_t id) {
    // Only an activity costs a call. Any other pair comes back unchanged, without checking that
    // the record exists.
    if (model == "mail.activity") return activity_related_record(client, id);
    return std::pair{std::string(model), id};
}

Status<OdooError> post_follow_note(OdooApi& client, std::string_view model, std::int64_t id,
                                   const FollowNote& note) {
    // Resolved at posting time, so given an activity this needs it to still exist. If the action
    // may delete it, call follow_note_target first and pass its result here.
    auto target = follow_note_target(client, model, id);
    if (!target) return std::unexpected(target.error());
    const auto& [target_model, target_id] = *target;
    Json kwargs = Json::object();
    kwargs["body"] = note.html;
    // Without this flag Odoo treats the body as plain text and would show the tags.
    kwargs["body_is_html"] = true;
    kwargs["message_type"] = "comment";
    // This subtype makes the message an internal note rather than one sent to the record's
    // followers.
    kwargs["subtype_xmlid"] = "mail.mt_note";
    if (!note.partner_ids.empty()) kwargs["partner_ids"] = note.partner_ids;
    auto answer =
        client.execute_kw(target_model, "message_post", {Json::array({target_id})}, std::move(kwargs));
    if (!answer) return std::unexpected(answer.error());
    // A message id, an object or a non-empty list counts as created. Null, a boolean or an empty
    // list does not, even though the call itself reported no error.
    const bool created =
        answer->is_number() || answer->is_object() || (answer->is_array() && !answer->empty());
    if (!created)
        return std::unexpected(coded(
            fixed(ErrorKind::upstream_error, "message_post no devolvió el mensaje creado", target_model),
            ErrorCode::note_not_returned));
    return {};
}

}  // namespace qv
