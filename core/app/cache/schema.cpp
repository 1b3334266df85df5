// Schema of the local cache: the historical migration scripts, the normaliser check and the purge.
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "core/app/cache/db.h"
#include "core/common/log.h"

namespace qv::db {

namespace {

// Each script runs in one transaction with its user_version bump, so a script that stops half-way
// leaves the database at the previous version and runs again whole at the next start.
constexpr std::string_view kMigration1 = R"sql(
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS instances (
    id              TEXT PRIMARY KEY,
    label           TEXT NOT NULL,
    monogram        TEXT NOT NULL,
    base_url        TEXT NOT NULL,
    db_name         TEXT NOT NULL,
    login           TEXT NOT NULL,
    odoo_uid        INTEGER,
    partner_id      INTEGER,
    tz              TEXT NOT NULL DEFAULT 'UTC',
    lang            TEXT NOT NULL DEFAULT 'en_US',
    key_expires_at  TEXT,
    capabilities    TEXT NOT NULL DEFAULT '{}',
    enabled         INTEGER NOT NULL DEFAULT 1,
    last_error_code TEXT,
    created_at      TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at      TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS items (
    uid              TEXT PRIMARY KEY,
    instance         TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    source           TEXT NOT NULL,
    kind             TEXT NOT NULL CHECK (kind IN ('task','ticket','event','activity')),
    record_id        INTEGER NOT NULL,
    title            TEXT NOT NULL,
    subtitle         TEXT,
    ref              TEXT,
    due              TEXT,
    starts_at        TEXT,
    ends_at          TEXT,
    all_day          INTEGER NOT NULL DEFAULT 0,
    priority         INTEGER NOT NULL DEFAULT 0,
    state            TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open','done','cancelled')),
    last_activity    TEXT,
    score            REAL NOT NULL DEFAULT 0,
    group_key        TEXT NOT NULL DEFAULT 'undated'
                     CHECK (group_key IN ('overdue','now','today','later','dormant','undated')),
    why              TEXT NOT NULL DEFAULT '{}',
    actions          TEXT NOT NULL DEFAULT '[]',
    timer_running    INTEGER NOT NULL DEFAULT 0,
    url              TEXT,
    meta             TEXT NOT NULL DEFAULT '{}',
    write_date       TEXT,
    manifest_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    optimistic       INTEGER NOT NULL DEFAULT 0,
    rollback_json    TEXT
);
CREATE INDEX IF NOT EXISTS idx_items_instance_source ON items(instance, source);
CREATE INDEX IF NOT EXISTS idx_items_group_score ON items(group_key, score DESC);
CREATE INDEX IF NOT EXISTS idx_items_due ON items(due);
CREATE INDEX IF NOT EXISTS idx_items_manifest ON items(instance, source, manifest_seen_at);

CREATE TABLE IF NOT EXISTS sync_state (
    instance        TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    source          TEXT NOT NULL,
    cursor          TEXT,
    last_ok_at      TEXT,
    last_attempt_at TEXT,
    failure_count   INTEGER NOT NULL DEFAULT 0,
    backoff_until   TEXT,
    last_error_code TEXT,
    available       INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (instance, source)
);

CREATE TABLE IF NOT EXISTS pending_ops (
    id                   INTEGER PRIMARY KEY AUTOINCREMENT,
    op_id                TEXT NOT NULL UNIQUE,
    instance             TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    item_uid             TEXT,
    op                   TEXT NOT NULL CHECK (op IN ('done','snooze','stage','priority','assign','rsvp','note',
                                                     'timer_start','timer_stop','close','escalate')),
    payload              TEXT NOT NULL DEFAULT '{}',
    status               TEXT NOT NULL DEFAULT 'pending'
                         CHECK (status IN ('pending','inflight','failed','done')),
    attempts             INTEGER NOT NULL DEFAULT 0,
    confirm_before_retry INTEGER NOT NULL DEFAULT 0,
    created_at           TEXT NOT NULL DEFAULT (datetime('now')),
    last_attempt_at      TEXT,
    next_attempt_at      TEXT,
    last_error_code      TEXT
);
CREATE INDEX IF NOT EXISTS idx_pending_drain ON pending_ops(status, next_attempt_at, id);

CREATE TABLE IF NOT EXISTS catalogs (
    instance   TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    name       TEXT NOT NULL,
    payload    TEXT NOT NULL DEFAULT '[]',
    fetched_at TEXT NOT NULL DEFAULT (datetime('now')),
    expires_at TEXT,
    PRIMARY KEY (instance, name)
);

CREATE TABLE IF NOT EXISTS classification (
    uid          TEXT PRIMARY KEY,
    instance     TEXT NOT NULL,
    sync_key     TEXT NOT NULL UNIQUE,
    important    INTEGER NOT NULL DEFAULT 0,
    updated_at   TEXT NOT NULL DEFAULT (datetime('now')),
    synced_at    TEXT,
    last_seen_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_classification_pending ON classification(synced_at, updated_at);
CREATE INDEX IF NOT EXISTS idx_classification_prune ON classification(last_seen_at);
)sql";

constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE IF NOT EXISTS people (
    instance TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    user_id  INTEGER NOT NULL,
    name     TEXT NOT NULL,
    login    TEXT,
    PRIMARY KEY (instance, user_id)
);
CREATE INDEX IF NOT EXISTS idx_people_name ON people(instance, name);
)sql";

constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    instance   TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    project_id INTEGER NOT NULL,
    name       TEXT NOT NULL,
    PRIMARY KEY (instance, project_id)
);
CREATE INDEX IF NOT EXISTS idx_projects_name ON projects(instance, name);
)sql";

