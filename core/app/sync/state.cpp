/*
 * Keeps the record of how reads of each (instance, source) pair went, one sync_state row per pair,
 * plus the notices already shown. A failure raises failure_count and pushes backoff_until forward;
 * record_source_ok, record_round_ok and record_instance_ok reset both and move last_ok_at.
 * Instance-wide state shares the table under the sources '_instance' and '_catalogs'.
 * prepare_source_ok hands out a statement that record_source_ok then runs for one source after
 * another. No function here opens a transaction, so making several writes atomic is up to the
 * caller.
 */
#include "core/app/sync/state.h"

#include <fmt/format.h>

#include <chrono>

namespace qv {

namespace {

// The change count belongs to the last write finished on the connection, so it is read straight
// after the run; another write in between would replace it.
sql::SqlResult<std::int64_t> run_counting(sql::Connection& conn, sql::Statement& stmt) {
    if (auto r = stmt.run(); !r) return std::unexpected(r.error());
    return conn.changes();
}

}  // namespace

// Rounds down to the millisecond, then splits into a calendar day and the time since its midnight.
// The zero-padded fixed width makes text order equal time order, which SQL comparisons of these
// columns need: 7:08:09 and 45 ms gives "07:08:09.045".
std::string now_timestamp(const Clock& clock) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(clock.now());
    auto day = floor<days>(ms);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> t{ms - day};
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       t.hours().count(), t.minutes().count(), t.seconds().count(), t.subseconds().count());
}

// In the upsert, sync_state.failure_count is still the count before this failure. A new row waits
// 90 s; the next failure finds 1 and waits 90 * 2 = 180 s, the one after finds 2 and waits 360 s,
// and from a count of 3 on 90 * 8 = 720 is cut to 600 s. A row reset to 0 by a success starts
// again at 90 s. The inner MIN keeps the shift from growing with the count. The cursor and
// last_ok_at are left as they were.
sql::SqlResult<std::int64_t> record_sync_failure(sql::Connection& conn, const Clock& clock,
                                                 std::string_view instance, std::string_view source,
                                                 std::string_view code) {
    // A credential failure waits for the key store, not for the server: a short, flat backoff.
    const char* sql =
        local_key_failure(code)
            ? "INSERT INTO sync_state (instance, source, failure_count, last_attempt_at,\n"
              "                                 last_error_code, backoff_until)\n"
              "         VALUES (?1, ?2, 1, ?3, ?4, datetime('now', '+60 seconds'))\n"
              "         ON CONFLICT(instance, source) DO UPDATE SET\n"
              "             failure_count   = sync_state.failure_count + 1,\n"
              "             last_attempt_at = excluded.last_attempt_at,\n"
              "             last_error_code = excluded.last_error_code,\n"
              "             backoff_until   = datetime('now', '+60 seconds')"
            : "INSERT INTO sync_state (instance, source, failure_count, last_attempt_at,\n"
              "                                 last_error_code, backoff_until)\n"
              "         VALUES (?1, ?2, 1, ?3, ?4, datetime('now', '+90 seconds'))\n"
              "         ON CONFLICT(instance, source) DO UPDATE SET\n"
              "             failure_count   = sync_state.failure_count + 1,\n"
              "             last_attempt_at = excluded.last_attempt_at,\n"
              "             last_error_code = excluded.last_error_code,\n"
              "             backoff_until   = datetime('now',\n"
              "                 '+' || MIN(600, 90 * (1 << MIN(3, sync_state.failure_count))) || ' seconds')";
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    // last_attempt_at follows the Clock passed in, while backoff_until was computed by SQLite from
    // its own time, so a Clock set to another time does not move the backoff.
    if (auto b = stmt->bind_all(instance, source, now_timestamp(clock), code); !b)
        return std::unexpected(b.error());
    return run_counting(conn, *stmt);
}

// A plain UPDATE: with no '_instance' row it changes nothing and answers 0, which is not an error.
sql::SqlResult<std::int64_t> record_instance_ok(sql::Connection& conn, const Clock& clock,
                                                std::string_view instance) {
    auto stmt = conn.prepare(
        "UPDATE sync_state\n"
        "            SET failure_count = 0, last_error_code = NULL, backoff_until = NULL, last_ok_at = ?2\n"
        "          WHERE instance = ?1 AND source = '_instance'");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, now_timestamp(clock)); !b) return std::unexpected(b.error());
    return run_counting(conn, *stmt);
}

// Parameters are ?1 instance, ?2 source, ?3 cursor and ?4 stamp, in the order record_source_ok
// binds them. COALESCE lets a null ?3 leave the stored cursor in place, so a read that brought
// none does not lose the position reached before.
sql::SqlResult<sql::Statement> prepare_source_ok(sql::Connection& conn) {
    return conn.prepare(
        R"sql(INSERT INTO sync_state (instance, source, cursor, last_ok_at, failure_count)
             VALUES (?1, ?2, ?3, ?4, 0)
             ON CONFLICT(instance, source) DO UPDATE SET
                 cursor        = COALESCE(excluded.cursor, sync_state.cursor),
                 last_ok_at    = excluded.last_ok_at,
                 failure_count = 0,
                 backoff_until = NULL,
                 last_error_code = NULL)sql");
}

