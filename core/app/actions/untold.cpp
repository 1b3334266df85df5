// What the program could not tell as it ended: kept in the cache, told at the next start.
#include <fmt/format.h>

#include "core/app/actions/actions.h"
#include "core/common/json_bounded.h"
#include "core/common/log.h"

namespace qv {

// Queued counts as settled along with the other three, so a true answer does not mean that the
// change has reached Odoo, only that it was applied, was not needed or waits in the queue.
bool settled_outcome(Outcome outcome) {
    return outcome == Outcome::applied || outcome == Outcome::already_done || outcome == Outcome::gone ||
           outcome == Outcome::queued;
}

// Success does not prove that a row was kept: a uid without a connection, or a connection no
// longer in `instances`, is only logged and answered as success. The error answers are those of
// SQLite.
sql::SqlStatus keep_untold(sql::Connection& conn, std::string_view uid, std::string_view action,
                           const Error& why, bool unconfirmed, std::optional<std::string> title) {
    const std::optional<std::string> instance = uid_instance(uid);
    if (!instance) {
        logf("[acciones] {} de {} no se puede contar en el próximo arranque: el uid no dice su conexión",
             action, uid);
        return {};
    }
    // A title that is still missing is stored as NULL, and take_untold then puts the uid in its
    // place.
    if (!title) title = cached_item_title(conn, uid);
    // Only connections the cache knows: a removed one takes what was kept with it.
    auto stmt = conn.prepare(
        "INSERT INTO untold_actions (instance, item_uid, action, title, error, unconfirmed) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM instances WHERE id = ?1)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(*instance, uid, action, title, error_json(why).dump(), unconfirmed ? 1 : 0);
        !b)
        return b;
    if (auto r = stmt->run(); !r) return r;
    // sqlite3_changes speaks of the last completed write on this connection, so it must be read
    // before anything else writes. Zero means that the EXISTS test found no instance.
    if (sqlite3_changes(conn.handle()) == 0)
        logf("[acciones] {} de {} no se puede contar en el próximo arranque: su conexión ya no está", action,
             uid);
    return {};
}

sql::SqlResult<std::vector<UntoldAction>> take_untold(sql::Connection& conn) {
    // The write lock is taken before the read, because the DELETE below has no WHERE: a row that
    // another connection added between the two would be deleted without being told.
    auto tx = sql::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(tx.error());
    auto stmt = conn.prepare(
        "SELECT instance, item_uid, action, COALESCE(title, item_uid), error, unconfirmed "
        "FROM untold_actions ORDER BY id");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<UntoldAction> out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        UntoldAction told;
        told.instance = stmt->text(0).value_or("");
        told.uid = stmt->text(1).value_or("");
        told.action = stmt->text(2).value_or("");
        told.title = stmt->text(3).value_or(told.uid);
        told.unconfirmed = stmt->int64(5).value_or(1) != 0;
        // Text that is not a JSON object leaves the error at its defaults; the action is still
        // told. An unknown code name becomes `failed`.
        if (auto text = stmt->text(4))
            if (auto parsed = parse_json_bounded(*text); parsed && parsed->is_object()) {
                told.error.code = error_code_from_name(parsed->value("code", std::string("failed")))
                                      .value_or(ErrorCode::failed);
                if (auto params = parsed->find("params"); params != parsed->end() && params->is_object())
                    told.error.params = *params;
            }
        out.push_back(std::move(told));
    }
    if (auto gone = conn.exec("DELETE FROM untold_actions"); !gone) return std::unexpected(gone.error());
    // The list is handed out only once the deletion is committed.
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return out;
}

}  // namespace qv