constexpr std::string_view kMigration4 = R"sql(
ALTER TABLE projects ADD COLUMN kind TEXT NOT NULL DEFAULT 'project';
)sql";

// SQLite cannot change a primary key: rebuild so that a team and a project may share an id.
constexpr std::string_view kMigration5 = R"sql(
CREATE TABLE projects_nueva (
    instance   TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    project_id INTEGER NOT NULL,
    name       TEXT NOT NULL,
    kind       TEXT NOT NULL DEFAULT 'project',
    PRIMARY KEY (instance, project_id, kind)
);
INSERT INTO projects_nueva (instance, project_id, name, kind)
    SELECT instance, project_id, name, kind FROM projects;
DROP TABLE projects;
ALTER TABLE projects_nueva RENAME TO projects;
CREATE INDEX IF NOT EXISTS idx_projects_name ON projects(instance, kind, name);
)sql";

constexpr std::string_view kMigration6 = R"sql(
ALTER TABLE classification ADD COLUMN urgent INTEGER;
)sql";

constexpr std::string_view kMigration7 = R"sql(
ALTER TABLE items ADD COLUMN created_at TEXT;
)sql";

constexpr std::string_view kMigration8 = R"sql(
ALTER TABLE instances ADD COLUMN color INTEGER;
)sql";

constexpr std::string_view kMigration9 = R"sql(
ALTER TABLE projects ADD COLUMN company TEXT;
)sql";

constexpr std::string_view kMigration10 = R"sql(
CREATE TABLE IF NOT EXISTS undo_log (
    op_id    TEXT PRIMARY KEY,
    uid      TEXT NOT NULL,
    action   TEXT NOT NULL,
    title    TEXT NOT NULL,
    previous TEXT NOT NULL,
    at       TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_undo_at ON undo_log(at DESC);
)sql";

// Version 11 changed no schema; the number is kept so that versions stay comparable.
constexpr std::string_view kMigration11 = "";

constexpr std::string_view kMigration12 = R"sql(
CREATE TABLE IF NOT EXISTS seguimiento_items (
    uid              TEXT PRIMARY KEY,
    instance         TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    source           TEXT NOT NULL,
    kind             TEXT NOT NULL CHECK (kind IN ('task','ticket','activity')),
    record_id        INTEGER NOT NULL,
    title            TEXT NOT NULL,
    subtitle         TEXT,
    ref              TEXT,
    due              TEXT,
    starts_at        TEXT,
    ends_at          TEXT,
    all_day          INTEGER NOT NULL DEFAULT 0,
    priority         INTEGER NOT NULL DEFAULT 0,
    state            TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open','done','cancelled')),
    last_activity    TEXT,
    created_at       TEXT,
    actions          TEXT NOT NULL DEFAULT '[]',
    timer_running    INTEGER NOT NULL DEFAULT 0,
    url              TEXT,
    meta             TEXT NOT NULL DEFAULT '{}',
    write_date       TEXT,
    manifest_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    responsables     TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_seguimiento_manifest ON seguimiento_items(instance, source, manifest_seen_at);
)sql";

