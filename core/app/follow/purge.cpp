/*
 * Runs three deletes in turn for one instance and adds up the rows each of them removed. A failed
 * prepare, bind or run returns at once, and the caller then gets no count of the rows already
 * gone.
 */
#include "core/app/follow/purge.h"

namespace qv {

sql::SqlResult<std::int64_t> follow_purge_instance(sql::Connection& conn, std::string_view instance) {
    constexpr std::string_view statements[] = {
        "DELETE FROM seguimiento_items WHERE instance = ?1",
        "DELETE FROM sync_state WHERE instance = ?1 AND source LIKE 'follow:%'",
        "DELETE FROM catalogs WHERE instance = ?1 AND name IN (?2, ?3)",
    };
    std::int64_t removed = 0;
    for (std::string_view sql_text : statements) {
        auto stmt = conn.prepare(sql_text);
        if (!stmt) return std::unexpected(stmt.error());
        auto bound = stmt->bind(1, instance);
        // Only the catalogs statement has ?2 and ?3, so it is bound again as a whole.
        if (bound && sql_text.find("?2") != std::string_view::npos)
            bound = stmt->bind_all(instance, "follow_truncated", "follow_avatars");
        if (!bound) return std::unexpected(bound.error());
        if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
        removed += conn.changes();
    }
    return removed;
}

}  // namespace qv
