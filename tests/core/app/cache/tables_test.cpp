/*
 * These tests run the cache's table functions against a real SQLite file in a temporary directory.
 * The fixture opens the cache with a manual clock stopped at kNow and stores one instance, "i1",
 * which the later rows refer to. Tests then write rows by plain SQL, call one function and compare
 * its result or the table's contents. Most time limits are crossed by advancing the clock that the
 * connection was opened with; source_due instead takes the time as an argument.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv::db {
namespace {

using namespace std::chrono;
using test::TempDir;

// 2026-12-14 10:00:00 UTC
const system_clock::time_point kNow = sys_days{year{2026} / 12 / 14} + hours{10};

// The order of the members matters: they are destroyed in reverse, so the connection closes while
// the clock it was given and the directory that holds its file still exist.
class Tables : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_cache(dir.path(), &clock);
        ASSERT_TRUE(opened) << opened.error().message;
        conn = std::move(*opened);
        // The row starts without a colour and with a Madrid zone, so the upsert and update tests
        // can tell a changed column from an untouched one.
        ASSERT_TRUE(upsert_instance_row(conn, {"i1", "Acme", "https://acme.example", "acme",
                                               "ana@acme.example", "AC", std::nullopt, "Europe/Madrid"}));
    }
    void exec(const std::string& sql) { ASSERT_TRUE(conn.exec(sql)) << sql; }
    std::vector<std::string> rows(const std::string& sql) { return test::sql_rows(conn, sql); }
    // There is one row for each instance and source, so a second call changes last_ok_at and
    // leaves the row's other columns alone. The value is bound, not pasted into the SQL, which
    // lets a test store bytes that are no valid timestamp.
    void set_last_ok(const std::string& source, const std::string& value) {
        auto stmt = conn.prepare(
            "INSERT INTO sync_state (instance, source, last_ok_at) VALUES ('i1', ?1, ?2) "
            "ON CONFLICT(instance, source) DO UPDATE SET last_ok_at = excluded.last_ok_at");
        ASSERT_TRUE(stmt->bind_all(source, value));
        ASSERT_TRUE(stmt->run());
    }

    TempDir dir;
    ManualClock clock{kNow};
    Connection conn;
};

TEST_F(Tables, SourceDueAfterFiveMinutes) {
    const auto at = [](int h, int m, int s, int ms = 0) {
        return system_clock::time_point(sys_days{year{2026} / 12 / 14} + hours{h} + minutes{m} + seconds{s} +
                                        milliseconds{ms});
    };
    struct Case {
        std::string last_ok_at;  // empty: no row
        system_clock::time_point now;
        bool due;
    };
    // A stamp is read from its first 23 characters, so a suffix such as " #17" does not count. A
    // source becomes due at an age of exactly 300 s. A stamp that cannot be read in that form
    // makes it due at once: "09:59:00" without milliseconds is only 60 s old, yet due. A stamp in
    // the future has a negative age and is not due, so 10:04 holds the source back until 10:09.
    const Case cases[] = {
        {"", at(10, 0, 0), true},
        {"2026-12-14 09:55:00.100", at(10, 0, 0), false},     // 299.9 s
        {"2026-12-14 09:55:00.000", at(10, 0, 0), true},      // 300 s
        {"2026-12-14 09:55:00.000 #17", at(10, 0, 0), true},  // a round's stamp with its suffix
        {"2026-12-14 09:59:00.000 #17", at(10, 0, 0), false},
        {"2026-12-14 09:59:00", at(10, 0, 0), true},             // SQLite's own form: 19 characters
        {"2026-12-14 10:04:00.000", at(10, 0, 0), false},        // in the future
        {"2026-12-14 10:04:00.000", at(10, 9, 0), true},         // ... until 300 s after it
        {"2026-13-14 09:59:00.000", at(10, 0, 0), true},         // not a date
        {"2026-12-14 09:59:00.00\xc3\xa9", at(10, 0, 0), true},  // the 23rd byte splits a character
    };
    for (const auto& c : cases) {
        // Clearing the table keeps the cases independent of their order: a case with an empty
        // stamp needs the row to be absent, not left over.
        exec("DELETE FROM sync_state");
        if (!c.last_ok_at.empty()) set_last_ok("ticket", c.last_ok_at);
        EXPECT_EQ(source_due(conn, "i1", "ticket", c.now), c.due) << "'" << c.last_ok_at << "'";
    }
}

// The first stamp is 86400 s old if its .250 is dropped and 86399.75 s if it is kept; one second
// later both readings are past the day. A missing row and a NULL stamp both mean stale, but
// unreadable text is an error here, whereas source_due takes it as due.
TEST_F(Tables, CatalogsStaleAfterAFullDay) {
    EXPECT_TRUE(catalogs_stale(conn, "i1").value());  // no row
    set_last_ok("_catalogs", "2026-12-13 10:00:00.250");
    EXPECT_FALSE(catalogs_stale(conn, "i1").value());  // exactly 86400 s: fresh
    clock.advance(seconds{1});
    EXPECT_TRUE(catalogs_stale(conn, "i1").value());
    exec("UPDATE sync_state SET last_ok_at = NULL WHERE source = '_catalogs'");
    EXPECT_TRUE(catalogs_stale(conn, "i1").value());
    set_last_ok("_catalogs", "ayer");
    EXPECT_FALSE(catalogs_stale(conn, "i1").has_value());
}

// The result has two layers. No value means that no backoff is running, even if an error code is
// still stored, as for "ticket" and "event". An empty string means that a backoff is running
// without a recorded code, as for "task".
TEST_F(Tables, BackoffErrorWhileTheBackoffLasts) {
    exec(
        "INSERT INTO sync_state (instance, source, backoff_until, last_error_code) "
        "VALUES ('i1','_instance','2026-12-14 10:05:00','credential_error'), "
        "       ('i1','task','2026-12-14 10:05:00',NULL), "
        "       ('i1','ticket','2026-12-14 09:59:59','access_error'), "
        "       ('i1','event',NULL,'access_error')");
    EXPECT_EQ(backoff_error(conn, "i1", "_instance").value(), "credential_error");
    EXPECT_EQ(backoff_error(conn, "i1", "task").value(), "");
    EXPECT_EQ(backoff_error(conn, "i1", "ticket").value(), std::nullopt);
    EXPECT_EQ(backoff_error(conn, "i1", "event").value(), std::nullopt);
    EXPECT_EQ(backoff_error(conn, "i1", "nothing").value(), std::nullopt);
    // The clock now reads 10:05:00, the very second stored in backoff_until, and the backoff is
    // already over: the end is exclusive.
    clock.advance(minutes{5});
    EXPECT_EQ(backoff_error(conn, "i1", "_instance").value(), std::nullopt);
}

// A source whose cursor is NULL is left out of the map, so a caller finds no key for it rather
// than an empty cursor.
TEST_F(Tables, SyncCursorsSkipNull) {
    exec(
        "INSERT INTO sync_state (instance, source, cursor) VALUES ('i1','task','2026-01-01 10:00:00'), "
        "('i1','ticket','2026-01-02 10:00:00'), ('i1','event',NULL)");
    auto cursors = sync_cursors(conn, "i1").value();
    EXPECT_EQ(cursors, (std::map<std::string, std::string>{{"task", "2026-01-01 10:00:00"},
                                                           {"ticket", "2026-01-02 10:00:00"}}));
}

TEST_F(Tables, ReplacePeopleIsAllOrNothing) {
    ASSERT_TRUE(replace_people(conn, "i1", {{2, "Ana", "ana"}, {3, "Luis", std::nullopt}}));
    EXPECT_EQ(rows("SELECT user_id, name, login FROM people ORDER BY user_id"),
              (std::vector<std::string>{"2|Ana|ana", "3|Luis|NULL"}));
    // The repeated id 4 makes the call fail after valid rows are already stored. People 2 and 3
    // must still be there afterwards, and no transaction may stay open, or later writes on this
    // connection would fall inside it.
    auto dup = replace_people(conn, "i1", {{4, "Eva", std::nullopt}, {4, "Eva bis", std::nullopt}});
    EXPECT_FALSE(dup);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(rows("SELECT user_id FROM people ORDER BY user_id"), (std::vector<std::string>{"2", "3"}));
    // An empty list is a valid replacement and clears the instance's people.
    ASSERT_TRUE(replace_people(conn, "i1", {}));
    EXPECT_TRUE(rows("SELECT user_id FROM people").empty());
}

// Id 5 is used by a project and by a team at once, so the two must not overwrite each other. The
// last call replaces the teams, which removes team 5 but leaves project 5 and its company.
TEST_F(Tables, ReplaceProjectsTouchesOneKind) {
    ASSERT_TRUE(replace_projects(conn, "i1", {{5, "Web", "Acme SL"}, {6, "App", std::nullopt}}, "project"));
    ASSERT_TRUE(replace_projects(conn, "i1", {{5, "Soporte", std::nullopt}}, "team"));
    ASSERT_TRUE(replace_projects(conn, "i1", {{7, "Ventas", std::nullopt}}, "team"));
    EXPECT_EQ(
        rows("SELECT project_id, name, kind, company FROM projects ORDER BY kind, project_id"),
        (std::vector<std::string>{"5|Web|project|Acme SL", "6|App|project|NULL", "7|Ventas|team|NULL"}));
}

TEST_F(Tables, UpsertInstanceKeepsOtherColumnsAndCachedRows) {
    exec("UPDATE instances SET odoo_uid = 9, key_expires_at = '2027-01-01' WHERE id = 'i1'");
    exec(
        "INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES "
        "('i1:m:1','i1','task','task',1,'T')");
    // The row has to be updated in place. Deleting and inserting it again would lose odoo_uid and
    // key_expires_at, which the call does not carry. The cached item has to survive as well,
    // although the address of the instance changes.
    auto changed = upsert_instance_row(conn, {"i1", "Acme prod", "https://new.example", "acme",
                                              "ana@acme.example", "AP", 4, "America/Bogota"});
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(rows("SELECT label, base_url, monogram, color, tz, odoo_uid, key_expires_at FROM instances"),
              (std::vector<std::string>{"Acme prod|https://new.example|AP|4|America/Bogota|9|2027-01-01"}));
    EXPECT_EQ(rows("SELECT uid FROM items"), (std::vector<std::string>{"i1:m:1"}));
}

// The returned number is the count of rows changed, so an unknown id gives a successful 0 and not
// an error. A missing colour is written as NULL; it does not mean "keep the old one".
TEST_F(Tables, UpdateInstanceRow) {
    EXPECT_EQ(update_instance_row(conn, "i1", "ZZ", 11).value(), 1);
    EXPECT_EQ(rows("SELECT monogram, color FROM instances"), (std::vector<std::string>{"ZZ|11"}));
    EXPECT_EQ(update_instance_row(conn, "i1", "ZZ", std::nullopt).value(), 1);
    EXPECT_EQ(rows("SELECT color FROM instances"), (std::vector<std::string>{"NULL"}));
    EXPECT_EQ(update_instance_row(conn, "missing", "X", 1).value(), 0);
}

TEST_F(Tables, LatestUndoableWithinFifteenMinutes) {
    EXPECT_EQ(latest_undoable(conn).value(), std::nullopt);
    // At 10:00 the three entries are 16, 14 and 10 minutes old, so "old" is outside the window
    // from the start and "b" is the newest inside it.
    exec(
        "INSERT INTO undo_log (op_id, uid, action, title, previous, at) VALUES "
        "('old','i1:m:1','done','Viejo','{}','2026-12-14 09:44:00'),"
        "('a','i1:m:2','snooze','Primero','{}','2026-12-14 09:46:00'),"
        "('b','i1:m:3','stage','Segundo','{}','2026-12-14 09:50:00')");
    auto latest = latest_undoable(conn).value();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->op_id, "b");
    EXPECT_EQ(latest->title, "Segundo");
    exec("DELETE FROM undo_log WHERE op_id = 'b'");
    EXPECT_EQ(latest_undoable(conn).value()->op_id, "a");  // 14 minutes old
    clock.advance(minutes{2});                             // now 16 minutes old
    EXPECT_EQ(latest_undoable(conn).value(), std::nullopt);
}

// Two actions in one second: the later insert is the newer, whatever the op ids.
TEST_F(Tables, LatestUndoableBreaksTiesByInsertionOrder) {
    // The ids are chosen so that sorting by op_id cannot pass both checks: "a" is the smallest,
    // while "m", expected after the replacement, is neither the smallest nor the largest. SQLite's
    // REPLACE deletes the old row and inserts a new one, which moves "m" to the end.
    exec(
        "INSERT INTO undo_log (op_id, uid, action, title, previous, at) VALUES "
        "('m','i1:m:1','done','Primero','{}','2026-12-14 09:58:00'),"
        "('z','i1:m:2','done','Segundo','{}','2026-12-14 09:58:00'),"
        "('a','i1:m:3','done','Tercero','{}','2026-12-14 09:58:00')");
    EXPECT_EQ(latest_undoable(conn).value()->op_id, "a");
    // A replaced entry counts as just recorded.
    exec(
        "INSERT OR REPLACE INTO undo_log (op_id, uid, action, title, previous, at) VALUES "
        "('m','i1:m:1','done','Primero','{}','2026-12-14 09:58:00')");
    EXPECT_EQ(latest_undoable(conn).value()->op_id, "m");
}

TEST_F(Tables, PruneKeepsTheTwentyNewestInTheSameOrder) {
    // This entry is inserted first but has the latest time, so it shows that time is compared
    // before insertion order.
    exec(
        "INSERT INTO undo_log (op_id, uid, action, title, previous, at) "
        "VALUES ('late','i1:m:0','done','T','{}','2026-12-14 09:59:00')");
    // 24 entries of one second, op ids falling as they are inserted: op24 first, op01 last.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 24 UNION ALL SELECT i - 1 FROM n WHERE i > 1) "
        "INSERT INTO undo_log (op_id, uid, action, title, previous, at) "
        "SELECT printf('op%02d', i), 'i1:m:' || i, 'done', 'T', '{}', '2026-12-14 09:58:00' FROM n");
    ASSERT_TRUE(prune_undo_log(conn));
    // Of the 25 entries 20 stay: "late" and the 19 inserted last, op19 to op01. The five dropped
    // are op24 to op20, although their ids are the highest. The query below sorts by op_id only to
    // get a fixed listing, and the two-digit padding makes text order equal to number order.
    std::vector<std::string> kept = {"late"};
    for (int i = 19; i >= 1; --i) kept.push_back(fmt::format("op{:02d}", i));
    EXPECT_EQ(rows("SELECT op_id FROM undo_log ORDER BY at DESC, op_id DESC"), kept);
    EXPECT_EQ(latest_undoable(conn).value()->op_id, "late");
    exec("DELETE FROM undo_log WHERE op_id = 'late'");
    EXPECT_EQ(latest_undoable(conn).value()->op_id, "op01");
}

}  // namespace
}  // namespace qv::db
