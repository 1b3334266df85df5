// The table layer over the local cache quorvalen.db.
//
// Every operation takes the cache connection, which the caller holds under the Cache lock for
// the whole call. Nothing here talks to Odoo, logs (except the normaliser notice at open) or
// retries: SQLite errors are answered as values and callers log them with their own tags.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/clock.h"
#include "core/common/sqlite.h"
#include "core/scoring/scoring.h"

namespace qv::db {

using sql::Connection;
using sql::SqlError;
using sql::SqlResult;
using sql::SqlStatus;

inline constexpr int SCHEMA_VERSION = 20;
inline constexpr std::int64_t NORMALIZER_VERSION = 5;
inline constexpr std::string_view CACHE_FILE_NAME = "quorvalen.db";

// Script k (counting from 1) brings the schema to version k.
extern const std::array<std::string_view, SCHEMA_VERSION> MIGRATIONS;

// The tables of synced content, in purge order. classification and undo_log are not here on
// purpose: the user's marks cannot be rebuilt from Odoo.
inline constexpr std::array<std::string_view, 7> PURGEABLE_TABLES = {
    "items", "sync_state", "catalogs", "pending_ops", "people", "projects", "seguimiento_items"};

// ---- Opening, migrations, normaliser, purge ----

// Opens (creating, mode 0600) data_dir/quorvalen.db, sets the pragmas, migrates and checks the
// normaliser version. `clock` drives SQL's 'now'; null means the system clock.
SqlResult<Connection> open_cache(const std::filesystem::path& data_dir, const Clock* clock = nullptr);

// Sets busy time-out, WAL and foreign keys on an open connection.
SqlStatus apply_pragmas(Connection& conn);

// Brings the schema to SCHEMA_VERSION, each script in one transaction with its version bump; a
// newer schema runs nothing, a negative version is an error.
SqlStatus run_migrations(Connection& conn);

// Clears every cursor when the stored normaliser version differs from NORMALIZER_VERSION.
SqlStatus check_normalizer(Connection& conn);

// Empties PURGEABLE_TABLES in one batch, except pending_ops (queued actions not sent yet); never
// leaves the connection inside a transaction.
SqlStatus purge(Connection& conn);

// ---- sync_state ----

// Whether a rationed source is due: no successful read in the last 300 s. Never an error:
// any failure reads as due.
bool source_due(Connection& conn, std::string_view instance, std::string_view source,
                std::chrono::system_clock::time_point now_utc);

// Whether the per-instance catalogs are older than a day (or were never refreshed).
SqlResult<bool> catalogs_stale(Connection& conn, std::string_view instance);

// The error code that put (instance, source) in backoff while the backoff lasts ("" for NULL).
SqlResult<std::optional<std::string>> backoff_error(Connection& conn, std::string_view instance,
                                                    std::string_view source);

// Source key -> cursor for the instance's rows with a cursor.
SqlResult<std::map<std::string, std::string>> sync_cursors(Connection& conn, std::string_view instance);

// ---- people and destinations ----

struct Person {
    std::int64_t user_id = 0;
    std::string name;
    std::optional<std::string> login;
};

struct Destination {
    std::int64_t project_id = 0;
    std::string name;
    std::optional<std::string> company;
};

// All-or-nothing replacement of the instance's people.
SqlStatus replace_people(Connection& conn, std::string_view instance, const std::vector<Person>& people);

// All-or-nothing replacement of the instance's destinations of one kind ("project" or "team").
SqlStatus replace_projects(Connection& conn, std::string_view instance,
                           const std::vector<Destination>& destinations, std::string_view kind);

// ---- instances ----

struct InstanceRow {
    std::string id;
    std::string label;
    std::string base_url;
    std::string db_name;
    std::string login;
    std::string monogram;
    std::optional<std::int64_t> color;
    std::string tz;
};

// Inserts or updates in place. Never INSERT OR REPLACE: replacing would cascade-delete the
// instance's cached rows.
SqlResult<std::int64_t> upsert_instance_row(Connection& conn, const InstanceRow& row);
// Inserts the row only where the connection has none yet (a cache newer than the settings file):
// what is already there, the signed-in time zone among it, stays.
SqlResult<std::int64_t> insert_instance_row_if_missing(Connection& conn, const InstanceRow& row);
SqlResult<std::int64_t> update_instance_row(Connection& conn, std::string_view id, std::string_view monogram,
                                            std::optional<std::int64_t> color);
// Cascades to the instance's cached rows; classification and undo_log stay.
SqlResult<std::int64_t> delete_instance_row(Connection& conn, std::string_view id);

// ---- undo log ----

struct UndoEntry {
    std::string op_id;
    std::string uid;
    std::string action;
    std::string title;
};

// `at` has whole seconds, so entries of one second are told apart by insertion order (rowid): a
// replaced entry gets a new rowid and counts as the newest.

// The newest entry of the last 15 minutes.
SqlResult<std::optional<UndoEntry>> latest_undoable(Connection& conn);

// Keeps the 20 newest entries in the order of latest_undoable; the write path runs it after
// recording an entry.
SqlStatus prune_undo_log(Connection& conn);

// ---- classification ----

// SHA-256 (hex) of "instance|model|id" of an item uid, the id normalised to a signed 64-bit integer.
std::string sync_key_of(std::string_view uid);

// The user's importance mark of an item: important (1), not important (0) or unset (NULL). An
// unset item keeps its row only while it has a hand-set urgency.
SqlStatus set_important(Connection& conn, std::string_view uid, scoring::Importance importance);

// Both marks of a planner quadrant in one transaction: the urgency (none: unmarked), then the
// importance as set_important does. A row left with neither mark is deleted.
SqlStatus set_quadrant_marks(Connection& conn, std::string_view uid, scoring::Importance importance,
                             std::optional<bool> urgent);

}  // namespace qv::db
