/*
 * Builds the confirmation sheet for an approval, reverts the newest undoable action and lists a
 * record's recent chatter, each against a live Odoo connection. The three public functions follow
 * one path: they take the instance out of the item's uid, fetch its configuration from the host
 * and open a client with connect_for_write. The cache supplies the local side, which is the
 * instance's time zone, the follow-up data and the undo_log rows. Undo is the one path here that
 * changes records: it picks an entry, compares Odoo with what was written, restores the previous
 * values and then deletes the row. Whether a failure deletes or keeps that row decides if the same
 * action can be undone later.
 */
#include "core/app/actions/decide.h"

#include <fmt/format.h>

#include <algorithm>

#include <map>
#include <mutex>

#include "core/app/cache/db.h"
#include "core/app/follow/cache.h"
#include "core/common/json_bounded.h"
#include "core/common/log.h"
#include "core/odoo/datetime.h"
#include "core/odoo/decisions.h"
#include "core/odoo/detail_blocks.h"
#include "core/odoo/readers.h"

namespace qv {

namespace {

// An SQLite datetime modifier, bound as ?2 below, so the minus sign is needed to reach into the
// past. With it, a row stamped 12:00:00 can be read up to 12:15:00 and no longer at 12:15:01.
constexpr std::string_view UNDO_WINDOW = "-15 minutes";

// An unknown instance, a NULL tz and a failed statement all give nullopt, which both callers pass
// on to parse_tz as an absent zone.
std::optional<std::string> instance_tz(Cache& cache, std::string_view instance) {
    auto locked = cache.lock();
    auto stmt = locked->prepare("SELECT tz FROM instances WHERE id = ?1");
    if (!stmt || !stmt->bind_all(instance) || !stmt->step().value_or(false) || stmt->is_null(0))
        return std::nullopt;
    auto text = stmt->text(0);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A failed undo carries no op_id or uid, even when the entry is already known; only the success
// outcome names the action.
ActionOutcome undo_failed(Error error) {
    return failed_outcome({}, {}, std::move(error));
}

struct UndoRow {
    std::string uid;
    // The values restore_action puts back.
    Json previous;
    // When empty, undo_last skips the comparison with Odoo and restores directly.
    std::optional<Json> written;  // none in rows of older versions
};

// Both failures get the same answer, but undo_last deletes an unreadable row, which would fail to
// parse every time, and leaves a missing one alone. A statement that fails counts as missing, so a
// database error does not cost the user the entry.
enum class RowRead { found, missing, unreadable };

// The entry was chosen under an earlier lock, so the row may have gone or aged out since; the
// window is therefore checked again here.
std::pair<RowRead, UndoRow> read_undo_row(Cache& cache, std::string_view op_id) {
    auto locked = cache.lock();
    auto stmt = locked->prepare(
        "SELECT uid, previous, written FROM undo_log WHERE op_id = ?1 AND at >= datetime('now', ?2)");
    if (!stmt || !stmt->bind_all(op_id, UNDO_WINDOW)) return {RowRead::missing, {}};
    auto row = stmt->step();
    if (!row || !*row) return {RowRead::missing, {}};
    auto uid = stmt->text(0);
    auto previous = stmt->text(1);
    if (!uid || !previous) return {RowRead::missing, {}};
    // Bounded: the values are copied and compared later, once per level.
    auto parsed = parse_json_bounded(*previous);
    if (!parsed) return {RowRead::unreadable, {}};
    std::optional<Json> written;
    // A bad `written` does not block the undo: NULL, text that does not parse and anything but an
    // object leave it empty. Only an object will do, because still_as_written walks it by field
    // name.
    if (!stmt->is_null(2))
        if (auto text = stmt->text(2)) {
            auto w = parse_json_bounded(*text);
            if (w && w->is_object()) written = std::move(*w);
        }
    return {RowRead::found, UndoRow{std::move(*uid), std::move(*parsed), std::move(written)}};
}

// A value as read and as written compare alike: a many2one reads [id, name], an x2many reads
// the ids that a write sets with [[6, 0, ids]].
Json comparable(const Json& value) {
    // A many2one read as [7, "New"] becomes 7, which equals a written 7.
    if (value.is_array() && value.size() == 2 && value[0].is_number_integer() && value[1].is_string())
        return value[0];
    Json ids = value;
    if (value.is_array() && value.size() == 1 && value[0].is_array() && value[0].size() == 3 &&
        value[0][0] == 6)
        ids = value[0][2];
    // The order of linked ids carries no meaning, so they are sorted: a written [[6, 0, [5, 3]]]
    // and a read [3, 5] both end as [3, 5].
    if (ids.is_array()) {
        std::vector<Json> sorted(ids.begin(), ids.end());
        std::ranges::sort(sorted);
        return Json(sorted);
    }
    return value;
}

// Whether the record still holds what the action wrote; a record Odoo no longer has counts as
// holding it, and the restore then says it is gone.
OdooResult<bool> still_as_written(OdooApi& client, std::string_view uid, const Json& written) {
    auto split = parse_item_uid(uid);
    if (!split) return std::unexpected(split.error());
    std::vector<std::string> fields;
    // Only the fields the action wrote are read back, so a change to another field of the record
    // does not stop the undo.
    for (auto it = written.begin(); it != written.end(); ++it) fields.push_back(it.key());
    auto rows = client.read(split->first, {split->second}, fields);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty() || !rows->front().is_object()) return true;
    const Json& row = rows->front();
    for (auto it = written.begin(); it != written.end(); ++it) {
        // A field missing from Odoo's answer cannot be compared and does not count as changed.
        if (!row.contains(it.key())) continue;
        if (comparable(row[it.key()]) != comparable(it.value())) return false;
    }
    return true;
}

constexpr std::string_view CHANGED_SINCE =
    "El registro cambió en Odoo después de esa acción: no se deshizo nada, para no pisar ese cambio.";

// Takes the Cache lock itself; undo_last calls it with none held. A failed delete is only logged,
// because the outcome of the undo is already settled by then.
void consume_undo_row(Cache& cache, std::string_view op_id) {
    auto locked = cache.lock();
    auto stmt = locked->prepare("DELETE FROM undo_log WHERE op_id = ?1");
    if (!stmt || !stmt->bind_all(op_id) || !stmt->run())
        logf("[deshacer] no se pudo borrar la entrada {} del registro de deshacer", op_id);
}

// A revert that failed: passing faults leave the row for another try; the rest consume it.
ActionOutcome revert_failed(Cache& cache, std::string_view op_id, const OdooError& error) {
    const Error cause = to_error(error);
    // Tested before the kind, so that a transient error keeps the row whatever its kind.
    if (error.transient)
        return undo_failed(caused(
            ErrorCode::undo_later,
            fmt::format("No se pudo deshacer ahora ({}). Se puede volver a intentar.", error.text()), cause));
    consume_undo_row(cache, op_id);
    if (error.kind == ErrorKind::not_found)
        return undo_failed(
            caused(ErrorCode::undo_gone,
                   fmt::format("esa acción ya no se puede deshacer: Odoo ya no tiene el registro ({}).",
                               error.text()),
                   cause));
    return undo_failed(caused(ErrorCode::undo_refused,
                              fmt::format("esa acción no se puede deshacer ({}).", error.text()), cause));
}

Json chatter_json(const ChatterMessage& m) {
    Json out = Json::object();
    out["id"] = m.id;
    // A missing author or date is sent as null, so the keys are present in every message.
    out["author"] = m.author ? Json(*m.author) : Json(nullptr);
    out["at"] = m.date ? Json(*m.date) : Json(nullptr);
    out["body"] = m.body;
    return out;
}

}  // namespace

// The checks that need no network come first, then the connection. The row is read from Odoo
// rather than from the cache, and title, sheet and token all come from that one reading, so they
// describe the same state of the document.
Result<Json> prepare_decision(std::string_view uid, std::string_view action, const ActionHost& host,
                              Cache& cache) {
    auto kind = action_kind_from_name(action);
    if (!kind || (*kind != ActionKind::approve && *kind != ActionKind::refuse))
        return fail(ErrorCode::not_a_decision, fmt::format("'{}' no es una decisión", action),
                    Json{{"action", std::string(action)}});
    auto split = parse_item_uid(uid);
    // A malformed uid and a model without a descriptor get the same answer.
    const BusinessDescriptor* descriptor = split ? descriptor_by_model(split->first) : nullptr;
    if (!descriptor) {
        OdooError e = odoo_error(ErrorKind::unsupported, "esto no se decide desde aquí");
        e.transient = false;
        return std::unexpected(to_error(e));
    }
    auto instance = uid_instance(uid);
    if (!instance) return fail(ErrorCode::bad_uid, "uid sin instancia");
    auto config = host.instance(*instance);
    if (!config) return fail(ErrorCode::connection_gone, "Esa instancia ya no está conectada.");
    // parse_tz receives a view into this string, so it has to be a named local that outlives the
    // call.
    const std::optional<std::string> tz_name = instance_tz(cache, *instance);
    const ParsedTz tz = parse_tz(tz_name ? std::optional<std::string_view>(*tz_name) : std::nullopt);

    // Errors from the connection onward pass through decision_not_queued, which turns a transient
    // one into a lasting one: a decision does not wait in the queue, so the text asks to repeat it
    // once there is a connection.
    const auto answer_error = [](const OdooError& e) {
        return std::unexpected(to_error(decision_not_queued(e)));
    };
    auto connected = connect_for_write(*config, host);
    if (!connected) return answer_error(connected.error());
    auto plan = decision_preflight(uid, *kind);
    if (!plan) return answer_error(plan.error());
    auto row = approval_detail(*connected->client, *plan);
    if (!row) return answer_error(row.error());
    // The result has two layers: the check above catches a failed read, this one a read that
    // worked but found no document.
    if (!*row) {
        OdooError e = odoo_error(ErrorKind::not_found, "el documento ya no existe");
        e.transient = false;
        return answer_error(with_model(e, plan->model));
    }
    const DecisionState state = decision_state(*plan->descriptor, *kind, **row);
    // A decision that is already done still gets a sheet, flagged by alreadyDone; only a document
    // that is neither pending nor done is refused.
    if (!state.pending && !state.done)
        return answer_error(with_model(not_pending_error(state.state), plan->model));

    Json out = Json::object();
    out["uid"] = uid;
    out["action"] = action_kind_name(*kind);
    out["token"] = decision_token(uid, *kind, *plan->descriptor, **row);
    out["source"] = plan->descriptor->key;
    out["icon"] = plan->descriptor->icon;
    out["title"] = decision_title(*plan->descriptor, **row, plan->id);
    out["approval"] = serialize_approval(datos_aprobacion_from_row(*plan->descriptor, **row, tz.zone));
    out["irreversible"] = true;
    out["alreadyDone"] = !state.pending;
    return out;
}

// The undo row survives a failed connection, a transient error and a follow-up note that could not
// be prepared or posted. It is deleted on success, on lasting errors, when the record has changed,
// and on a failed restore once the note is posted.
ActionOutcome undo_last(const ActionHost& host, Cache& cache) {
    // Two undos at once could both revert the row that neither has consumed yet.
    static std::mutex one_at_a_time;
    // Held to the end, network calls included: a second undo waits for the whole exchange and then
    // looks up the newest entry afresh.
    std::lock_guard serial(one_at_a_time);

    std::optional<db::UndoEntry> entry;
    {
        // The block ends the lock before read_undo_row takes it again and before any network call.
        auto locked = cache.lock();
        auto latest = db::latest_undoable(locked.conn());
        if (latest) entry = std::move(*latest);
    }
    if (!entry) return undo_failed(Error{"no hay nada que deshacer", ErrorCode::nothing_to_undo});
    auto [found, row] = read_undo_row(cache, entry->op_id);
    if (found == RowRead::unreadable) consume_undo_row(cache, entry->op_id);
    if (found != RowRead::found)
        return undo_failed(Error{"esa acción ya no se puede deshacer", ErrorCode::undo_expired});

    // An item whose connection is gone can never be reverted from here.
    auto instance = uid_instance(row.uid);
    if (!instance) {
        consume_undo_row(cache, entry->op_id);
        return undo_failed(Error{"uid sin instancia", ErrorCode::bad_uid});
    }
    auto config = host.instance(*instance);
    if (!config) {
        consume_undo_row(cache, entry->op_id);
        return undo_failed(Error{"esa conexión ya no está", ErrorCode::connection_gone});
    }
    bool followed = false;
    std::vector<std::int64_t> responsables;
    {
        // Both answers come from one lock, so they describe the same state of the cache.
        auto locked = cache.lock();
        followed = follow_only_item(locked.conn(), row.uid);
        if (followed) responsables = follow_responsables(locked.conn(), row.uid);
    }

    // Nothing was tried on the record yet: the row stays whatever the reason.
    auto connected = connect_for_write(*config, host);
    if (!connected)
        return undo_failed(caused(ErrorCode::undo_connect,
                                  fmt::format("{} Se puede volver a intentar.", connected.error().text()),
                                  to_error(connected.error())));
    OdooApi& client = *connected->client;

    // Compared before the note or the restore is sent, so a record changed by someone else is left
    // untouched.
    if (row.written) {
        auto unchanged = still_as_written(client, row.uid, *row.written);
        if (!unchanged) return revert_failed(cache, entry->op_id, unchanged.error());
        if (!*unchanged) {
            consume_undo_row(cache, entry->op_id);
            return undo_failed(Error{std::string(CHANGED_SINCE), ErrorCode::undo_changed});
        }
    }

    if (!followed) {
        if (auto restored = restore_action(client, row.uid, row.previous); !restored)
            return revert_failed(cache, entry->op_id, restored.error());
    } else {
        // The text is built before anything is posted, so a failure here leaves Odoo as it was and
        // the undo can be tried again.
        auto note = follow_note_text(client, connected->user.uid, responsables, host.language(), "undo",
                                     Json::object());
        if (!note)
            return undo_failed(
                caused(ErrorCode::undo_note_unprepared,
                       fmt::format("No se deshizo nada: no se pudo preparar la nota de seguimiento ({}).",
                                   note.error().text()),
                       to_error(note.error())));
        auto split = parse_item_uid(row.uid);
        if (!split) {
            consume_undo_row(cache, entry->op_id);
            return undo_failed(to_error(split.error()));
        }
        // The note goes before the restore, so that a colleague's record is not reverted without a
        // trace in its chatter.
        if (auto posted = post_follow_note(client, split->first, split->second, *note); !posted)
            return undo_failed(
                caused(ErrorCode::undo_note_not_posted,
                       fmt::format("No se deshizo nada: no se pudo dejar la nota de seguimiento ({}).",
                                   posted.error().text()),
                       to_error(posted.error())));
        // The note is in the chatter now: a second try would post another, so the row goes.
        if (auto restored = restore_action(client, row.uid, row.previous); !restored) {
            // Unlike in revert_failed, the row goes even when the error is transient.
            consume_undo_row(cache, entry->op_id);
            return undo_failed(
                caused(ErrorCode::undo_note_posted_not_undone,
                       fmt::format("Se dejó la nota de seguimiento pero no se pudo deshacer ({}). "
                                   "Revisa el registro en Odoo.",
                                   restored.error().text()),
                       to_error(restored.error())));
        }
    }
    consume_undo_row(cache, entry->op_id);
    // The restored values are not written to the cached item here; the sync asked for now has to
    // bring them.
    host.emit_sync_hint();
    host.request_sync();
    // The fourth value is the outcome's detail: here the title of the undone action.
    return ActionOutcome{entry->op_id, entry->uid, Outcome::applied, entry->title};
}

Result<Json> item_chatter(std::string_view uid, const ActionHost& host, Cache& cache) {
    auto instance = uid_instance(uid);
    if (!instance) return fail(ErrorCode::bad_uid, "uid sin instancia");
    auto config = host.instance(*instance);
    if (!config) return fail(ErrorCode::connection_gone, "esa instancia ya no está conectada");
    auto connected = connect_for_write(*config, host);
    if (!connected) return std::unexpected(to_error(connected.error()));
    OdooApi& client = *connected->client;
    auto split = parse_item_uid(uid);
    if (!split) return std::unexpected(to_error(split.error()));
    auto [model, id] = *split;
    // An activity's conversation is that of the document it hangs on, so model and id are both
    // replaced before the query uses them.
    if (model == "mail.activity") {
        auto related = activity_related_record(client, id);
        if (!related) return std::unexpected(to_error(related.error()));
        std::tie(model, id) = *related;
    }
    const std::optional<std::string> tz_name = instance_tz(cache, *instance);
    const ParsedTz tz = parse_tz(tz_name ? std::optional<std::string_view>(*tz_name) : std::nullopt);

    // What Odoo's chatter leaves out is left out by the query itself: filtered after the limit,
    // a record whose newest messages are all notifications would show none of its older
    // conversation.
    Domain domain;
    push_term_text(domain, "model", "=", model);
    push_term_int(domain, "res_id", "=", id);
    push_term(domain, "message_type", "not in", Json::array({"notification", "user_notification"}));
    Json kwargs = Json::object();
    // Messages of one second (a note and its mail) keep the order they were written in.
    kwargs["order"] = "date desc, id desc";
    // Applied by Odoo before shown_in_chatter drops rows below, so fewer than 15 messages may come
    // back.
    kwargs["limit"] = 15;
    auto rows = client.search_read("mail.message", domain,
                                   {"id", "date", "author_id", "body", "message_type"}, std::move(kwargs));
    if (!rows) return std::unexpected(to_error(rows.error()));
    // Odoo's chatter names a person by the partner's name; author_id carries its display name,
    // which puts the company first ("YourCompany, Marc Demo").
    std::map<std::int64_t, std::string> names;
    {
        std::vector<std::int64_t> authors;
        for (const Json& r : *rows)
            if (auto author = row_many2one(r, "author_id")) authors.push_back(author->id);
        // std::unique removes only adjacent duplicates, hence the sort: [9, 4, 9] becomes [4, 9,
        // 9] and then [4, 9], and each partner is read once.
        std::ranges::sort(authors);
        authors.erase(std::unique(authors.begin(), authors.end()), authors.end());
        if (!authors.empty()) {
            auto partners = client.read("res.partner", authors, {"id", "name"});
            // Names are a refinement: if they cannot be read, the failure is logged and the
            // messages are still returned.
            if (partners) {
                for (const Json& p : *partners)
                    if (auto pid = row_id(p))
                        if (auto name = row_str(p, "name")) names[*pid] = std::move(*name);
            } else {
                logf("[acciones] los nombres de los autores no se pudieron leer: {}",
                     partners.error().text());
            }
        }
    }
    Json out = Json::array();
    for (const Json& r : *rows) {
        if (!shown_in_chatter(r)) continue;
        ChatterMessage message = parse_chatter_message(r, tz.zone);
        // Without a name in the map, the message keeps the author that parse_chatter_message gave
        // it.
        if (auto author = row_many2one(r, "author_id"))
            if (auto name = names.find(author->id); name != names.end()) message.author = name->second;
        out.push_back(chatter_json(message));
    }
    return out;
}

}  // namespace qv
