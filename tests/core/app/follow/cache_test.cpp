/*
 * Checks what the follow cache keeps when its settings change, and how its small readers and
 * writers treat stored rows. Tests write rows straight into seguimiento_items, sync_state and
 * catalogs, call one function, and read the tables back as text. The settings tests share the data
 * of seed, whose four items differ only in who is responsible, so the surviving uids show which
 * rule was applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/follow/cache.h"
#include "tests/support/cache_fixture.h"
#include "tests/support/sql_rows.h"

namespace qv {
namespace {

class FollowCache : public ::testing::Test {
  protected:
    sql::Connection& conn() { return db_; }
    void exec(const std::string& sql) { ASSERT_TRUE(conn().exec(sql)) << sql; }
    std::vector<std::string> rows(const std::string& sql) { return test::sql_rows(conn(), sql); }
    // The values are pasted into the SQL unescaped, so they must not contain a single quote.
    // responsables is raw text on purpose, which lets a test store something that is not a list.
    void followed(const std::string& uid, const std::string& responsables) {
        exec(
            "INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title, responsables) "
            "VALUES ('" +
            uid + "', 'i1', 'follow:task', 'task', 1, 't', '" + responsables + "')");
    }
    // The cursor starts with a value so that a reset to NULL can be told from a state that never
    // had one.
    void state(const std::string& source) {
        exec("INSERT INTO sync_state (instance, source, cursor, last_ok_at) VALUES ('i1', '" + source +
             "', '2026-01-01 00:00:00', '2026-01-01 00:00:00.000 #1')");
    }
    void catalog(const std::string& name, const std::string& payload) {
        exec("INSERT INTO catalogs (instance, name, payload, fetched_at) VALUES ('i1', '" + name + "', '" +
             payload + "', datetime('now'))");
    }
    // a belongs to 5, b to 7, c to both and d to nobody. The avatars catalog has a picture for 5
    // and a null for 7.
    void seed() {
        followed("a", "[5]");
        followed("b", "[7]");
        followed("c", "[5,7]");
        followed("d", "[]");
        state("follow:task");
        state("follow:_ronda");
        catalog("follow_avatars", R"({"5":"data:image/png;base64,AAAA","7":null})");
        catalog("follow_groups", R"({"project_manager":true,"helpdesk_manager":false,"system":false})");
        catalog("follow_truncated", "[]");
    }

    test::TempDir dir;
    ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14}};
    // Declared last because it is built from dir and clock. Members are destroyed in reverse, so
    // the connection also goes before the directory it was opened in.
    sql::Connection db_ = test::open_cache_with_instance(dir, clock);
};

FollowSettings ajuste(std::vector<std::int64_t> personas, bool delegado = false, bool sin = false) {
    return {.activo = true, .personas = std::move(personas), .delegado = delegado, .sin_responsable = sin};
}

TEST_F(FollowCache, ApplyFollowSettingsTransitions) {
    struct Case {
        const char* name;
        FollowSettings from, to;
        std::vector<std::string> rows_left;
        bool cursors_reset;
        std::string avatars;  // "" when the catalog is gone
    };
    const std::string both = R"({"5":"data:image/png;base64,AAAA","7":null})";
    // Rows are removed only when something is taken away. Dropping 7 removes b, keeps c because 5
    // is still on it, and removes d unless unassigned work is followed. Adding 9 or turning
    // delegado on removes nothing, so even b, whose person 7 is in neither list, stays. Avatar
    // entries go with the person dropped.
    const std::vector<Case> cases = {
        {"one person less",
         ajuste({5, 7}),
         ajuste({5}),
         {"a", "c"},
         true,
         R"({"5":"data:image/png;base64,AAAA"})"},
        {"one person more", ajuste({5}), ajuste({5, 9}), {"a", "b", "c", "d"}, true, both},
        {"delegado on", ajuste({5, 7}), ajuste({5, 7}, true), {"a", "b", "c", "d"}, true, both},
        {"nothing changed", ajuste({5, 7}), ajuste({5, 7}), {"a", "b", "c", "d"}, false, both},
        {"unassigned off keeps only people",
         ajuste({5, 7}, false, true),
         ajuste({5, 7}),
         {"a", "b", "c"},
         true,
         both},
        {"unassigned on keeps the nobody rows",
         ajuste({5, 7}, false, true),
         ajuste({5}, false, true),
         {"a", "c", "d"},
         true,
         R"({"5":"data:image/png;base64,AAAA"})"},
    };
    for (const Case& c : cases) {
        // The cases share one database, so each starts by emptying what the previous one left;
        // otherwise seed would add its rows on top.
        exec("DELETE FROM seguimiento_items");
        exec("DELETE FROM sync_state");
        exec("DELETE FROM catalogs");
        seed();
        ASSERT_TRUE(apply_follow_settings(conn(), "i1", c.from, c.to)) << c.name;
        EXPECT_EQ(rows("SELECT uid FROM seguimiento_items ORDER BY uid"), c.rows_left) << c.name;
        // The round's own state is deleted in each case, even when nothing changed.
        EXPECT_EQ(rows("SELECT count(*) FROM sync_state WHERE source = 'follow:_ronda'"),
                  std::vector<std::string>{"0"})
            << c.name;
        // A change keeps the source's row and clears only its cursor. With equal settings the
        // cursor must survive, so the count is 0.
        EXPECT_EQ(rows("SELECT count(*) FROM sync_state WHERE source = 'follow:task' AND cursor IS NULL"),
                  std::vector<std::string>{c.cursors_reset ? "1" : "0"})
            << c.name;
        EXPECT_EQ(rows("SELECT payload FROM catalogs WHERE name = 'follow_avatars'"),
                  std::vector<std::string>{c.avatars})
            << c.name;
    }
}

TEST_F(FollowCache, SwitchedOffPurgesAllButTheRights) {
    seed();
    // The people are the same on both sides, so activo alone causes the purge. The source state is
    // deleted here, not just reset as in the transitions above.
    FollowSettings off = ajuste({5, 7});
    off.activo = false;
    ASSERT_TRUE(apply_follow_settings(conn(), "i1", ajuste({5, 7}), off));
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM sync_state"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT name FROM catalogs"), std::vector<std::string>{"follow_groups"});
}

// The stored lists include JSON null and plain text that does not parse; both must read as nobody
// responsible instead of an error.
TEST_F(FollowCache, SmallReaders) {
    followed("i1:project.task:3", "[3,4]");
    followed("i1:project.task:4", "null");
    followed("i1:project.task:5", "hola");
    EXPECT_EQ(follow_responsables(conn(), "i1:project.task:3"), (std::vector<std::int64_t>{3, 4}));
    EXPECT_TRUE(follow_responsables(conn(), "i1:project.task:4").empty());
    EXPECT_TRUE(follow_responsables(conn(), "i1:project.task:5").empty());
    // This test puts nothing in items, so the first uid exists only as a followed row. The next
    // one exists nowhere and gives false.
    EXPECT_TRUE(follow_only_item(conn(), "i1:project.task:3"));
    EXPECT_FALSE(follow_only_item(conn(), "i1:project.task:9"));

    // Each action touches its own column: close sets the state to done and snooze sets the due
    // date. stage succeeds but changes neither, even though a date is passed.
    ASSERT_TRUE(follow_item_update(conn(), "i1:project.task:3", "close", std::nullopt));
    ASSERT_TRUE(follow_item_update(conn(), "i1:project.task:4", "snooze", "2026-03-01"));
    ASSERT_TRUE(follow_item_update(conn(), "i1:project.task:5", "stage", "2026-03-01"));
    // In SQL, joining text with NULL gives NULL, so COALESCE is needed to keep the rows without a
    // due date readable.
    EXPECT_EQ(rows("SELECT state || ' ' || COALESCE(due, '-') FROM seguimiento_items ORDER BY uid"),
              (std::vector<std::string>{"done -", "open 2026-03-01", "open -"}));

    // Keys that are not plain integers, "x" and "+-4", are skipped without losing the rest. The
    // null for 13 is kept as an entry without a picture, which differs from having no entry.
    catalog("follow_avatars", R"({"12":"data:image/png;base64,AAAA","x":"y","13":null,"+-4":"z"})");
    auto fresh = catalog_fresh(conn(), "i1");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->first, (FollowAvatars{{12, "data:image/png;base64,AAAA"}, {13, std::nullopt}}));
}

}  // namespace
}  // namespace qv
