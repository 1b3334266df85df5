/*
 * Keeps actions on Odoo records in the pending_ops table until they have a final answer, so that
 * one Odoo cannot take now is replayed later. A row starts as pending, claim_pending_op turns it
 * inflight just before a send, and settle_pending_op deletes it or puts it back with a later due
 * time. For a direct send, keep_in_flight stores and claims in one step, and run_action_outcome
 * hands the request to send_kept, which executes and settles. A row left inflight by a stop is
 * returned by mark_interrupted_ops with a flag asking for confirmation first. The remaining code
 * parses requests, writes outcomes as JSON and keeps the undo log.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

#include "core/app/actions/actions.h"
#include "core/app/cache/db.h"
#include "core/app/follow/cache.h"
#include "core/common/json_bounded.h"
#include "core/common/log.h"
#include "core/odoo/item_uid.h"

namespace qv {

namespace {

// The ops a request is queued under. The column also admits timer_start and timer_stop, which
// older versions queued: a timer replayed later would time the wrong span, so none is queued now.
constexpr std::array<std::string_view, 9> QUEUE_OPS{"done", "snooze", "stage", "priority", "assign",
                                                    "rsvp", "note",   "close", "escalate"};

constexpr std::int64_t BACKOFF_FIRST_SECS = 30;
constexpr std::int64_t BACKOFF_MAX_SECS = 3600;

}  // namespace

// Translates an action into the op and payload its row is stored with, or null when the queue does
// not take it. For example, rsvp_no becomes op rsvp with state "declined" in the payload, which
// request_from_pending turns back into rsvp_no. A reply is not turned back: it returns as a note.
std::optional<QueuedForm> queued_form(const ActionRequest& request) {
    Json payload = request.params.is_object() ? request.params : Json::object();
    std::string op = request.action;
    // timer_start is not among QUEUE_OPS, so a timer ends in the null return below.
    if (op == "timer") op = "timer_start";
    // A reply is a note, and an answer to an invitation keeps its answer in the payload.
    if (op == "reply") op = "note";
    if (op == "rsvp_yes" || op == "rsvp_no" || op == "rsvp_maybe") {
        // Replaces any state the caller put in the params, so the stored answer agrees with the
        // action.
        payload["state"] = op == "rsvp_no" ? "declined" : op == "rsvp_maybe" ? "tentative" : "accepted";
        op = "rsvp";
    }
    if (std::ranges::find(QUEUE_OPS, op) == QUEUE_OPS.end()) return std::nullopt;
    return QueuedForm{std::move(op), std::move(payload)};
}

// Adds at most one row per op_id. A repeat leaves the first row untouched and still succeeds, so
// the status does not tell whether a row was added. To learn that a row is ready to send, claim
// it.
sql::SqlStatus enqueue_pending_op(sql::Connection& conn, const ActionRequest& request,
                                  std::string_view instance) {
    // A decision on an approval is not queued, yet this reports success with nothing written;
    // store_in_queue refuses such requests before it gets here.
    if (is_approval_decision(request.action)) return {};
    auto form = queued_form(request);
    if (!form)
        return std::unexpected(
            sql::SqlError{SQLITE_CONSTRAINT, fmt::format("la cola no admite la acción {}", request.action)});
    std::string payload = "{}";
    try {
        payload = form->payload.dump();
    } catch (const std::exception&) {
        payload = "{}";
    }
    // Kept with the row: its record may leave the cache before the row is sent or told.
    const std::optional<std::string> title = cached_item_title(conn, request.uid);
    std::optional<std::string> document;
    // A note needs the document it is written on. The request's own document wins; otherwise the
    // cache is asked now, while it still knows the activity. For a uid that is no activity the
    // lookup gives null and the column stays NULL.
    if (form->op == "note") {
        auto where =
            request.note_document ? request.note_document : cached_activity_document(conn, request.uid);
        if (where) document = Json{{"model", where->model}, {"id", where->id}}.dump();
    }
    // The login the connection signs in with now: the row is sent as that login or not at all.
    auto stmt = conn.prepare(
        "INSERT INTO pending_ops (op_id, instance, item_uid, op, payload, title, document, login) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, (SELECT login FROM instances WHERE id = ?2)) "
        "ON CONFLICT(op_id) DO NOTHING");
    if (!stmt) return std::unexpected(stmt.error());
    // The order follows ?1 to ?7. The instance serves twice, as a column value and as the key of
    // the login lookup.
    if (auto b = stmt->bind_all(request.op_id, instance, request.uid, form->op, payload, title, document); !b)
        return b;
    return stmt->run();
}

// Rebuilds the request from a stored row, the reverse of queued_form. Only rsvp needs translating:
// "declined" gives rsvp_no, "tentative" gives rsvp_maybe, and a missing or different state gives
// rsvp_yes.
ActionRequest request_from_pending(std::string op_id, std::string uid, std::string_view op, Json payload) {
    if (!payload.is_object()) payload = Json::object();
    std::string action(op);
    if (op == "rsvp") {
        const std::string state = payload.contains("state") && payload["state"].is_string()
                                      ? payload["state"].get<std::string>()
                                      : std::string();
        action = state == "declined" ? "rsvp_no" : state == "tentative" ? "rsvp_maybe" : "rsvp_yes";
    }
    return ActionRequest{std::move(op_id), std::move(uid), std::move(action), std::move(payload)};
}

// Without `before`, each inflight row is taken as interrupted, which holds only while nothing is
// being sent. With it, rows claimed at or after that time are left alone, since their send may
// still be running. The flag set here makes queued_rows fill in interrupted_since.
sql::SqlStatus mark_interrupted_ops(sql::Connection& conn, std::optional<std::string_view> before) {
    if (!before)
        return conn.exec(
            "UPDATE pending_ops SET status = 'pending', confirm_before_retry = 1 WHERE status = 'inflight'");
    // The times are compared as text, so `before` must have the form datetime('now') writes;
    // database_now returns it that way.
    auto stmt = conn.prepare(
        "UPDATE pending_ops SET status = 'pending', confirm_before_retry = 1 WHERE status = 'inflight' AND "
        "(last_attempt_at IS NULL OR last_attempt_at < ?1)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(*before); !b) return b;
    return stmt->run();
}

// Asks SQLite for the time so that it matches the stamps of claim_pending_op in clock, zone (UTC)
// and text form.
sql::SqlResult<std::string> database_now(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT datetime('now')");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->text(0);
}

// The status test inside the update makes the claim exclusive: of two callers for one op_id, the
// first changes a row and the second changes none and gets false. The attempt is counted before
// the send, so one that is cut short counts too. first_attempt_at is set once and later measures
// how long the row has been refused.
sql::SqlResult<bool> claim_pending_op(sql::Connection& conn, std::string_view op_id) {
    auto stmt = conn.prepare(
        "UPDATE pending_ops SET status = 'inflight', attempts = attempts + 1, last_attempt_at = "
        "datetime('now'), first_attempt_at = COALESCE(first_attempt_at, datetime('now')) WHERE op_id = ?1 "
        "AND status = 'pending'");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(op_id); !b) return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    // sqlite3_changes reports the last write on this connection, so no other statement may run
    // between the update and this line.
    return sqlite3_changes(conn.handle()) == 1;
}

sql::SqlStatus keep_chatter_mark(sql::Connection& conn, std::string_view op_id, std::int64_t mark) {
    auto stmt = conn.prepare("UPDATE pending_ops SET chatter_mark = ?2 WHERE op_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(op_id, mark); !b) return b;
    return stmt->run();
}

// Only the first value is kept. An attempt that was cut short may already have changed the record,
// and a value read on the retry would then replace the state an undo has to restore.
sql::SqlStatus keep_previous(sql::Connection& conn, std::string_view op_id, const Json& previous) {
    auto stmt = conn.prepare("UPDATE pending_ops SET previous = ?2 WHERE op_id = ?1 AND previous IS NULL");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(op_id, previous.dump()); !b) return b;
    return stmt->run();
}

// The wait doubles with each attempt: 1 gives 30 seconds, 2 gives 60, 3 gives 120, 7 gives 1920,
// and 8 reaches 3840, which is cut to 3600. The loop stops once the cap is reached, so a large
// count cannot overflow. A count of zero or less also gives 30.
std::int64_t replay_backoff_secs(std::int64_t attempts) {
    std::int64_t wait = BACKOFF_FIRST_SECS;
    for (std::int64_t i = 1; i < attempts && wait < BACKOFF_MAX_SECS; ++i) wait *= 2;
    return std::min(wait, BACKOFF_MAX_SECS);
}

// Only the queued outcome keeps a row; the others, failed and not_allowed included, are final and
// delete it. A queued row is given a new due time, or deleted as given_up once it has been refused
// too often for too long. The caller learns which from the Settled value.
sql::SqlResult<Settled> settle_pending_op(sql::Connection& conn, std::string_view op_id,
                                          const ActionOutcome& outcome) {
    auto remove = [&]() -> sql::SqlStatus {
        auto stmt = conn.prepare("DELETE FROM pending_ops WHERE op_id = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(op_id); !b) return b;
        return stmt->run();
    };
    if (outcome.outcome != Outcome::queued) {
        if (auto r = remove(); !r) return std::unexpected(r.error());
        return Settled::removed;
    }
    // These values stand if the row cannot be read: it then waits as after a first attempt and is
    // not given up.
    std::int64_t attempts = 1;
    bool long_refused = false;
    {
        auto read = conn.prepare(
            "SELECT attempts, first_attempt_at IS NOT NULL AND first_attempt_at <= datetime('now', ?2) FROM "
            "pending_ops WHERE op_id = ?1");
        if (read && read->bind_all(op_id, REPLAY_GIVE_UP_SPAN) && read->step().value_or(false)) {
            attempts = read->int64(0).value_or(1);
            long_refused = read->int64(1).value_or(0) != 0;
        }
    }
    // Every later action on the record waits behind this row: it cannot wait for ever.
    if (attempts >= REPLAY_GIVE_UP_ATTEMPTS && long_refused) {
        if (auto r = remove(); !r) return std::unexpected(r.error());
        return Settled::given_up;
    }
    auto stmt = conn.prepare(
        "UPDATE pending_ops SET status = 'pending', next_attempt_at = datetime('now', ?2), "
        "last_error_code = ?3 WHERE op_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    const std::string detail = outcome.detail.value_or("");
    // The kind in brackets that opens an error's text.
    std::string code = "upstream_error";
    // "[timeout] no answer" gives the code timeout: the bracket closes at position 8, so 7
    // characters are taken from position 1. Without a complete pair of brackets the general code
    // stands.
    if (detail.starts_with('[')) {
        if (const auto end = detail.find(']'); end != std::string::npos) code = detail.substr(1, end - 1);
    }
    // The offset is a SQLite date modifier; after the second attempt it reads "+60 seconds".
    if (auto b = stmt->bind_all(op_id, fmt::format("+{} seconds", replay_backoff_secs(attempts)), code); !b)
        return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return Settled::waiting;
}

// Tells whether the record has an older row, inflight ones included, that must go out first. An
// op_id without a row of its own is compared with the largest 64-bit integer, so the record's
// other rows all count as earlier. A failed query answers false.
bool has_queued_before(sql::Connection& conn, std::string_view uid, std::string_view op_id) {
    auto stmt = conn.prepare(
        "SELECT EXISTS (SELECT 1 FROM pending_ops WHERE item_uid = ?1 AND op_id <> ?2 AND id < "
        "COALESCE((SELECT id FROM pending_ops WHERE op_id = ?2), 9223372036854775807))");
    if (!stmt || !stmt->bind_all(uid, op_id) || !stmt->step().value_or(false)) return false;
    return stmt->int64(0).value_or(0) != 0;
}

// queued_rows takes a NULL due time as due at once. The attempt count is left as it is, so another
// refusal continues the backoff from there and does not start again at 30 seconds.
sql::SqlStatus retry_queued_now(sql::Connection& conn, std::string_view uid) {
    auto stmt = conn.prepare(
        "UPDATE pending_ops SET next_attempt_at = NULL WHERE item_uid = ?1 AND status = 'pending'");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(uid); !b) return b;
    return stmt->run();
}

// Finds the nearest mark above the given one among the record's other rows: with marks 25 and 40
// there, a mark of 10 gives 25. MIN over no rows still returns a row, holding NULL, so the NULL
// test is what detects that there is none.
std::optional<std::int64_t> next_chatter_mark(sql::Connection& conn, std::string_view uid,
                                              std::string_view op_id, std::int64_t mark) {
    auto stmt = conn.prepare(
        "SELECT MIN(chatter_mark) FROM pending_ops WHERE item_uid = ?1 AND op_id <> ?2 AND chatter_mark > "
        "?3");
    if (!stmt || !stmt->bind_all(uid, op_id, mark) || !stmt->step().value_or(false) || stmt->is_null(0))
        return std::nullopt;
    return stmt->int64(0).value_or(0);
}

// Sets the same flag as mark_interrupted_ops, for a single row and without touching its status.
sql::SqlStatus confirm_before_retry(sql::Connection& conn, std::string_view op_id) {
    auto stmt = conn.prepare("UPDATE pending_ops SET confirm_before_retry = 1 WHERE op_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(op_id); !b) return b;
    return stmt->run();
}

namespace {

// Stores a request the queue holds, then `then` on its row, in one transaction. False when the
// queue cannot hold it (a decision, a colleague's item, a won or lost) or it could not be stored.
bool store_in_queue(const ActionRequest& request, Cache& cache, std::string_view why,
                    const std::function<bool(sql::Connection&)>& then) {
    // These tests need no database, so they come before the lock.
    const std::optional<std::string> instance = uid_instance(request.uid);
    if (!instance || !queued_form(request) || is_approval_decision(request.action)) return false;
    auto locked = cache.lock();
    if (follow_only_item(locked.conn(), request.uid)) return false;
    // BEGIN IMMEDIATE asks for SQLite's write lock at once, so a busy database is noticed here and
    // not halfway through the writes.
    auto tx = sql::Transaction::begin(locked.conn(), "BEGIN IMMEDIATE");
    if (!tx) return false;
    // This succeeds for an op_id that already has a row, so `then` may find an older row in
    // another state and not a fresh pending one.
    if (!enqueue_pending_op(locked.conn(), request, *instance)) return false;
    if (!then(locked.conn())) return false;
    if (auto committed = tx->commit(); !committed) {
        logf("[acciones] la acción {} no se pudo guardar en la cola {}: {}", request.op_id, why,
             committed.error().text());
        return false;
    }
    return true;
}

}  // namespace

// Puts a request that was not sent into the queue for a later run. It works whether or not
// keep_in_flight stored the request earlier: a fresh row is already pending and the update matches
// nothing, which still counts as success.
bool keep_unsent(const ActionRequest& request, Cache& cache) {
    return store_in_queue(request, cache, "al salir", [&request](sql::Connection& conn) {
        // A held action was stored in flight before it was to go: it never went.
        auto back = conn.prepare(
            "UPDATE pending_ops SET status = 'pending', attempts = MAX(attempts - 1, 0) WHERE op_id = ?1 AND "
            "status = 'inflight' AND confirm_before_retry = 0");
        return back && back->bind_all(request.op_id) && back->run();
    });
}

// Insert and claim share one commit made before the send, so a stop during the send leaves an
// inflight row for mark_interrupted_ops to find. If the row exists but is not pending, the claim
// changes nothing and the result is false.
bool keep_in_flight(const ActionRequest& request, Cache& cache) {
    return store_in_queue(request, cache, "antes de enviarla", [&request](sql::Connection& conn) {
        return claim_pending_op(conn, request.op_id).value_or(false);
    });
}

// `stored` is the caller's word that the request has a row in the queue. Without one there is
// nothing to settle, and the request is executed directly.
ActionOutcome send_kept(const ActionRequest& request, Cache& cache, bool stored,
                        const std::function<ActionOutcome(const ActionRequest&)>& execute) {
    if (!stored) return execute(request);
    ActionRequest queued = request;
    // The mark goes on a copy, as the caller's request is const; it tells execute that a row
    // already holds the action.
    queued.from_queue = true;
    ActionOutcome outcome = execute(queued);
    // Cut short as the program ends: Odoo may have it. The next start resolves the row.
    if (outcome.outcome == Outcome::queued && odoo_calls_cut()) return outcome;
    // Locked only after execute returns: run_action_outcome's execute works with this same cache,
    // and a lock held here would span the whole send.
    auto locked = cache.lock();
    // A failure to settle is logged and does not alter the outcome, which tells what became of the
    // action itself.
    if (auto settled = settle_pending_op(locked.conn(), request.op_id, outcome); !settled)
        logf("[acciones] la acción {} de {} queda en la cola sin asentar: {}", request.op_id, request.uid,
             settled.error().text());
    return outcome;
}

// Lists an instance's rows in the order they were queued, which is the order a record's actions
// must keep. Inflight rows are listed too, but as not due, so later rows of the same record can be
// seen to wait behind them. With whole_queue, pending rows count as due whatever their
// next_attempt_at.
std::vector<QueuedRow> queued_rows(sql::Connection& conn, std::string_view instance, bool whole_queue) {
    std::vector<QueuedRow> rows;
    // An hour of margin before the queuing time: the two machines' clocks may differ.
    auto stmt = conn.prepare(
        "SELECT op_id, item_uid, op, payload, status = 'pending' AND (?2 OR next_attempt_at IS NULL OR "
        "next_attempt_at <= datetime('now')), CASE WHEN confirm_before_retry <> 0 THEN "
        "datetime(created_at, '-1 hour') END, chatter_mark, previous, title, document, login "
        "FROM pending_ops WHERE instance = ?1 "
        "AND status IN ('pending', 'inflight') ORDER BY id ASC");
    if (!stmt || !stmt->bind_all(instance, whole_queue ? 1 : 0)) return rows;
    for (;;) {
        auto more = stmt->step();
        // A read error ends the loop just as the last row does, and the rows gathered so far are
        // returned.
        if (!more || !*more) break;
        auto op = pending_op_row(*stmt);
        // A row that cannot be turned into a request is left out; the rows after it are still
        // read.
        if (!op) continue;
        QueuedRow row{std::move(*op), stmt->int64(4).value_or(0) != 0, std::nullopt};
        if (!stmt->is_null(5))
            if (auto since = stmt->text(5)) row.interrupted_since = std::move(*since);
        if (!stmt->is_null(6)) row.chatter_mark = stmt->int64(6).value_or(0);
        if (!stmt->is_null(7))
            if (auto text = stmt->text(7))
                if (auto previous = parse_json_bounded(*text); previous && previous->is_object())
                    row.previous = std::move(*previous);
        if (!stmt->is_null(8))
            if (auto title = stmt->text(8)) row.title = std::move(*title);
        if (!stmt->is_null(9))
            if (auto text = stmt->text(9))
                if (auto doc = parse_json_bounded(*text); doc && doc->is_object()) {
                    // A Json default returns the member whatever its type, so the test below can
                    // reject a wrong one; a typed default would throw on a mismatch.
                    const Json model = doc->value("model", Json());
                    const Json id = doc->value("id", Json());
                    if (model.is_string() && id.is_number_integer())
                        row.note_document = RecordRef{model.get<std::string>(), id.get<std::int64_t>()};
                }
        if (!stmt->is_null(10))
            if (auto login = stmt->text(10)) row.login = std::move(*login);
        rows.push_back(std::move(row));
    }
    return rows;
}

// An unknown uid and a failed query both give null, so callers need a fallback: record_undo uses
// the uid, and enqueue_pending_op stores NULL.
std::optional<std::string> cached_item_title(sql::Connection& conn, std::string_view uid) {
    auto stmt = conn.prepare(
        "SELECT title FROM items WHERE uid = ?1 UNION ALL SELECT title FROM seguimiento_items WHERE uid = ?1 "
        "LIMIT 1");
    if (stmt && stmt->bind_all(uid) && stmt->step().value_or(false))
        if (auto t = stmt->text(0)) return std::move(*t);
    return std::nullopt;
}

std::optional<RecordRef> cached_activity_document(sql::Connection& conn, std::string_view uid) {
    if (ItemUid::split(uid).model != "mail.activity") return std::nullopt;
    return cached_related_record(conn, uid);
}

// json_valid keeps rows with malformed meta away from json_extract, which raises an error on them
// and would fail the whole query.
std::optional<RecordRef> cached_related_record(sql::Connection& conn, std::string_view uid) {
    auto stmt = conn.prepare(
        "SELECT json_extract(meta, '$.related_model'), json_extract(meta, '$.related_id') "
        "FROM items WHERE uid = ?1 AND json_valid(meta) "
        "UNION ALL SELECT json_extract(meta, '$.related_model'), json_extract(meta, '$.related_id') "
        "FROM seguimiento_items WHERE uid = ?1 AND json_valid(meta) LIMIT 1");
    if (!stmt || !stmt->bind_all(uid) || !stmt->step().value_or(false)) return std::nullopt;
    // A model's name and a record's id, nothing else that may sit in the block.
    if (sqlite3_column_type(stmt->handle(), 0) != SQLITE_TEXT ||
        sqlite3_column_type(stmt->handle(), 1) != SQLITE_INTEGER)
        return std::nullopt;
    auto model = stmt->text(0);
    auto id = stmt->int64(1);
    // Odoo numbers its records from 1, so an id of 0 stands for no record.
    if (!model || model->empty() || !id || *id == 0) return std::nullopt;
    return RecordRef{std::move(*model), *id};
}

// Adds the entry, drops those older than a day and then prunes the log. A second call for the same
// op_id keeps the first entry, and with it the state from before the first write.
sql::SqlStatus record_undo(sql::Connection& conn, std::string_view op_id, std::string_view uid,
                           std::string_view action, const Json& previous,
                           const std::optional<Json>& written) {
    const std::string title = cached_item_title(conn, uid).value_or(std::string(uid));
    // The flag says whether the statement takes parameters; the DELETE has none, so nothing is
    // bound to it.
    for (auto [sql, bind] : std::array<std::pair<std::string_view, bool>, 2>{{
             {"INSERT INTO undo_log (op_id, uid, action, title, previous, written) VALUES (?1, ?2, ?3, ?4, "
              "?5, ?6) ON CONFLICT(op_id) DO NOTHING",
              true},
             {"DELETE FROM undo_log WHERE at < datetime('now', '-1 day')", false},
         }}) {
        auto stmt = conn.prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        if (bind)
            if (auto b = stmt->bind_all(op_id, uid, action, title, previous.dump(),
                                        written ? std::optional<std::string>(written->dump()) : std::nullopt);
                !b)
                return b;
        if (auto r = stmt->run(); !r) return r;
    }
    // Entries of one second keep their insertion order.
    return db::prune_undo_log(conn);
}

// The switch has no default label, so a compiler can warn when a new outcome lacks a name. The
// last return covers a value outside the enumeration.
std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::applied:
            return "applied";
        case Outcome::already_done:
            return "already_done";
        case Outcome::gone:
            return "gone";
        case Outcome::queued:
            return "queued";
        case Outcome::not_allowed:
            return "not_allowed";
        case Outcome::failed:
            return "failed";
    }
    return "failed";
}

Json action_outcome_json(const ActionOutcome& outcome) {
    Json out = Json::object();
    out["op_id"] = outcome.op_id;
    out["uid"] = outcome.uid;
    out["outcome"] = outcome_name(outcome.outcome);
    out["detail"] = outcome.detail ? Json(*outcome.detail) : Json(nullptr);
    // These two outcomes carry an error in the JSON even if none was set; it is then built from
    // the detail, or from an empty text.
    if (outcome.outcome == Outcome::failed || outcome.outcome == Outcome::not_allowed)
        out["error"] = error_json(outcome.error.value_or(Error{outcome.detail.value_or("")}));
    // Kept for later for a reason of its own (behind an earlier action of the record).
    else if (outcome.outcome == Outcome::queued && outcome.error)
        out["error"] = error_json(*outcome.error);
    return out;
}

// The message is copied into detail before the error is moved; in the reverse order it would be
// read from a moved-from object.
ActionOutcome failed_outcome(std::string op_id, std::string uid, Error error) {
    ActionOutcome out{std::move(op_id), std::move(uid), Outcome::failed, error.message};
    out.error = std::move(error);
    return out;
}

// Takes a request in two forms: an array such as ["op1", "uid1", "done", {}], whose fourth element
// may be left out, or an object with opId, uid, action and optional params. Unknown keys of an
// object are ignored. Texts are checked for type only, so an empty one passes.
Result<ActionRequest> parse_action_request(const Json& req) {
    ActionRequest out;
    auto text = [](const Json& v, std::string_view key, std::string& into) -> Status<> {
        if (!v.is_string()) return fail(fmt::format("{} no es un texto", key));
        into = v.get<std::string>();
        return {};
    };
    if (req.is_array()) {
        if (req.size() < 3 || req.size() > 4) return fail("req: se esperan 3 o 4 elementos");
        for (auto [i, key, into] : {std::tuple{0, "opId", &out.op_id}, std::tuple{1, "uid", &out.uid},
                                    std::tuple{2, "action", &out.action}})
            if (auto t = text(req[static_cast<std::size_t>(i)], key, *into); !t)
                return std::unexpected(t.error());
        if (req.size() == 4) {
            if (!req[3].is_object()) return fail("params no es un objeto");
            out.params = req[3];
        }
        return out;
    }
    if (!req.is_object()) return fail("req no es un objeto");
    // Records which keys came, so that an absent key is told apart from one with an empty text.
    bool seen[3] = {false, false, false};
    for (auto it = req.begin(); it != req.end(); ++it) {
        const std::string& key = it.key();
        int slot = key == "opId" ? 0 : key == "uid" ? 1 : key == "action" ? 2 : -1;
        if (slot >= 0) {
            std::string* into = slot == 0 ? &out.op_id : slot == 1 ? &out.uid : &out.action;
            if (auto t = text(it.value(), key, *into); !t) return std::unexpected(t.error());
            seen[slot] = true;
        } else if (key == "params") {
            if (!it.value().is_object()) return fail("params no es un objeto");
            out.params = it.value();
        }
    }
    for (auto [i, key] : {std::pair{0, "opId"}, std::pair{1, "uid"}, std::pair{2, "action"}})
        if (!seen[i]) return fail(fmt::format("falta {}", key));
    return out;
}

Json run_action(const ActionRequest& request, const ActionHost& host, Cache& cache,
                std::optional<bool> kept) {
    return action_outcome_json(run_action_outcome(request, host, cache, kept));
}

// `kept` has three states: null sends without the queue, true means a row is stored and will be
// settled, and false means storing failed, so the action is sent directly as with null.
ActionOutcome run_action_outcome(const ActionRequest& request, const ActionHost& host, Cache& cache,
                                 std::optional<bool> kept) {
    // Asked before the action runs, because the item may have left the cache afterwards. The lock
    // is released before execution.
    bool followed = false;
    {
        auto locked = cache.lock();
        followed = follow_only_item(locked.conn(), request.uid);
    }
    const auto execute = [&](const ActionRequest& r) { return execute_action(r, host, cache); };
    const ActionOutcome outcome = kept ? send_kept(request, cache, *kept, execute) : execute(request);
    // already_done and gone ask for a refresh as well: both show that the cached copy is behind
    // Odoo.
    if (outcome.outcome == Outcome::applied || outcome.outcome == Outcome::already_done ||
        outcome.outcome == Outcome::gone) {
        if (followed) host.follow_refresh();
        host.request_sync();
    }
    return outcome;
}

}  // namespace qv