// SQLite cannot alter a CHECK: rebuild both item tables to admit the business families.
// Without this one approval row would fail a whole round's transaction.
constexpr std::string_view kMigration13 = R"sql(
CREATE TABLE items_nueva (
    uid              TEXT PRIMARY KEY,
    instance         TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    source           TEXT NOT NULL,
    kind             TEXT NOT NULL CHECK (kind IN ('task','ticket','event','activity',
                                                   'approval','commercial','operations')),
    record_id        INTEGER NOT NULL,
    title            TEXT NOT NULL,
    subtitle         TEXT,
    ref              TEXT,
    due              TEXT,
    starts_at        TEXT,
    ends_at          TEXT,
    all_day          INTEGER NOT NULL DEFAULT 0,
    priority         INTEGER NOT NULL DEFAULT 0,
    state            TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open','done','cancelled')),
    last_activity    TEXT,
    score            REAL NOT NULL DEFAULT 0,
    group_key        TEXT NOT NULL DEFAULT 'undated'
                     CHECK (group_key IN ('overdue','now','today','later','dormant','undated')),
    why              TEXT NOT NULL DEFAULT '{}',
    actions          TEXT NOT NULL DEFAULT '[]',
    timer_running    INTEGER NOT NULL DEFAULT 0,
    url              TEXT,
    meta             TEXT NOT NULL DEFAULT '{}',
    write_date       TEXT,
    manifest_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    optimistic       INTEGER NOT NULL DEFAULT 0,
    rollback_json    TEXT,
    created_at       TEXT
);
INSERT INTO items_nueva SELECT * FROM items;
DROP TABLE items;
ALTER TABLE items_nueva RENAME TO items;
CREATE INDEX IF NOT EXISTS idx_items_instance_source ON items(instance, source);
CREATE INDEX IF NOT EXISTS idx_items_group_score ON items(group_key, score DESC);
CREATE INDEX IF NOT EXISTS idx_items_due ON items(due);
CREATE INDEX IF NOT EXISTS idx_items_manifest ON items(instance, source, manifest_seen_at);

CREATE TABLE seguimiento_items_nueva (
    uid              TEXT PRIMARY KEY,
    instance         TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    source           TEXT NOT NULL,
    kind             TEXT NOT NULL CHECK (kind IN ('task','ticket','activity',
                                                   'approval','commercial','operations')),
    record_id        INTEGER NOT NULL,
    title            TEXT NOT NULL,
    subtitle         TEXT,
    ref              TEXT,
    due              TEXT,
    starts_at        TEXT,
    ends_at          TEXT,
    all_day          INTEGER NOT NULL DEFAULT 0,
    priority         INTEGER NOT NULL DEFAULT 0,
    state            TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open','done','cancelled')),
    last_activity    TEXT,
    created_at       TEXT,
    actions          TEXT NOT NULL DEFAULT '[]',
    timer_running    INTEGER NOT NULL DEFAULT 0,
    url              TEXT,
    meta             TEXT NOT NULL DEFAULT '{}',
    write_date       TEXT,
    manifest_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    responsables     TEXT NOT NULL DEFAULT '[]'
);
INSERT INTO seguimiento_items_nueva SELECT * FROM seguimiento_items;
DROP TABLE seguimiento_items;
ALTER TABLE seguimiento_items_nueva RENAME TO seguimiento_items;
CREATE INDEX IF NOT EXISTS idx_seguimiento_manifest ON seguimiento_items(instance, source, manifest_seen_at);
)sql";

constexpr std::string_view kMigration14 = R"sql(
ALTER TABLE items ADD COLUMN company_id INTEGER;
ALTER TABLE items ADD COLUMN company_name TEXT;
ALTER TABLE seguimiento_items ADD COLUMN company_id INTEGER;
ALTER TABLE seguimiento_items ADD COLUMN company_name TEXT;
)sql";

// Importance becomes nullable: NULL is "not marked", so that an item with only an urgency mark
// no longer reads as not important. Existing rows keep their 0 and 1.
constexpr std::string_view kMigration15 = R"sql(
CREATE TABLE classification_nueva (
    uid          TEXT PRIMARY KEY,
    instance     TEXT NOT NULL,
    sync_key     TEXT NOT NULL UNIQUE,
    important    INTEGER,
    updated_at   TEXT NOT NULL DEFAULT (datetime('now')),
    synced_at    TEXT,
    last_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    urgent       INTEGER
);
INSERT INTO classification_nueva (uid, instance, sync_key, important, updated_at, synced_at, last_seen_at, urgent)
    SELECT uid, instance, sync_key, important, updated_at, synced_at, last_seen_at, urgent FROM classification;