sql::SqlStatus record_source_ok(sql::Statement& source_ok, std::string_view instance, std::string_view source,
                                const std::optional<std::string>& cursor, std::string_view stamp) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the binding for the second and later sources.
    source_ok.reset();
    if (auto b = source_ok.bind_all(instance, source, cursor, stamp); !b) return b;
    return source_ok.run();
}

// Takes its time from SQLite, so last_ok_at has whole seconds here and no milliseconds. Such a
// value still compares as text with the longer stamps: "10:00:00" sorts just before
// "10:00:00.001".
sql::SqlStatus record_round_ok(sql::Connection& conn, std::string_view instance, std::string_view source) {
    auto stmt = conn.prepare(
        R"sql(INSERT INTO sync_state (instance, source, last_ok_at, failure_count)
             VALUES (?1, ?2, datetime('now'), 0)
             ON CONFLICT(instance, source) DO UPDATE SET
                 last_ok_at = excluded.last_ok_at,
                 failure_count = 0,
                 backoff_until = NULL,
                 last_error_code = NULL)sql");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, source); !b) return b;
    return stmt->run();
}

// The failure_count > 0 condition leaves rows without failures untouched; matching no row still
// counts as success.
sql::SqlStatus clear_source_failures(sql::Connection& conn, std::string_view instance,
                                     std::string_view source) {
    auto stmt = conn.prepare(
        R"sql(UPDATE sync_state SET failure_count = 0, backoff_until = NULL, last_error_code = NULL
             WHERE instance = ?1 AND source = ?2 AND failure_count > 0)sql");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, source); !b) return b;
    return stmt->run();
}

// The zero failure_count applies only to a new row. On an existing one just last_ok_at moves, so
// failures already counted there stay.
sql::SqlStatus mark_catalogs_refreshed(sql::Connection& conn, std::string_view instance,
                                       std::string_view stamp) {
    auto stmt = conn.prepare(
        "INSERT INTO sync_state (instance, source, last_ok_at, failure_count)\n"
        "         VALUES (?1, '_catalogs', ?2, 0)\n"
        "         ON CONFLICT(instance, source) DO UPDATE SET last_ok_at = excluded.last_ok_at");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, stamp); !b) return b;
    return stmt->run();
}

// Pruning comes first, so a notice older than two days is forgotten and the same key answers true
// again. The age is measured from `stamp`, not from SQLite's present time.
sql::SqlResult<bool> keep_shown_notice(sql::Connection& conn, std::string_view key, std::string_view stamp) {
    auto prune = conn.prepare("DELETE FROM shown_notices WHERE shown_at < datetime(?1, '-2 days')");
    if (!prune) return std::unexpected(prune.error());
    if (auto b = prune->bind_all(stamp); !b) return std::unexpected(b.error());
    if (auto r = prune->run(); !r) return std::unexpected(r.error());
    // A key already kept is ignored, along with the new stamp, so its two days run from the first
    // showing and repeats do not extend them.
    auto keep = conn.prepare("INSERT OR IGNORE INTO shown_notices (key, shown_at) VALUES (?1, ?2)");
    if (!keep) return std::unexpected(keep.error());
    if (auto b = keep->bind_all(key, stamp); !b) return std::unexpected(b.error());
    if (auto r = keep->run(); !r) return std::unexpected(r.error());
    // An ignored insert changes 0 rows and a new one 1, which is how a first showing is told from
    // a repeat.
    return sqlite3_changes(conn.handle()) == 1;
}

// Writes last_ok_at although nothing was read, because that column is what makes the source count
// as recently read. The cursor of an existing row is kept.
sql::SqlStatus mark_source_unavailable(sql::Connection& conn, std::string_view instance,
                                       std::string_view source, std::string_view stamp) {
    auto stmt = conn.prepare(
        "INSERT INTO sync_state (instance, source, last_ok_at, available)\n"
        "         VALUES (?1, ?2, ?3, 0)\n"
        "         ON CONFLICT(instance, source) DO UPDATE SET\n"
        "             last_ok_at = excluded.last_ok_at, available = 0, failure_count = 0,\n"
        "             backoff_until = NULL, last_error_code = NULL");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, source, stamp); !b) return b;
    return stmt->run();
}

// The state row has to go with the cached items: a cursor left behind would stand for rows that no
// longer exist. The loop stops at the first error, so both deletions hold together only inside a
// transaction of the caller.
sql::SqlStatus purge_source(sql::Connection& conn, std::string_view instance, std::string_view source) {
    for (const char* sql : {"DELETE FROM items WHERE instance = ?1 AND source = ?2",
                            "DELETE FROM sync_state WHERE instance = ?1 AND source = ?2"}) {
        auto stmt = conn.prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(instance, source); !b) return b;
        if (auto r = stmt->run(); !r) return r;
    }
    return {};
}

}  // namespace qv
