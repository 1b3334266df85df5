// The user's own marks on items: the one table that cannot be rebuilt from Odoo.
#include <charconv>

#include <fmt/format.h>

#include "core/app/cache/db.h"
#include "core/common/sha256.h"
#include "core/odoo/item_uid.h"

namespace qv::db {

namespace {

// A signed 64-bit decimal: optional sign, then digits only; anything else reads as 0.
std::int64_t parse_id(std::string_view s) {
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    size_t digits_from = s.front() == '-' ? 1 : 0;
    if (digits_from == s.size()) return 0;
    for (size_t i = digits_from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return 0;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A number outside 64 bits reads as 0 too: 9223372036854775808 is one past the maximum.
    if (ec != std::errc{} || ptr != s.data() + s.size()) return 0;
    return value;
}

std::string_view instance_part(std::string_view uid) {
    return ItemUid::split(uid).instance;
}

}  // namespace

// Normalising the id makes different spellings share one key: 7, +7 and 007 all hash as 7. A
// missing or unreadable id hashes as 0.
std::string sync_key_of(std::string_view uid) {
    const ItemUid parts = ItemUid::split(uid);
    return sha256_hex(
        fmt::format("{}|{}|{}", parts.instance, parts.model, parse_id(parts.has_id ? parts.id_text : "0")));
}

// The statement may have ?1 as its only parameter. Matching no row is a success, which
// set_important relies on when it clears a mark.
SqlStatus run_on_uid(Connection& conn, std::string_view sql_text, std::string_view uid) {
    auto stmt = conn.prepare(sql_text);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto s = stmt->bind(1, uid); !s) return s;
    return stmt->run();
}

// Opens no transaction of its own, so set_quadrant_marks can call it inside one. Any change to a
// mark sets `synced_at` back to NULL.
SqlStatus set_important(Connection& conn, std::string_view uid, scoring::Importance importance) {
    if (importance != scoring::Importance::unset) {
        // `urgent` is left out of the update, so an urgency set by hand survives a change of
        // importance.
        auto stmt = conn.prepare(
            "INSERT INTO classification (uid, instance, sync_key, important, updated_at, synced_at)\n"
            "         VALUES (?1, ?2, ?3, ?4, datetime('now'), NULL)\n"
            "         ON CONFLICT(uid) DO UPDATE SET\n"
            "             important  = excluded.important,\n"
            "             updated_at = excluded.updated_at,\n"
            "             synced_at  = NULL");
        if (!stmt) return std::unexpected(stmt.error());
        const std::int64_t value = importance == scoring::Importance::important ? 1 : 0;
        if (auto s = stmt->bind_all(uid, instance_part(uid), sync_key_of(uid), value); !s) return s;
        return stmt->run();
    }

    // Decided in SQL, not from a read beforehand: a row with a hand-set urgency stays (the matrix
    // still needs it) with its importance cleared; a row without one goes. Nothing else is touched.
    if (auto s = run_on_uid(conn,
                            "UPDATE classification\n"
                            "   SET important = NULL, updated_at = datetime('now'), synced_at = NULL\n"
                            " WHERE uid = ?1 AND urgent IS NOT NULL",
                            uid);
        !s)
        return s;
    // The two WHERE clauses exclude each other, so a row is either cleared above or deleted here.
    // An item without a row passes through both untouched.
    return run_on_uid(conn, "DELETE FROM classification WHERE uid = ?1 AND urgent IS NULL", uid);
}

// Must not be called inside an open transaction, because SQLite refuses a nested BEGIN.
SqlStatus set_quadrant_marks(Connection& conn, std::string_view uid, scoring::Importance importance,
                             std::optional<bool> urgent) {
    auto tx = sql::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(tx.error());
    auto stmt = conn.prepare(
        "INSERT INTO classification (uid, instance, sync_key, important, urgent, updated_at, synced_at)\n"
        "         VALUES (?1, ?2, ?3, NULL, ?4, datetime('now'), NULL)\n"
        "         ON CONFLICT(uid) DO UPDATE SET\n"
        "             urgent     = excluded.urgent,\n"
        "             updated_at = excluded.updated_at,\n"
        "             synced_at  = NULL");
    if (!stmt) return std::unexpected(stmt.error());
    // None is bound as NULL and false as 0. The difference counts later: a row marked not urgent
    // still has a hand-set urgency and is kept when its importance is unset.
    std::optional<std::int64_t> urgent_value;
    if (urgent) urgent_value = *urgent ? 1 : 0;
    if (auto s = stmt->bind_all(uid, instance_part(uid), sync_key_of(uid), urgent_value); !s) return s;
    if (auto s = stmt->run(); !s) return s;
    // Must follow the urgency write, because unsetting the importance looks at `urgent` to decide
    // whether the row stays. With both marks cleared on a row whose urgency was 1, the upsert
    // makes it NULL and the DELETE then removes the row; in the reverse order the row would stay
    // with neither mark.
    if (auto s = set_important(conn, uid, importance); !s) return s;
    return tx->commit();
}

}  // namespace qv::db