DROP TABLE classification;
ALTER TABLE classification_nueva RENAME TO classification;
CREATE INDEX IF NOT EXISTS idx_classification_pending ON classification(synced_at, updated_at);
CREATE INDEX IF NOT EXISTS idx_classification_prune ON classification(last_seen_at);
)sql";

SqlResult<std::int64_t> read_user_version(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA user_version");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return 0;
    return stmt->int64(0);
}

// A script's leading PRAGMAs. foreign_keys does nothing inside a transaction, so they run
// before the script's transaction opens.
std::pair<std::string_view, std::string_view> split_leading_pragmas(std::string_view script) {
    size_t end = 0;
    for (;;) {
        const size_t start = script.find_first_not_of(" \t\r\n", end);
        if (start == std::string_view::npos || !script.substr(start).starts_with("PRAGMA ")) break;
        const size_t semicolon = script.find(';', start);
        end = semicolon == std::string_view::npos ? script.size() : semicolon + 1;
    }
    return {script.substr(0, end), script.substr(end)};
}

SqlStatus write_user_version(Connection& conn, std::int64_t version) {
    // PRAGMA takes no bound parameters; the value is our own integer.
    return conn.exec(fmt::format("PRAGMA user_version = {}", version));
}

// Creates the file with owner-only permissions before SQLite does (SQLite would use 0644);
// the WAL and shared-memory files then inherit the mode.
// What an action wrote, so that its undo can tell whether someone changed the record since.
// Older rows keep NULL and are undone without that check.
constexpr std::string_view kMigration16 = R"sql(
ALTER TABLE undo_log ADD COLUMN written TEXT;
)sql";

// What a queued row keeps of its sends: the newest chatter message of its record when a note was
// sent, the values the record had before the first write (for the undo of a resend), and when it
// was first tried (a row refused for a passing reason long enough leaves the queue).
constexpr std::string_view kMigration17 = R"sql(
ALTER TABLE pending_ops ADD COLUMN chatter_mark INTEGER;
ALTER TABLE pending_ops ADD COLUMN previous TEXT;
ALTER TABLE pending_ops ADD COLUMN first_attempt_at TEXT;
)sql";

// What a queued row keeps to be told and sent even once its record left the cache: the item's
// title when it was queued, and for a note on an activity the activity's document
// ({"model", "id"}), where the note goes once the activity is done.
constexpr std::string_view kMigration18 = R"sql(
ALTER TABLE pending_ops ADD COLUMN title TEXT;
ALTER TABLE pending_ops ADD COLUMN document TEXT;
)sql";

// The login each queued action was kept under: it is sent only as that login, never as another
// one the connection was reconnected with (NULL: kept by an older version). And what the program
// could neither confirm in Odoo nor keep for later as it ended (an action whose answer the end cut
// short, or one no page was left to hear): told at the next start, then deleted. `error` is
// {"code", "params"}; `unconfirmed` says that Odoo did not answer, rather than refused.
constexpr std::string_view kMigration19 = R"sql(
ALTER TABLE pending_ops ADD COLUMN login TEXT;
CREATE TABLE IF NOT EXISTS untold_actions (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    instance    TEXT NOT NULL REFERENCES instances(id) ON DELETE CASCADE,
    item_uid    TEXT NOT NULL,
    action      TEXT NOT NULL,
    title       TEXT,
    error       TEXT NOT NULL DEFAULT '{}',
    unconfirmed INTEGER NOT NULL DEFAULT 1,
    at          TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The desktop notices already shown that must not come again when the program starts again the
// same day (an update's restart, a second log-in): the day's summary and a meeting's notice, by
// key, with when they were shown; older ones are pruned as new ones are kept.
constexpr std::string_view kMigration20 = R"sql(
CREATE TABLE IF NOT EXISTS shown_notices (
    key      TEXT PRIMARY KEY,
    shown_at TEXT NOT NULL
);
)sql";

void create_private_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

