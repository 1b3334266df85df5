/*
 * Checks how the cache database is created, upgraded, cleaned and constrained, using real SQLite
 * files in temporary folders. Upgrade tests build an old file by hand: a raw connection runs the
 * first migration scripts, sets user_version and closes, then open_cache takes over and the result
 * is compared. The SQL helpers turn rows into strings, so that whole schemas and tables can be
 * compared as lists. Later tests share a fixture with two instances and look at what deletion,
 * purge and the table constraints let through.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "tests/support/log_capture.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv::db {
namespace {

using test::LogCapture;
using test::TempDir;

// Gives one string per row, with the columns joined by '|' and a null written as NULL, as in
// i1|7|Web|project|NULL.
std::vector<std::string> column_strings(Connection& conn, const std::string& sql) {
    return test::sql_rows(conn, sql);
}

// Reads the first column of the first row. An unreadable value comes back as -1, and a failed
// prepare or an empty result is also recorded as a test failure with the SQL that caused it.
std::int64_t scalar(Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt && stmt->step().value_or(false)) << sql;
    return stmt ? stmt->int64(0).value_or(-1) : -1;
}

// Everything that makes two schemas equal: object SQL, columns with types, defaults and keys,
// foreign keys and index columns.
std::vector<std::string> schema_dump(Connection& conn) {
    auto out = column_strings(conn,
                              "SELECT type, name, tbl_name, sql FROM sqlite_master "
                              "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    for (const auto& table :
         column_strings(conn, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        for (auto& row : column_strings(conn, "SELECT * FROM pragma_table_xinfo('" + table + "')"))
            out.push_back(table + " col " + row);
        for (auto& row : column_strings(conn, "SELECT * FROM pragma_foreign_key_list('" + table + "')"))
            out.push_back(table + " fk " + row);
    }
    // No filter on the name here: the automatic indexes behind UNIQUE and PRIMARY KEY take part,
    // so a lost key shows even though such an index has no SQL.
    for (const auto& index :
         column_strings(conn, "SELECT name FROM sqlite_master WHERE type='index' ORDER BY name"))
        for (auto& row : column_strings(conn, "SELECT * FROM pragma_index_xinfo('" + index + "')"))
            out.push_back(index + " idx " + row);
    return out;
}

std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
    return column_strings(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Goes through open_cache, so the migrations and the normaliser check run on whatever dir holds:
// with an older database this is the upgrade step, with an empty folder the creation. It reports
// with EXPECT because ASSERT cannot be used in a function that returns a value.
Connection open_fresh(const TempDir& dir) {
    auto conn = open_cache(dir.path());
    EXPECT_TRUE(conn) << conn.error().message;
    return std::move(*conn);
}

TEST(CacheSchema, FreshFileRunsEveryScriptAndLogsTheNormaliser) {
    TempDir dir;
    LogCapture logs;
    auto conn = open_fresh(dir);
    // The versions are written as numbers and not taken from the constants, so a new script or a
    // new normaliser makes this test fail until the numbers here are raised too.
    EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 20);
    EXPECT_EQ(scalar(conn, "SELECT version FROM normalizer_version"), 5);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"[db] el normalizador cambió (None → 5); se releerá todo el alcance"});
    EXPECT_EQ(column_strings(conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);

    struct stat st {};
    ASSERT_EQ(stat((dir.path() / "quorvalen.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(CacheSchema, CurrentColumnsInOrder) {
    TempDir dir;
    auto conn = open_fresh(dir);
    // Order counts: the vectors are compared position by position. ALTER TABLE ADD COLUMN puts a
    // column at the end, so a table rebuild that places it elsewhere would show up here.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"instances",
         {"id", "label", "monogram", "base_url", "db_name", "login", "odoo_uid", "partner_id", "tz", "lang",
          "key_expires_at", "capabilities", "enabled", "last_error_code", "created_at", "updated_at",
          "color"}},
        {"items",
         {"uid",        "instance",      "source",        "kind",       "record_id",   "title",
          "subtitle",   "ref",           "due",           "starts_at",  "ends_at",     "all_day",
          "priority",   "state",         "last_activity", "score",      "group_key",   "why",
          "actions",    "timer_running", "url",           "meta",       "write_date",  "manifest_seen_at",
          "optimistic", "rollback_json", "created_at",    "company_id", "company_name"}},
        {"seguimiento_items",
         {"uid",        "instance",         "source",        "kind",       "record_id",
          "title",      "subtitle",         "ref",           "due",        "starts_at",
          "ends_at",    "all_day",          "priority",      "state",      "last_activity",
          "created_at", "actions",          "timer_running", "url",        "meta",
          "write_date", "manifest_seen_at", "responsables",  "company_id", "company_name"}},
        {"sync_state",
         {"instance", "source", "cursor", "last_ok_at", "last_attempt_at", "failure_count", "backoff_until",
          "last_error_code", "available"}},
        {"pending_ops",
         {"id", "op_id", "instance", "item_uid", "op", "payload", "status", "attempts",
          "confirm_before_retry", "created_at", "last_attempt_at", "next_attempt_at", "last_error_code",
          "chatter_mark", "previous", "first_attempt_at", "title", "document", "login"}},
        {"untold_actions", {"id", "instance", "item_uid", "action", "title", "error", "unconfirmed", "at"}},
        {"catalogs", {"instance", "name", "payload", "fetched_at", "expires_at"}},
        {"classification",
         {"uid", "instance", "sync_key", "important", "updated_at", "synced_at", "last_seen_at", "urgent"}},
        {"people", {"instance", "user_id", "name", "login"}},
        {"projects", {"instance", "project_id", "name", "kind", "company"}},
        {"undo_log", {"op_id", "uid", "action", "title", "previous", "at", "written"}},
        {"normalizer_version", {"version"}},
    };
    for (const auto& [table, cols] : expected) EXPECT_EQ(columns_of(conn, table), cols) << table;

    // Exactly the tables that hang off an instance cascade; the user's marks and the undo log do not.
    EXPECT_EQ(column_strings(conn,
                             "SELECT m.name FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                             "WHERE m.type='table' AND f.\"table\"='instances' AND f.\"from\"='instance' "
                             "AND f.on_delete='CASCADE' ORDER BY m.name"),
              (std::vector<std::string>{"catalogs", "items", "pending_ops", "people", "projects",
                                        "seguimiento_items", "sync_state", "untold_actions"}));
    // Inside the subquery the bare name is that of the indexed column, while m.name is the index;
    // the result is for instance idx_people_name:instance,name. Automatic indexes have NULL as sql
    // and drop out.
    EXPECT_EQ(
        column_strings(conn,
                       "SELECT name || ':' || (SELECT group_concat(name) FROM pragma_index_info(m.name)) "
                       "FROM sqlite_master m WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
        (std::vector<std::string>{
            "idx_classification_pending:synced_at,updated_at", "idx_classification_prune:last_seen_at",
            "idx_items_due:due", "idx_items_group_score:group_key,score",
            "idx_items_instance_source:instance,source",
            "idx_items_manifest:instance,source,manifest_seen_at",
            "idx_pending_drain:status,next_attempt_at,id", "idx_people_name:instance,name",
            "idx_projects_name:instance,kind,name",
            "idx_seguimiento_manifest:instance,source,manifest_seen_at", "idx_undo_at:at"}));
}

// A database left at any historical version ends with exactly the schema of a fresh one.
TEST(CacheSchema, EveryHistoricalVersionMigratesToTheFreshSchema) {
    TempDir fresh_dir;
    auto fresh = open_fresh(fresh_dir);
    const auto want = schema_dump(fresh);

    for (int version = 1; version < SCHEMA_VERSION; ++version) {
        TempDir dir;
        {
            // Connection::open leaves the schema alone, unlike open_cache, so the file can be
            // stopped at the chosen version. The block closes it before the upgrade opens the same
            // file.
            auto old = Connection::open(dir.path() / "quorvalen.db");
            ASSERT_TRUE(old);
            // Scripts are numbered from 1 and stored from 0: version 3 means MIGRATIONS[0] to
            // MIGRATIONS[2] have run.
            for (int k = 1; k <= version; ++k) ASSERT_TRUE(old->exec(MIGRATIONS[k - 1])) << k;
            ASSERT_TRUE(old->exec("PRAGMA user_version = " + std::to_string(version)));
        }
        auto conn = open_fresh(dir);
        EXPECT_EQ(scalar(conn, "PRAGMA user_version"), SCHEMA_VERSION) << version;
        EXPECT_EQ(schema_dump(conn), want) << "from version " << version;
    }
}

// Version 15 lets importance be unmarked (NULL) beside an urgency; the marks stored before keep
// their meaning.
TEST(CacheSchema, ImportanceMarksSurviveTheMoveToThreeStates) {
    TempDir dir;
    {
        auto old = Connection::open(dir.path() / "quorvalen.db");
        ASSERT_TRUE(old);
        for (int k = 1; k <= 14; ++k) ASSERT_TRUE(old->exec(MIGRATIONS[k - 1])) << k;
        ASSERT_TRUE(old->exec("PRAGMA user_version = 14"));
        ASSERT_TRUE(old->exec(
            "INSERT INTO classification (uid, instance, sync_key, important, urgent, synced_at) VALUES "
            "('i1:m:1','i1','k1',1,NULL,'2026-01-01 00:00:00'), ('i1:m:2','i1','k2',0,1,NULL)"));
    }
    auto conn = open_fresh(dir);
    // Joining with || gives NULL as soon as one part is NULL, hence the COALESCE. important has
    // none: a mark that turned into NULL would wipe the whole string and fail the comparison.
    EXPECT_EQ(column_strings(conn,
                             "SELECT uid || '|' || important || '|' || COALESCE(urgent, 'NULL') || '|' || "
                             "COALESCE(synced_at, 'NULL') FROM classification ORDER BY uid"),
              (std::vector<std::string>{"i1:m:1|1|NULL|2026-01-01 00:00:00", "i1:m:2|0|1|NULL"}));
    EXPECT_TRUE(conn.exec("UPDATE classification SET important = NULL WHERE uid = 'i1:m:2'"));
}

TEST(CacheSchema, UnversionedDatabaseWithInstancesIsTakenAsVersionOne) {
    TempDir dir;
    {
        auto old = Connection::open(dir.path() / "quorvalen.db");
        // A new, empty file also reads 0 as user_version, so the number alone cannot tell it from
        // this one; the instances table can.
        ASSERT_TRUE(old->exec(MIGRATIONS[0]));
        ASSERT_TRUE(
            old->exec("INSERT INTO instances (id, label, monogram, base_url, db_name, login) "
                      "VALUES ('i1','L','AB','https://x','db','me')"));
        ASSERT_TRUE(
            old->exec("INSERT INTO items (uid, instance, source, kind, record_id, title) "
                      "VALUES ('i1:project.task:1','i1','task','task',1,'T')"));
        // user_version stays 0: the first script predates version numbers.
    }
    auto conn = open_fresh(dir);
    EXPECT_EQ(scalar(conn, "PRAGMA user_version"), SCHEMA_VERSION);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM items WHERE uid='i1:project.task:1'"), 1);
}

TEST(CacheSchema, RebuildsKeepEveryRow) {
    TempDir dir;
    {
        auto old = Connection::open(dir.path() / "quorvalen.db");
        for (int k = 1; k <= 4; ++k) ASSERT_TRUE(old->exec(MIGRATIONS[k - 1]));
        ASSERT_TRUE(old->exec("PRAGMA user_version = 4"));
        ASSERT_TRUE(old->exec(R"(
            INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES ('i1','L','AB','u','d','l');
            INSERT INTO projects (instance, project_id, name, kind) VALUES ('i1', 7, 'Web', 'project');
            INSERT INTO items (uid, instance, source, kind, record_id, title, due, meta)
                VALUES ('i1:project.task:9','i1','task','task',9,'Write','2026-01-02','{"a":1}');
        )"));
    }
    auto conn = open_fresh(dir);
    // company was not part of the row inserted at version 4, so it must read NULL, while the other
    // four values come through unchanged.
    EXPECT_EQ(column_strings(conn, "SELECT instance, project_id, name, kind, company FROM projects"),
              std::vector<std::string>{"i1|7|Web|project|NULL"});
    EXPECT_EQ(column_strings(conn, "SELECT uid, title, due, meta, created_at, company_id FROM items"),
              std::vector<std::string>{"i1:project.task:9|Write|2026-01-02|{\"a\":1}|NULL|NULL"});
}

TEST(CacheSchema, NewerSchemaRunsNothingAndOpens) {
    TempDir dir;
    {
        auto conn = open_fresh(dir);
        // One above the current 20, as a newer program would leave it. The second open must
        // neither refuse the file nor lower the number.
        ASSERT_TRUE(conn.exec("PRAGMA user_version = 21"));
    }
    auto conn = open_fresh(dir);
    EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 21);
}

TEST(CacheSchema, FailedScriptRunsAgainFromItsStart) {
    TempDir dir;
    {
        auto old = Connection::open(dir.path() / "quorvalen.db");
        for (int k = 1; k <= 5; ++k) ASSERT_TRUE(old->exec(MIGRATIONS[k - 1]));
        ASSERT_TRUE(old->exec("PRAGMA user_version = 5"));
        // Script 6 adds classification.urgent; a column already there makes it fail.
        ASSERT_TRUE(old->exec("ALTER TABLE classification ADD COLUMN urgent INTEGER"));
    }
    auto failed = open_cache(dir.path());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("duplicate column name: urgent"), std::string::npos);
    // A raw connection shows the file as the failure left it; another open_cache would run script
    // 6 again.
    auto check = Connection::open(dir.path() / "quorvalen.db");
    EXPECT_EQ(scalar(*check, "PRAGMA user_version"), 5);
}

// Disk full in the middle of the items rebuild: its first statement had already created
// items_nueva, and that table made every later start fail.
TEST(CacheSchema, ScriptStoppedHalfWayLeavesThePreviousVersionAndRunsAgain) {
    TempDir dir;
    {
        auto old = Connection::open(dir.path() / "quorvalen.db");
        ASSERT_TRUE(old);
        for (int k = 1; k <= 12; ++k) ASSERT_TRUE(old->exec(MIGRATIONS[k - 1])) << k;
        // The recursive query counts from 1 to 500. Each title is 400 characters, the hex form of
        // 200 zero bytes, so copying the rows needs about 200000 bytes for the titles alone.
        ASSERT_TRUE(old->exec(R"(
            PRAGMA user_version = 12;
            INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES ('i1','L','AB','u','d','l');
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
                INSERT INTO items (uid, instance, source, kind, record_id, title)
                SELECT 'i1:project.task:' || i, 'i1', 'task', 'task', i, hex(zeroblob(200)) FROM n;
        )"));
    }
    {
        auto conn = Connection::open(dir.path() / "quorvalen.db");
        ASSERT_TRUE(conn);
        // The steps are taken one by one here, not through open_cache, so that the page limit can
        // be set between opening and migrating.
        ASSERT_TRUE(apply_pragmas(*conn));
        // Room for the new table's first pages, not for the copy of the rows.
        const auto pages = scalar(*conn, "PRAGMA page_count");
        // Four more pages hold 16384 bytes at a page size of 4096, far less than the copy needs.
        // The limit belongs to this connection and is not stored in the file, so the open_cache
        // further down is free of it.
        ASSERT_TRUE(conn->exec("PRAGMA max_page_count = " + std::to_string(pages + 4)));
        auto failed = run_migrations(*conn);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code & 0xff, SQLITE_FULL) << failed.error().message;
        // The failed script has to be rolled back as a whole: no open transaction, the old number,
        // no half-built table and all 500 rows.
        EXPECT_FALSE(conn->in_transaction());
        EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), 12);
        EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%nueva%'"), 0);
        EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM items"), 500);
    }
    auto conn = open_cache(dir.path());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), SCHEMA_VERSION);
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM items WHERE company_id IS NULL"), 500);
}

// foreign_keys is a no-op inside a transaction: the first script must still turn it on.
TEST(CacheSchema, FirstScriptTurnsForeignKeysOn) {
    TempDir dir;
    auto conn = Connection::open(dir.path() / "quorvalen.db");
    ASSERT_TRUE(conn);
    ASSERT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 0);
    // apply_pragmas is not called on this connection, so only the migration run can have switched
    // foreign keys on.
    ASSERT_TRUE(run_migrations(*conn));
    EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), SCHEMA_VERSION);
}

TEST(CacheSchema, NegativeVersionIsAStartUpErrorAndChangesNothing) {
    // user_version is a signed 32-bit number: the two cases are the negative value nearest to zero
    // and the lowest it can hold.
    for (const std::int64_t version : {std::int64_t{-1}, std::int64_t{-2147483648LL}}) {
        TempDir dir;
        {
            auto conn = open_fresh(dir);
            ASSERT_TRUE(conn.exec("PRAGMA user_version = " + std::to_string(version)));
        }
        auto failed = open_cache(dir.path());
        ASSERT_FALSE(failed) << version;
        EXPECT_EQ(failed.error().message,
                  "invalid schema version: user_version is " + std::to_string(version));
        auto check = Connection::open(dir.path() / "quorvalen.db");
        EXPECT_EQ(scalar(*check, "PRAGMA user_version"), version);
    }
}

TEST(Normaliser, OlderVersionClearsEveryCursorAndKeepsRows) {
    TempDir dir;
    {
        auto conn = open_fresh(dir);
        // Foreign keys are on, so the instance comes first. Both a plain source and a follow:
        // source get a cursor, and version 4 makes the file look one normaliser behind.
        ASSERT_TRUE(conn.exec(R"(
            INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES ('i1','L','AB','u','d','l');
            INSERT INTO sync_state (instance, source, cursor) VALUES ('i1','task','2026-01-01 00:00:00'),
                                                                     ('i1','follow:task','2026-01-01 00:00:00');
            INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES ('i1:m:1','i1','task','task',1,'T');
            UPDATE normalizer_version SET version = 4;
        )"));
    }
    // Started after the first open, whose own None line would otherwise be among the captured
    // ones.
    LogCapture logs;
    auto conn = open_fresh(dir);
    // The two counts belong together: no cursor is left, yet both sync_state rows are, so the
    // cursors are set to NULL and the rows not deleted.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sync_state WHERE cursor IS NOT NULL"), 0);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sync_state"), 2);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(scalar(conn, "SELECT version FROM normalizer_version"), 5);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{
                                "[db] el normalizador cambió (Some(4) → 5); se releerá todo el alcance"});
}

TEST(Normaliser, CurrentVersionChangesNothing) {
    TempDir dir;
    {
        auto conn = open_fresh(dir);
        // The first open has already stored the current normaliser version, so this cursor has to
        // outlive the second open and nothing may be logged.
        ASSERT_TRUE(conn.exec(R"(
            INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES ('i1','L','AB','u','d','l');
            INSERT INTO sync_state (instance, source, cursor) VALUES ('i1','task','c');
        )"));
    }
    LogCapture logs;
    auto conn = open_fresh(dir);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sync_state WHERE cursor = 'c'"), 1);
    EXPECT_TRUE(logs.lines().empty());
}

// Opens a new cache for each test and fills it. i1 has synced rows, an unsent action, a mark and
// an undo entry; i2 has only an item, which tells a delete limited to one instance from one that
// empties the table.
class CacheContent : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(conn.exec(R"(
            INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES ('i1','L','AB','u','d','l');
            INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES ('i2','M','CD','u','d','l');
            INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES ('i1:m:1','i1','task','task',1,'T');
            INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES ('i2:m:1','i2','task','task',1,'T');
            INSERT INTO sync_state (instance, source) VALUES ('i1','task');
            INSERT INTO pending_ops (op_id, instance, op) VALUES ('op1','i1','done');
            INSERT INTO catalogs (instance, name) VALUES ('i1','follow_groups');
            INSERT INTO people (instance, user_id, name) VALUES ('i1', 2, 'Ana');
            INSERT INTO projects (instance, project_id, name) VALUES ('i1', 3, 'Web');
            INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title)
                VALUES ('i1:m:2','i1','follow:task','task',2,'U');
            INSERT INTO classification (uid, instance, sync_key, important) VALUES ('i1:m:1','i1','k1',1);
            INSERT INTO undo_log (op_id, uid, action, title, previous) VALUES ('op0','i1:m:1','done','T','{}');
        )"));
    }
    // The default condition 1 is true for every row. Both arguments go into the SQL as they are,
    // so they must be valid SQL.
    std::int64_t count(const std::string& table, const std::string& where = "1") {
        return scalar(conn, "SELECT COUNT(*) FROM " + table + " WHERE " + where);
    }

    // Must stay above conn: members are built in order of declaration and destroyed in reverse, so
    // the folder exists before the database is opened and the database is closed before dir is
    // destroyed.
    TempDir dir;
    Connection conn = open_fresh(dir);
};

TEST_F(CacheContent, DeletingAnInstanceCascadesButKeepsMarksAndUndo) {
    // The result is the number of instance rows deleted: 1 here, 0 for the unknown id at the end,
    // which is no error.
    ASSERT_EQ(delete_instance_row(conn, "i1").value(), 1);
    for (auto table : PURGEABLE_TABLES) EXPECT_EQ(count(std::string(table), "instance = 'i1'"), 0) << table;
    EXPECT_EQ(count("items", "instance = 'i2'"), 1);
    EXPECT_EQ(count("classification"), 1);
    EXPECT_EQ(count("undo_log"), 1);
    EXPECT_EQ(delete_instance_row(conn, "nope").value(), 0);
}

TEST_F(CacheContent, PurgeEmptiesSyncedContentOnly) {
    ASSERT_TRUE(purge(conn));
    // pending_ops is in the list as well but kept by purge, so it is left out of this check and
    // counted below.
    for (auto table : PURGEABLE_TABLES) {
        if (table != "pending_ops") EXPECT_EQ(count(std::string(table)), 0) << table;
    }
    EXPECT_EQ(count("pending_ops"), 1);  // the user's unsent actions are not synced content
    EXPECT_EQ(count("instances"), 2);
    EXPECT_EQ(count("classification"), 1);
    EXPECT_EQ(count("undo_log"), 1);
    EXPECT_EQ(count("normalizer_version"), 1);
}

TEST_F(CacheContent, FailedPurgeChangesNothingAndLeavesNoTransaction) {
    // A missing table makes the purge fail; whatever was deleted before that point must be rolled
    // back, so items keeps both rows.
    ASSERT_TRUE(conn.exec("DROP TABLE seguimiento_items"));
    ASSERT_FALSE(purge(conn));
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count("items"), 2);
    EXPECT_EQ(count("pending_ops"), 1);
}

TEST_F(CacheContent, ChecksAdmitBusinessFamiliesAndRefuseTheRest) {
    struct Case {
        const char* sql;
        bool ok;
    };
    // Each statement commits by itself. The note kind, an event among followed items and the op
    // approve are refused by the tables; the row for i9 is refused because no such instance
    // exists, so the foreign key stops it.
    const Case cases[] = {
        {"INSERT INTO items (uid, instance, source, kind, record_id, title) "
         "VALUES ('i1:a:1','i1','approval_request','approval',1,'A')",
         true},
        {"INSERT INTO items (uid, instance, source, kind, record_id, title) "
         "VALUES ('i1:c:1','i1','quotation','commercial',1,'C')",
         true},
        {"INSERT INTO items (uid, instance, source, kind, record_id, title) "
         "VALUES ('i1:o:1','i1','manufacturing','operations',1,'O')",
         true},
        {"INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES "
         "('i1:x:1','i1','x','note',1,'X')",
         false},
        {"INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title) "
         "VALUES ('i1:e:1','i1','follow:event','event',1,'E')",
         false},
        {"INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title) "
         "VALUES ('i1:a:2','i1','follow:leave','approval',2,'A')",
         true},
        {"INSERT INTO pending_ops (op_id, instance, op) VALUES ('op2','i1','approve')", false},
        {"INSERT INTO pending_ops (op_id, instance, op) VALUES ('op3','i1','snooze')", true},
        {"INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES "
         "('i9:m:1','i9','task','task',1,'T')",
         false},
        {"INSERT INTO projects (instance, project_id, name, kind) VALUES ('i1', 3, 'Soporte', 'team')", true},
    };
    for (const auto& c : cases) EXPECT_EQ(conn.exec(c.sql).has_value(), c.ok) << c.sql;
    // The fixture's project 3 and the team with the same number stand side by side, so the kind is
    // part of what makes a project unique.
    EXPECT_EQ(count("projects", "project_id = 3"), 2);
}

}  // namespace
}  // namespace qv::db
