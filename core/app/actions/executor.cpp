#include <fmt/format.h>

#include "core/app/actions/actions.h"
#include "core/app/follow/cache.h"
#include "core/app/instances/client.h"
#include "core/common/log.h"
#include "core/odoo/decisions.h"
#include "core/odoo/item_uid.h"
#include "core/odoo/readers.h"

namespace qv {

namespace {

ActionOutcome action_failed(const ActionRequest& req, Error error) {
    return failed_outcome(req.op_id, req.uid, std::move(error));
}

ActionOutcome action_failed(const ActionRequest& req, const OdooError& error) {
    return action_failed(req, to_error(error));
}

ActionOutcome answered(const ActionRequest& req, Outcome outcome, std::optional<std::string> detail = {}) {
    return ActionOutcome{req.op_id, req.uid, outcome, std::move(detail)};
}

OdooError plain_error(ErrorKind kind, std::string message) {
    OdooError e = odoo_error(kind, std::move(message));
    e.transient = false;
    return e;
}

// A text column or meta key of the item: its own row first, else the followed one.
std::optional<std::string> item_text(Cache& cache, std::string_view uid, std::string_view column,
                                     std::optional<std::string_view> meta_key) {
    const std::string expr = meta_key ? std::string("json_extract(meta, '$.' || ?2)") : std::string(column);
    const std::string sql = fmt::format(
        "SELECT {0} FROM items WHERE uid = ?1 UNION ALL SELECT {0} FROM seguimiento_items WHERE uid = ?1 "
        "LIMIT 1",
        expr);
    auto locked = cache.lock();
    auto stmt = locked->prepare(sql);
    if (!stmt) return std::nullopt;
    if (meta_key ? !stmt->bind_all(uid, *meta_key) : !stmt->bind_all(uid)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return std::nullopt;
    auto text = stmt->text(0);
    if (!text) return std::nullopt;
    return std::move(*text);
}

ActionOutcome open_url_outcome(const ActionRequest& req, const ActionHost& host, std::string_view url) {
    if (auto opened = host.open_url(url); !opened) {
        Error e = opened.error();
        e.message = fmt::format("no se pudo abrir el navegador: {}", e.message);
        return action_failed(req, std::move(e));
    }
    return answered(req, Outcome::applied);
}

ActionOutcome open_item_link(const ActionRequest& req, const ActionHost& host, Cache& cache, bool join) {
    auto link = join ? item_text(cache, req.uid, "", "videocall_url") : item_text(cache, req.uid, "url", {});
    if (!link || link->empty())
        return action_failed(
            req, join ? Error{"este evento no trae enlace de videollamada", ErrorCode::no_video_link}
                      : Error{"este ítem no trae enlace a Odoo", ErrorCode::no_link});
    if (!link->starts_with("https://") && !link->starts_with("http://"))
        return action_failed(req, Error{"enlace no válido", ErrorCode::bad_link});
    return open_url_outcome(req, host, *link);
}

ActionOutcome related_record(const ActionRequest& req, const ActionHost& host, Cache& cache) {
    auto instance = uid_instance(req.uid);
    if (!instance) return action_failed(req, Error{"uid sin instancia", ErrorCode::bad_uid});
    auto config = host.instance(*instance);
    if (!config)
        return action_failed(req, Error{"esa instancia ya no está conectada", ErrorCode::connection_gone});
    std::optional<RecordRef> related;
    {
        auto locked = cache.lock();
        related = cached_related_record(locked.conn(), req.uid);
    }
    if (!related)
        return action_failed(
            req, Error{"esta actividad no dice a qué registro pertenece", ErrorCode::no_related_record});
    std::string_view base = config->base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    return open_url_outcome(
        req, host, fmt::format("{}/web#id={}&model={}&view_type=form", base, related->id, related->model));
}

// Forwards every call, noting whether one that may change a record was sent. `reads_only`: such a
// call is not sent but refused, so that an action run through it only reads whether Odoo has it.
class CallWatch final : public OdooApi {
  public:
    explicit CallWatch(OdooApi& inner, bool reads_only = false) : inner_(inner), reads_only_(reads_only) {}
    OdooResult<Json> execute_kw(std::string_view model, std::string_view method,
                                const std::vector<Json>& args, Json kwargs) override {
        if (!is_read_only_method(method)) {
            write_sent_ = true;
            if (reads_only_) return std::unexpected(plain_error(ErrorKind::unsupported, "solo se lee"));
        }
        return inner_.execute_kw(model, method, args, std::move(kwargs));
    }
    // What the connection learned of its server serves the wrapped calls too.
    std::optional<int> server_series() override { return inner_.server_series(); }
    OdooResult<std::optional<FieldSet>> model_fields(std::string_view model) override {
        return inner_.model_fields(model);
    }
    OdooResult<Json> field_selection(std::string_view model, std::string_view field) override {
        return inner_.field_selection(model, field);
    }
    bool known_missing(std::string_view model) override { return inner_.known_missing(model); }
    void learn_missing(std::string_view model) override { inner_.learn_missing(model); }
    OdooResult<bool> user_has_group(std::int64_t uid, std::string_view group) override {
        return inner_.user_has_group(uid, group);
    }
    bool write_sent() const { return write_sent_; }

  private:
    OdooApi& inner_;
    bool reads_only_;
    bool write_sent_ = false;
};

std::string rsvp_state(std::string_view action) {
    if (action == "rsvp_no") return "declined";
    if (action == "rsvp_maybe") return "tentative";
    return "accepted";
}

// Kinds that a replay could run twice, or whose later steps a replay could never finish, once
// Odoo may have taken their first write.
bool unsafe_to_repeat(ActionKind kind) {
    return kind == ActionKind::note || kind == ActionKind::assign || kind == ActionKind::rsvp ||
           kind == ActionKind::timer_stop;
}

// A write whose answer was lost, kept to be sent again once Odoo says it does not have it: the
// replay asks first (a note by its chatter, the others by the record it reads before writing).
// `previous`: the record's values before the first write, for the undo of the resend. False when
// it could not be stored.
bool keep_to_confirm(const ActionRequest& req, Cache& cache, std::string_view instance,
                     const std::optional<Json>& previous) {
    sql::SqlStatus kept;
    {
        auto locked = cache.lock();
        auto tx = sql::Transaction::begin(locked.conn(), "BEGIN IMMEDIATE");
        if (!tx) {
            kept = std::unexpected(tx.error());
        } else {
            kept = enqueue_pending_op(locked.conn(), req, instance);
            if (kept) kept = confirm_before_retry(locked.conn(), req.op_id);
            if (kept && previous) kept = keep_previous(locked.conn(), req.op_id, *previous);
            if (kept) kept = tx->commit();
        }
    }
    if (!kept)
        logf("[acciones] {} de {} no se pudo guardar para comprobarla: {}", req.action, req.uid,
             kept.error().text());
    return kept.has_value();
}

ActionOutcome route_failure(const ActionRequest& req, Cache& cache, std::string_view instance,
                            const OdooError& error, std::optional<ActionKind> kind, bool write_sent,
                            const std::optional<Json>& previous = std::nullopt) {
    if (is_approval_decision(req.action)) return action_failed(req, decision_not_queued(error));
    if (!error.transient) return action_failed(req, error);
    const std::string text = error.text();
    const Error cause = to_error(error);
    if (write_sent && kind && unsafe_to_repeat(*kind)) {
        // A row of the queue kept what tells its own write apart (its chatter mark, the record's
        // values before it), and so does one the end of the program cut short: the replay asks
        // Odoo before sending it again, so that it lands once.
        if (*kind != ActionKind::timer_stop && (req.from_queue || odoo_calls_cut()) &&
            keep_to_confirm(req, cache, instance, previous)) {
            logf("[acciones] {} de {} sin respuesta de Odoo ({}): queda para comprobarla y no repetirla",
                 req.action, req.uid, text);
            return answered(req, Outcome::queued, text);
        }
        if (*kind == ActionKind::timer_stop)
            return action_failed(
                req,
                caused(ErrorCode::unconfirmed_timer_stop,
                       fmt::format("Odoo no confirmó la parada del temporizador ni su hoja de horas ({}). No "
                                   "se deja pendiente para no perder el tiempo: revisa la tarea en Odoo.",
                                   text),
                       cause));
        return action_failed(
            req,
            caused(ErrorCode::unconfirmed,
                   fmt::format("Odoo no confirmó la acción ({}) y puede que ya esté hecha, así que no se "
                               "deja pendiente: revisa el registro en Odoo.",
                               text),
                   cause));
    }
    if (kind == ActionKind::timer_start || kind == ActionKind::timer_stop)
        return action_failed(req, caused(ErrorCode::offline_timer,
                                         fmt::format("Sin conexión con Odoo ({}). El temporizador no se deja "
                                                     "pendiente: vuelve a intentarlo cuando haya conexión.",
                                                     text),
                                         cause));
    if (!queued_form(req))
        return action_failed(req, caused(ErrorCode::offline,
                                         fmt::format("Sin conexión con Odoo ({}). Esta acción no se deja "
                                                     "pendiente: repítela cuando vuelva la conexión.",
                                                     text),
                                         cause));
    sql::SqlStatus stored;
    {
        auto locked = cache.lock();
        stored = enqueue_pending_op(locked.conn(), req, instance);
    }
    if (!stored)
        return action_failed(
            req, caused(ErrorCode::offline_not_stored,
                        fmt::format(
                            "Sin conexión con Odoo ({}) y no se pudo guardar la acción para más tarde ({}): "
                            "repítela cuando vuelva la conexión.",
                            text, stored.error().text()),
                        cause, Json{{"store", error_json(to_error(stored.error()))}}));
    return answered(req, Outcome::queued, text);
}

// The record whose chatter a note goes to: an activity's document.
OdooResult<std::pair<std::string, std::int64_t>> note_target(OdooApi& client, const ActionRequest& req) {
    auto split = parse_item_uid(req.uid);
    if (!split) return std::unexpected(split.error());
    return note_record(client, split->first, split->second, req.note_document);
}

// The newest message of the note's chatter (0 when it has none).
OdooResult<std::int64_t> newest_chatter_message(OdooApi& client, const ActionRequest& req) {
    auto target = note_target(client, req);
    if (!target) return std::unexpected(target.error());
    Domain domain;
    push_term_str(domain, "model", "=", target->first);
    push_term_int(domain, "res_id", "=", target->second);
    Json kwargs = Json::object();
    kwargs["order"] = "id desc";
    kwargs["limit"] = 1;
    auto rows = client.search_read("mail.message", domain, {"id"}, std::move(kwargs));
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty() || !rows->front().is_object()) return 0;
    return rows->front().value("id", std::int64_t{0});
}

// Whether (model, id)'s chatter holds `sent` (a note's HTML) by `author`, among the messages
// `domain` narrows to (a mark, a date).
OdooResult<bool> chatter_holds(OdooApi& client, const std::pair<std::string, std::int64_t>& record,
                               std::int64_t author, std::string_view sent, Domain domain = {}) {
    push_term_str(domain, "model", "=", record.first);
    push_term_int(domain, "res_id", "=", record.second);
    push_term_int(domain, "author_id", "=", author);
    auto rows = client.search_read("mail.message", domain, {"body"}, Json::object());
    if (!rows) return std::unexpected(rows.error());
    for (const Json& row : *rows) {
        if (!row.is_object() || !row.contains("body") || !row["body"].is_string()) continue;
        if (same_note_body(row["body"].get_ref<const std::string&>(), sent)) return true;
    }
    return false;
}

// Whether a note whose answer was lost is in the record's chatter: the same body, by this user,
// posted after the row's chatter mark. A row kept by an older version has no mark: since it was
// queued, then.
OdooResult<bool> note_in_chatter(OdooApi& client, const WriteClient& user, Cache& cache,
                                 const ActionRequest& req) {
    const Json* body = req.params.is_object() && req.params.contains("body") ? &req.params["body"] : nullptr;
    if (!body || !body->is_string()) return false;
    auto target = note_target(client, req);
    if (!target) return std::unexpected(target.error());
    Domain domain;
    if (req.chatter_mark) {
        push_term_int(domain, "id", ">", *req.chatter_mark);
        std::optional<std::int64_t> bound;
        {
            auto locked = cache.lock();
            bound = next_chatter_mark(locked.conn(), req.uid, req.op_id, *req.chatter_mark);
        }
        if (bound) push_term_int(domain, "id", "<=", *bound);
    } else {
        push_term_str(domain, "date", ">=", req.interrupted_since.value_or(""));
    }
    return chatter_holds(client, *target, user.user.partner_id, note_html(body->get<std::string>()),
                         std::move(domain));
}

// Where a post whose answer was lost is looked for: from an hour before now, as the two machines'
// clocks may differ.
std::string lost_answer_since(const ActionHost& host) {
    return format_odoo_utc(
        std::chrono::floor<std::chrono::seconds>(host.clock->now() - std::chrono::hours(1)));
}

// Odoo did not confirm an action that went out: it may have taken it.
ActionOutcome unconfirmed_outcome(const ActionRequest& req, const OdooError& error) {
    return action_failed(req, caused(ErrorCode::unconfirmed,
                                     fmt::format("Odoo no confirmó la acción ({}) y puede que ya esté hecha, "
                                                 "así que no se deja pendiente: revisa el registro en Odoo.",
                                                 error.text()),
                                     to_error(error)));
}

// Whether Odoo runs the timer of the request's record now, as the record's own flag says.
OdooResult<bool> timer_running_in_odoo(OdooApi& client, const ActionRequest& req) {
    auto split = parse_item_uid(req.uid);
    if (!split) return std::unexpected(split.error());
    auto rows = client.read(split->first, {split->second}, {"is_timer_running"});
    if (!rows) return std::unexpected(rows.error());
    return !rows->empty() && row_bool(rows->front(), "is_timer_running") == std::optional<bool>(true);
}

// A timer start that went out and whose answer was lost: running in Odoo, it was started (and the
// tray shows it); not running, it was not; unreadable, it may be running there. None: not started.
std::optional<ActionOutcome> timer_start_read_back(const ActionRequest& req, OdooApi& client,
                                                   const OdooError& error) {
    auto running = timer_running_in_odoo(client, req);
    if (running && *running) return ActionOutcome{req.op_id, req.uid, Outcome::applied, std::nullopt};
    if (running) return std::nullopt;
    return action_failed(req,
                         caused(ErrorCode::timer_start_unconfirmed,
                                fmt::format("Odoo no confirmó el inicio del temporizador ({}) y puede que "
                                            "esté en marcha: revísalo en Odoo.",
                                            error.text()),
                                to_error(error)));
}

void optimistic_update(sql::Connection& conn, const ActionRequest& req, const ActionResult& result) {
    auto run = [&](std::string_view sql, auto&&... args) {
        auto stmt = conn.prepare(sql);
        if (!stmt || !stmt->bind_all(args...)) return false;
        return stmt->run().has_value();
    };
    const std::string_view a = req.action;
    if (a == "won" || a == "done" || a == "lost" || a == "close") {
        (void)run("UPDATE items SET state = 'done' WHERE uid = ?1", req.uid);
    } else if (a == "approve" || a == "refuse") {
        if (run("UPDATE items SET state = 'done' WHERE uid = ?1", req.uid))
            if (auto split = parse_item_uid(req.uid); split)
                if (auto instance = uid_instance(req.uid))
                    (void)run(
                        "UPDATE items SET state = 'done' WHERE instance = ?1 AND kind = 'activity' AND "
                        "json_extract(meta, '$.related_model') = ?2 AND json_extract(meta, '$.related_id') = "
                        "?3",
                        *instance, split->first, split->second);
    } else if (a == "snooze") {
        if (req.params.is_object() && req.params.contains("date") && req.params["date"].is_string())
            (void)run("UPDATE items SET due = ?2 WHERE uid = ?1", req.uid,
                      req.params["date"].get<std::string>());
    }
    // A colleague's item lives in the follow-up rows: they follow the action as the own rows do.
    std::optional<std::string> date;
    if (req.params.is_object() && req.params.contains("date") && req.params["date"].is_string())
        date = req.params["date"].get<std::string>();
    if (auto followed = follow_item_update(conn, req.uid, a, date); !followed)
        logf("[acciones] no se pudo actualizar la fila seguida {}: {}", req.uid, followed.error().text());
    if (result.previous)
        (void)record_undo(conn, req.op_id, req.uid, req.action, *result.previous, result.written);
}

ActionOutcome succeeded(const ActionRequest& req, const ActionHost& host, Cache& cache,
                        const ActionResult& result) {
    if (result.status != ActionStatus::gone) {
        auto locked = cache.lock();
        // One commit for the row and the undo entry; a statement that fails leaves the others.
        auto tx = sql::Transaction::begin(locked.conn());
        optimistic_update(locked.conn(), req, result);
        if (tx) (void)tx->commit();
    }
    host.emit_sync_hint();
    const Outcome o = result.status == ActionStatus::applied        ? Outcome::applied
                      : result.status == ActionStatus::already_done ? Outcome::already_done
                                                                    : Outcome::gone;
    return answered(req, o);
}

std::optional<std::string> decide_in_odoo_word(Cache& cache, std::string_view uid) {
    return item_text(cache, uid, "", "decide_in_odoo");
}

// A colleague's action is never queued: the note and the write must land together.
ActionOutcome followed_failure(const ActionRequest& req, const OdooError& error) {
    if (is_approval_decision(req.action)) return action_failed(req, decision_not_queued(error));
    if (error.transient)
        return action_failed(
            req,
            caused(ErrorCode::offline_followed,
                   fmt::format("Sin conexión con Odoo ({}). Las acciones sobre el trabajo de otras personas "
                               "no se dejan pendientes: repítela cuando vuelva la conexión.",
                               error.text()),
                   to_error(error)));
    return action_failed(req, error);
}

// A note's failure around a colleague's action: never transient, so never queued.
ActionOutcome note_failure(const ActionRequest& req, ErrorCode code, std::string message,
                           const OdooError& cause, Json params = Json::object()) {
    return action_failed(req, caused(code, std::move(message), to_error(cause), std::move(params)));
}

// How a post whose answer may have been lost ended: in the chatter, not there, or unknown.
struct NotePost {
    enum class Ended { posted, not_posted, unknown } ended = Ended::posted;
    std::optional<OdooError> error;
};

// Posts the follow-up note; one that went out and whose answer was lost is looked for in the
// chatter, so that it is neither posted twice nor missing.
NotePost post_follow_note_once(OdooApi& client, const std::pair<std::string, std::int64_t>& target,
                               const FollowNote& note, std::int64_t author, const std::string& since) {
    CallWatch watch(client);
    auto posted = post_follow_note(watch, target.first, target.second, note);
    if (posted) return {};
    if (!watch.write_sent() || !posted.error().transient)
        return {NotePost::Ended::not_posted, posted.error()};
    Domain domain;
    push_term_str(domain, "date", ">=", since);
    auto found = chatter_holds(client, target, author, note.html, std::move(domain));
    if (found && *found) return {};
    return {found ? NotePost::Ended::not_posted : NotePost::Ended::unknown, posted.error()};
}

// A colleague's action that went out and whose answer was lost, run again: it reads the record
// first, and answers already done when Odoo has it. With `finish`, what Odoo does not have yet is
// written now (its note is in the chatter already and says it was done); without, nothing is
// written. True when Odoo has the action now, false when it does not; the error when that cannot
// be told.
OdooResult<bool> acted_after_lost_answer(OdooApi& client, const OdooActionRequest& odoo_req,
                                         const OdooError& lost, bool finish) {
    OdooActionRequest again = odoo_req;
    again.before_write = {};
    CallWatch look(client, !finish);
    auto done = odoo_action(look, again);
    if (!finish && look.write_sent()) return false;
    if (done) return true;
    if (done.error().transient) return std::unexpected(lost);
    return std::unexpected(done.error());
}

ActionOutcome followed_action(const ActionRequest& req, const ActionHost& host, Cache& cache,
                              const InstanceConfig& config) {
    std::vector<std::int64_t> responsables;
    {
        auto locked = cache.lock();
        responsables = follow_responsables(locked.conn(), req.uid);
    }
    auto connected = connect_for_write(config, host);
    if (!connected) return followed_failure(req, connected.error());
    OdooApi& client = *connected->client;
    const std::int64_t signer = connected->user.uid;
    if (signer <= 0)
        return action_failed(req, Error{"No se hizo nada: no se sabe quién firma la nota de seguimiento.",
                                        ErrorCode::follow_unsigned});
    auto odoo_req = to_odoo_request(req);
    if (!odoo_req) return followed_failure(req, odoo_req.error());
    odoo_req->zone = connected->user.zone;
    if (odoo_req->kind == ActionKind::rsvp) {
        odoo_req->params["state"] = rsvp_state(req.action);
        odoo_req->params["partner_id"] = connected->user.partner_id;
    }
    // Where a post or a write whose answer was lost is looked for from: the chatter, since then.
    const std::string since = lost_answer_since(host);
    if (odoo_req->kind == ActionKind::note) {
        CallWatch watch(client);
        auto done = odoo_action(watch, *odoo_req);
        if (done) return succeeded(req, host, cache, *done);
        if (!watch.write_sent() || !done.error().transient) return followed_failure(req, done.error());
        ActionRequest look = req;
        look.chatter_mark.reset();
        look.interrupted_since = since;
        auto found = note_in_chatter(client, *connected, cache, look);
        if (found && *found) return succeeded(req, host, cache, ActionResult{req.op_id, req.uid});
        if (found) return followed_failure(req, done.error());
        return unconfirmed_outcome(req, done.error());
    }
    const std::string name = req.action == "timer" ? "timer_start" : req.action;
    auto note = follow_note_text(client, signer, responsables, host.language(), name, odoo_req->params);
    if (!note)
        return note_failure(req, ErrorCode::follow_note_unprepared,
                            fmt::format("No se hizo nada: no se pudo preparar la nota de seguimiento ({}).",
                                        note.error().text()),
                            note.error());
    auto split = parse_item_uid(req.uid);
    if (!split) return followed_failure(req, split.error());
    const auto not_posted = [&req](const OdooError& e) {
        return note_failure(
            req, ErrorCode::follow_note_not_posted,
            fmt::format("No se hizo nada: no se pudo dejar la nota de seguimiento en el registro ({}).",
                        e.text()),
            e);
    };
    // Found before acting: an activity marked done may be deleted, and its record with it.
    auto target = follow_note_target(client, split->first, split->second);
    if (!target) return not_posted(target.error());
    const std::int64_t author = connected->user.partner_id;
    // The action; one whose answer was lost is read back: done, or unconfirmed, never "try again".
    const auto act = [&]() -> OdooResult<ActionResult> {
        CallWatch watch(client);
        auto done = odoo_action(watch, *odoo_req);
        if (done || !watch.write_sent() || !done.error().transient) return done;
        auto acted = acted_after_lost_answer(client, *odoo_req, done.error(), true);
        if (!acted) return std::unexpected(acted.error());
        logf("[acciones] {} de {}: la respuesta se perdió, pero Odoo tiene la acción", req.action, req.uid);
        return ActionResult{req.op_id, req.uid};
    };
    const auto act_failed = [&](const OdooError& e) {
        return e.transient ? unconfirmed_outcome(req, e) : followed_failure(req, e);
    };
    const ActionKind kind = odoo_req->kind;
    if (kind == ActionKind::timer_start || kind == ActionKind::timer_stop || kind == ActionKind::start) {
        const NotePost posted = post_follow_note_once(client, *target, *note, author, since);
        if (posted.ended == NotePost::Ended::not_posted) return not_posted(*posted.error);
        // The note may be in the chatter: the action is not sent, and nothing says "try again".
        if (posted.ended == NotePost::Ended::unknown) return unconfirmed_outcome(req, *posted.error);
        auto done = act();
        if (!done) return act_failed(done.error());
        return succeeded(req, host, cache, *done);
    }
    CallWatch first(client);
    auto done = odoo_action(first, *odoo_req);
    if (!done && first.write_sent() && done.error().transient) {
        // Went out, its answer lost: read back. Odoo has it, and its note is the one missing; it
        // does not, and it may be done again; or it cannot say.
        auto acted = acted_after_lost_answer(client, *odoo_req, done.error(), false);
        if (!acted) return act_failed(acted.error());
        if (*acted) {
            logf("[acciones] {} de {}: la respuesta se perdió, pero Odoo tiene la acción", req.action,
                 req.uid);
            done = ActionResult{req.op_id, req.uid};
        }
    }
    if (!done) return followed_failure(req, done.error());
    if (done->status != ActionStatus::applied) return succeeded(req, host, cache, *done);
    const NotePost posted = post_follow_note_once(client, *target, *note, author, since);
    if (posted.ended == NotePost::Ended::unknown)
        return note_failure(
            req, ErrorCode::follow_note_unconfirmed,
            fmt::format("La acción se hizo, pero Odoo no confirmó la nota de seguimiento ({}). "
                        "Revisa el registro en Odoo.",
                        posted.error->text()),
            *posted.error);
    if (posted.ended == NotePost::Ended::not_posted) {
        const std::string why = posted.error->text();
        if (!done->previous)
            return note_failure(
                req, ErrorCode::follow_note_kept_action,
                fmt::format("La acción se hizo pero no se pudo dejar la nota de seguimiento ({}), y "
                            "esta acción no se puede deshacer. Revisa el registro en Odoo.",
                            why),
                *posted.error);
        if (auto restored = restore_action(client, req.uid, *done->previous); !restored)
            return note_failure(
                req, ErrorCode::follow_note_undo_failed,
                fmt::format("La acción se hizo pero no se pudo dejar la nota de seguimiento ({}) ni "
                            "deshacerla ({}). Revisa el registro en Odoo.",
                            why, restored.error().text()),
                *posted.error, Json{{"undo", error_json(to_error(restored.error()))}});
        return note_failure(req, ErrorCode::follow_note_action_undone,
                            fmt::format("No se pudo dejar la nota de seguimiento ({}), así que la acción se "
                                        "deshizo. El registro está como estaba.",
                                        why),
                            *posted.error);
    }
    return succeeded(req, host, cache, *done);
}

// A note on an activity goes to its document should the activity be done meanwhile: where that
// is, the cache says now (a queued row keeps it).
ActionRequest with_note_document(const ActionRequest& request, Cache& cache) {
    ActionRequest out = request;
    if (out.action == "note" && !out.note_document) {
        auto locked = cache.lock();
        out.note_document = cached_activity_document(locked.conn(), out.uid);
    }
    return out;
}

// What is answered before any connection: links, what only Odoo's own screens may decide, a
// decision without its confirmation, the record an activity is on, a day that is no day. None:
// the action goes on.
std::optional<ActionOutcome> answer_without_odoo(const ActionRequest& req, const ActionHost& host,
                                                 Cache& cache) {
    if (req.action == "open" || req.action == "join")
        return open_item_link(req, host, cache, req.action == "join");
    if (req.action == "done" || req.action == "close") {
        if (auto word = decide_in_odoo_word(cache, req.uid)) {
            if (*word == "approve") return action_failed(req, decide_in_odoo_error(DecisionStyle::approve));
            if (*word == "sign") return action_failed(req, decide_in_odoo_error(DecisionStyle::sign));
            if (*word == "refuse") return action_failed(req, decide_in_odoo_error(DecisionStyle::refuse));
        }
    }
    // Approval decisions need a refusal method and a confirmation token.
    if (is_approval_decision(req.action)) {
        auto split = parse_item_uid(req.uid);
        if (!split) return action_failed(req, split.error());
        if (req.action == "refuse")
            if (const BusinessDescriptor* d = decision_descriptor(split->first);
                d && !d->approval_spec->refuse_method)
                return action_failed(req, decide_in_odoo_error(DecisionStyle::refuse));
        const Json* token = req.params.is_object() && req.params.contains("confirmacion")
                                ? &req.params["confirmacion"]
                                : nullptr;
        if (!token || !token->is_string() || token->get<std::string>().empty())
            return action_failed(
                req,
                plain_error(ErrorKind::confirmation_required,
                            "aprobar o rechazar exige confirmar antes la ficha con quién pide y cuánto"));
    }
    if (req.action == "goto") return related_record(req, host, cache);
    // A day that is no real day never reaches Odoo, the queue or the cache, whoever's item it is.
    if (req.action == "snooze") {
        const Json* date =
            req.params.is_object() && req.params.contains("date") ? &req.params["date"] : nullptr;
        if (!date || !date->is_string() || !valid_snooze_date(date->get<std::string>())) {
            const std::string given = date && date->is_string() ? date->get<std::string>() : std::string();
            return action_failed(req, Error{fmt::format("la fecha de 'snooze' no es válida (AAAA-MM-DD): {}",
                                                        given.empty() ? std::string("(ninguna)") : given),
                                            ErrorCode::bad_snooze_date, Json{{"date", given}}});
        }
    }
    return std::nullopt;
}

// The connection of the item, as the settings hold it now.
Result<InstanceConfig> connection_of(const ActionRequest& req, const ActionHost& host) {
    auto instance = uid_instance(req.uid);
    if (!instance) return fail(ErrorCode::bad_uid, "uid sin instancia");
    if (auto config = host.instance(*instance)) return std::move(*config);
    if (host.has_instances()) return fail(ErrorCode::connection_gone, "Esa instancia ya no está conectada.");
    return fail(ErrorCode::sample_data,
                "Estos son datos de ejemplo. Conecta tu Odoo para que las acciones escriban de verdad.");
}

// Actions still queued on the record go first, so that Odoo ends in the state chosen last: this
// one waits behind them (what the queue cannot hold is refused). None: nothing is queued ahead.
std::optional<ActionOutcome> behind_queued(const ActionRequest& req, const ActionHost& host, Cache& cache,
                                           std::string_view instance, ActionKind kind) {
    if (kind == ActionKind::timer_start || kind == ActionKind::timer_stop) return std::nullopt;
    {
        auto locked = cache.lock();
        if (!has_queued_before(locked.conn(), req.uid, req.op_id)) return std::nullopt;
    }
    sql::SqlStatus stored;
    {
        auto locked = cache.lock();
        if (queued_form(req)) stored = enqueue_pending_op(locked.conn(), req, instance);
        // The user acts now: the pass asked for below tries the record's rows at once.
        (void)retry_queued_now(locked.conn(), req.uid);
    }
    host.request_sync();
    if (!queued_form(req))
        return action_failed(req, Error{"Este registro tiene acciones pendientes de enviar a Odoo: repite "
                                        "esta cuando se hayan enviado.",
                                        ErrorCode::queued_ahead});
    if (!stored)
        return action_failed(
            req, caused(ErrorCode::queued_ahead_not_stored,
                        fmt::format("No se pudo dejar la acción detrás de las pendientes de este registro "
                                    "({}): repítela más tarde.",
                                    stored.error().text()),
                        to_error(stored.error())));
    // Odoo may well answer: the action waits for the record's earlier one, not for Odoo.
    ActionOutcome kept =
        answered(req, Outcome::queued, "va detrás de las acciones pendientes de este registro");
    kept.error = Error{*kept.detail, ErrorCode::kept_behind};
    return kept;
}

// A queued note, before it is sent: one a send may have posted already is looked for in the
// chatter (found: done), and the chatter's newest message is noted, so that only a later one can
// be this send's. None: send it.
std::optional<ActionOutcome> before_queued_note(const ActionRequest& req, const ActionHost& host,
                                                Cache& cache, std::string_view instance,
                                                const WriteClient& connected) {
    if (req.interrupted_since) {
        auto found = note_in_chatter(*connected.client, connected, cache, req);
        if (!found) return route_failure(req, cache, instance, found.error(), ActionKind::note, false);
        if (*found) return succeeded(req, host, cache, ActionResult{req.op_id, req.uid, std::nullopt});
    }
    auto mark = newest_chatter_message(*connected.client, req);
    if (!mark) return route_failure(req, cache, instance, mark.error(), ActionKind::note, false);
    sql::SqlStatus kept;
    {
        auto locked = cache.lock();
        kept = keep_chatter_mark(locked.conn(), req.op_id, *mark);
    }
    if (!kept)
        return answered(req, Outcome::queued,
                        fmt::format("no se pudo anotar la nota antes de enviarla: {}", kept.error().text()));
    return std::nullopt;
}

// The user's own item: the request checked before any network (a malformed one never reaches the
// queue either), the record's queued actions first, then Odoo.
ActionOutcome own_action(const ActionRequest& req, const ActionHost& host, Cache& cache,
                         const InstanceConfig& config) {
    const std::string& instance = config.instance;
    // A kept action goes as the login that made it: the connection was reconnected as another
    // person since, who never asked for it.
    if (req.from_queue && req.login && *req.login != config.login)
        return action_failed(
            req, Error{fmt::format("la guardó {} y la conexión entra ahora como {}: no se envía", *req.login,
                                   config.login),
                       ErrorCode::kept_other_login, Json{{"login", *req.login}}});
    auto odoo_req = to_odoo_request(req);
    if (!odoo_req) return route_failure(req, cache, instance, odoo_req.error(), std::nullopt, false);
    const ActionKind kind = odoo_req->kind;
    if (auto behind = behind_queued(req, host, cache, instance, kind)) return std::move(*behind);
    auto connected = connect_for_write(config, host);
    if (!connected) return route_failure(req, cache, instance, connected.error(), kind, false);
    odoo_req->zone = connected->user.zone;
    if (req.from_queue && kind == ActionKind::note)
        if (auto settled = before_queued_note(req, host, cache, instance, *connected))
            return std::move(*settled);
    // What the record held before the write: a resend that must be confirmed first restores it on
    // undo, not what the first send may already have set.
    std::optional<Json> before;
    odoo_req->before_write = [&cache, &req, &before](const Json& previous) {
        before = previous;
        if (!req.from_queue) return;
        auto locked = cache.lock();
        if (auto kept = keep_previous(locked.conn(), req.op_id, previous); !kept)
            logf("[acciones] no se pudieron guardar los valores previos de {}: {}", req.op_id,
                 kept.error().text());
    };
    if (kind == ActionKind::rsvp) {
        odoo_req->params["state"] = rsvp_state(req.action);
        odoo_req->params["partner_id"] = connected->user.partner_id;
    }
    CallWatch watch(*connected->client);
    auto done = odoo_action(watch, *odoo_req);
    if (!done && kind == ActionKind::timer_start && done.error().transient && watch.write_sent())
        if (auto read_back = timer_start_read_back(req, *connected->client, done.error())) {
            if (read_back->outcome == Outcome::applied) {
                host.emit_sync_hint();
                logf("[acciones] {} de {}: la respuesta se perdió, pero Odoo tiene el temporizador en marcha",
                     req.action, req.uid);
            }
            return std::move(*read_back);
        }
    if (!done) return route_failure(req, cache, instance, done.error(), kind, watch.write_sent(), before);
    // A resend reads what its first send may already have set: the undo restores what came before.
    if (req.kept_previous && done->previous) done->previous = *req.kept_previous;
    return succeeded(req, host, cache, *done);
}

}  // namespace

std::optional<std::string> uid_instance(std::string_view uid) {
    const ItemUid parts = ItemUid::split(uid);
    if (!parts.has_instance) return std::nullopt;
    return std::string(parts.instance);
}

bool is_approval_decision(std::string_view action) {
    return action == "approve" || action == "refuse";
}

bool is_local_action(std::string_view action) {
    return action == "open" || action == "join" || action == "goto";
}

OdooResult<OdooActionRequest> to_odoo_request(const ActionRequest& request) {
    auto kind = action_kind_from_name(request.action);
    if (!kind)
        return std::unexpected(plain_error(ErrorKind::unsupported, fmt::format("acción {}", request.action)));
    return OdooActionRequest{.op_id = request.op_id,
                             .uid = request.uid,
                             .kind = *kind,
                             .params = request.params.is_object() ? request.params : Json::object(),
                             .note_document = request.note_document,
                             .zone = TimeZone::utc()};
}

OdooError decision_not_queued(OdooError error) {
    if (!error.transient) return error;
    return plain_error(ErrorKind::not_queued,
                       fmt::format("sin conexión con Odoo ({}): aprobar y rechazar no se dejan pendientes, "
                                   "repítelo con conexión",
                                   error_kind_name(error.kind)));
}

OdooResult<WriteClient> connect_for_write(const InstanceConfig& config, const ActionHost& host) {
    auto client =
        open_client(config.instance, config.base_url, config.db, config.login, host.api_key, *host.clock);
    if (!client) {
        // A missing or unreadable key is the user's to fix, not a passing fault: retrying would
        // never end.
        const Error& why = client.error();
        const bool key = key_failure(why);
        OdooError e = plain_error(key ? ErrorKind::auth_invalid : ErrorKind::upstream_error,
                                  why.code == ErrorCode::no_credential ? std::string(NO_CREDENTIAL)
                                  : key ? fmt::format("{} ({})", NO_CREDENTIAL, why.text())
                                        : why.text());
        e.code = why.code;
        e.params = why.params;
        return std::unexpected(std::move(e));
    }
    // The bootstrap sets the companies the sync's reads use, so that records of a company other
    // than the user's default one can be written. The connection's kept sign-in serves it.
    auto user = action_bootstrap(**client, *host.clock);
    if (!user) return std::unexpected(std::move(user.error()));
    return WriteClient{std::move(*client), std::move(*user)};
}

ActionOutcome execute_action(const ActionRequest& request, const ActionHost& host, Cache& cache) {
    const ActionRequest req = with_note_document(request, cache);
    if (auto local = answer_without_odoo(req, host, cache)) return std::move(*local);

    // A colleague's item gets a follow-up note in its chatter.
    bool followed = false;
    {
        auto locked = cache.lock();
        followed = follow_only_item(locked.conn(), req.uid);
    }
    auto config = connection_of(req, host);
    if (!config) return action_failed(req, config.error());
    if (followed) return followed_action(req, host, cache, *config);
    return own_action(req, host, cache, *config);
}
}  // namespace qv