const std::array<std::string_view, SCHEMA_VERSION> MIGRATIONS = {
    kMigration1,  kMigration2,  kMigration3,  kMigration4,  kMigration5,  kMigration6,  kMigration7,
    kMigration8,  kMigration9,  kMigration10, kMigration11, kMigration12, kMigration13, kMigration14,
    kMigration15, kMigration16, kMigration17, kMigration18, kMigration19, kMigration20};

SqlStatus apply_pragmas(Connection& conn) {
    int rc = sqlite3_busy_timeout(conn.handle(), 5000);
    if (rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
    if (auto s = conn.exec("PRAGMA journal_mode = WAL"); !s) return s;
    return conn.exec("PRAGMA foreign_keys = ON");
}

SqlResult<Connection> open_cache(const std::filesystem::path& data_dir, const Clock* clock) {
    const auto path = data_dir / CACHE_FILE_NAME;
    create_private_file(path);
    auto conn = Connection::open(path, clock);
    if (!conn) return std::unexpected(conn.error());
    if (auto s = apply_pragmas(*conn); !s) return std::unexpected(s.error());
    if (auto s = run_migrations(*conn); !s) return std::unexpected(s.error());
    if (auto s = check_normalizer(*conn); !s) return std::unexpected(s.error());
    return std::move(*conn);
}

SqlStatus run_migrations(Connection& conn) {
    auto version = read_user_version(conn);
    if (!version) return std::unexpected(version.error());
    std::int64_t current = *version;
    // Only a foreign writer or a damaged header gives a negative version; migrating from it would
    // index before the first script.
    if (current < 0)
        return std::unexpected(
            SqlError{SQLITE_CORRUPT, fmt::format("invalid schema version: user_version is {}", current)});
    if (current == 0) {
        // A database made by the first script before versions were recorded.
        auto stmt =
            conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='instances'");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        auto count = stmt->int64(0);
        if (!count) return std::unexpected(count.error());
        if (*count >= 1) {
            if (auto s = write_user_version(conn, 1); !s) return s;
            current = 1;
        }
    }
    for (std::int64_t k = current + 1; k <= SCHEMA_VERSION; ++k) {
        const auto [pragmas, body] = split_leading_pragmas(MIGRATIONS[static_cast<size_t>(k - 1)]);
        if (auto s = pragmas.empty() ? SqlStatus{} : conn.exec(pragmas); !s) return s;
        auto tx = sql::Transaction::begin(conn, "BEGIN IMMEDIATE");
        if (!tx) return std::unexpected(tx.error());
        if (auto s = conn.exec(body); !s) return s;
        if (auto s = write_user_version(conn, k); !s) return s;
        if (auto s = tx->commit(); !s) return s;
    }
    return {};
}

SqlStatus check_normalizer(Connection& conn) {
    if (auto s = conn.exec("CREATE TABLE IF NOT EXISTS normalizer_version (version INTEGER NOT NULL)"); !s)
        return s;

    std::optional<std::int64_t> stored;
    if (auto stmt = conn.prepare("SELECT version FROM normalizer_version")) {
        if (auto row = stmt->step(); row && *row) {
            if (auto v = stmt->int64(0)) stored = *v;
        }
    }
    if (stored == NORMALIZER_VERSION) return {};

    if (auto s = conn.exec("UPDATE sync_state SET cursor = NULL"); !s) return s;
    if (auto s = conn.exec("DELETE FROM normalizer_version"); !s) return s;
    auto insert = conn.prepare("INSERT INTO normalizer_version (version) VALUES (?1)");
    if (!insert) return std::unexpected(insert.error());
    if (auto s = insert->bind(1, NORMALIZER_VERSION); !s) return s;
    if (auto s = insert->run(); !s) return s;

    const std::string before = stored ? fmt::format("Some({})", *stored) : std::string("None");
    logf("[db] el normalizador cambió ({} → {}); se releerá todo el alcance", before, NORMALIZER_VERSION);
    return {};
}

SqlStatus purge(Connection& conn) {
    std::string batch = "BEGIN;\n";
    for (auto table : PURGEABLE_TABLES) {
        // Queued actions are the user's unsent work, not synced content: they stay.
        if (table == "pending_ops") continue;
        batch += fmt::format("DELETE FROM {};\n", table);
    }
    batch += "COMMIT;\n";
    auto status = conn.exec(batch);
    // A failed statement stops the batch inside its transaction: never leave it open.
    if (!status && conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return status;
}

}  // namespace qv::db
