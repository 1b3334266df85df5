/*
 * Tests the bookkeeping in the sync_state table: how failures set a backoff, how a success clears
 * it, and what the two markers write. Each test gets a fresh cache database with instance i1 and a
 * manual clock, so timestamps can be compared exactly. The tests write through the state
 * functions, then read back either the raw row with row() or the backoff answer with in_backoff().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/app/cache/db.h"
#include "core/app/sync/state.h"
#include "tests/support/cache_fixture.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono;

const system_clock::time_point kNow = sys_days{year{2026} / 12 / 14} + hours{10} + milliseconds{42};

class SyncState : public ::testing::Test {
  protected:
    void SetUp() override { conn = test::open_cache_with_instance(dir, clock); }
    // Joins the row into one string: failure count, last attempt, last error, backoff end, last
    // success, cursor, available. COALESCE is needed because joining with NULL in SQL makes the
    // whole result NULL. A missing row gives none.
    std::string row(std::string_view source) {
        auto stmt = conn.prepare(
            "SELECT failure_count || '|' || COALESCE(last_attempt_at,'NULL') || '|' || "
            "COALESCE(last_error_code,'NULL') || '|' || COALESCE(backoff_until,'NULL') || '|' || "
            "COALESCE(last_ok_at,'NULL') || '|' || COALESCE(cursor,'NULL') || '|' || available "
            "FROM sync_state WHERE instance='i1' AND source=?1");
        EXPECT_TRUE(stmt->bind(1, source));
        if (!stmt->step().value_or(false)) return "none";
        return stmt->text(0).value_or("");
    }
    // An empty result means the source may be tried now; otherwise it holds the error code that
    // caused the wait. A failed query fails the test as well, so it cannot pass unnoticed as an
    // empty result.
    std::optional<std::string> in_backoff(std::string_view source) {
        auto r = db::backoff_error(conn, "i1", source);
        EXPECT_TRUE(r);
        return r.value_or(std::nullopt);
    }

    // Members are destroyed in reverse order, so conn goes before the folder that holds its
    // database.
    test::TempDir dir;
    ManualClock clock{kNow};
    sql::Connection conn;
};

TEST_F(SyncState, NowTimestampHasMilliseconds) {
    EXPECT_EQ(now_timestamp(clock), "2026-12-14 10:00:00.042");
}

TEST_F(SyncState, BackoffGrowsWithConsecutiveFailuresUpToTenMinutes) {
    // The wait doubles from 90 s and is capped at 600 s: the fourth would be 720. A backoff that
    // has run out does not reset the count, so the steps keep growing across the loop.
    const int expected_seconds[] = {90, 180, 360, 600, 600};
    for (int i = 0; i < 5; ++i) {
        auto changed = record_sync_failure(conn, clock, "i1", "task", "upstream_error");
        ASSERT_TRUE(changed);
        EXPECT_EQ(*changed, 1);
        // Still backing off one second before the end, free at the end.
        clock.advance(seconds{expected_seconds[i] - 1});
        EXPECT_EQ(in_backoff("task"), "upstream_error") << "failure " << i + 1;
        clock.advance(seconds{1});
        EXPECT_EQ(in_backoff("task"), std::nullopt) << "failure " << i + 1;
    }
    EXPECT_TRUE(row("task").starts_with("5|"));
}

TEST_F(SyncState, FailureRowShape) {
    ASSERT_TRUE(record_sync_failure(conn, clock, "i1", "ticket", "access_error"));
    // The attempt keeps its milliseconds but the backoff end is cut to whole seconds: 10:00:00.042
    // plus 90 s is stored as 10:01:30.
    EXPECT_EQ(row("ticket"), "1|2026-12-14 10:00:00.042|access_error|2026-12-14 10:01:30|NULL|NULL|1");
}

TEST_F(SyncState, CredentialErrorBacksOffSixtySecondsWhateverTheCount) {
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(record_sync_failure(conn, clock, "i1", "_instance", "upstream_error"));
    ASSERT_TRUE(record_sync_failure(conn, clock, "i1", "_instance", "credential_error"));
    // The sixth failure in a row would otherwise wait 600 s; this code gets 60 s but still adds to
    // the count.
    EXPECT_EQ(row("_instance"), "6|2026-12-14 10:00:00.042|credential_error|2026-12-14 10:01:00|NULL|NULL|1");

    // Only the exact code is a credential failure.
    ASSERT_TRUE(record_sync_failure(conn, clock, "i1", "_instance", "Credential_Error"));
    // The differently cased code takes the ordinary path, and as the seventh failure it gets the
    // capped 600 s.
    EXPECT_EQ(row("_instance"), "7|2026-12-14 10:00:00.042|Credential_Error|2026-12-14 10:10:00|NULL|NULL|1");
}

TEST_F(SyncState, FailureKeepsCursorAndLastOk) {
    ASSERT_TRUE(
        conn.exec("INSERT INTO sync_state (instance, source, cursor, last_ok_at, available) "
                  "VALUES ('i1', 'leave', '2026-01-01 00:00:00', '2026-12-14 09:00:00.000 #3', 0)"));
    ASSERT_TRUE(record_sync_failure(conn, clock, "i1", "leave", "rate_limited"));
    // The failure touches the count, the attempt, the error and the backoff end. The cursor, the
    // last success with its suffix, and available = 0 come through unchanged.
    EXPECT_EQ(row("leave"),
              "1|2026-12-14 10:00:00.042|rate_limited|2026-12-14 10:01:30|2026-12-14 09:00:00.000 #3|"
              "2026-01-01 00:00:00|0");
}

TEST_F(SyncState, InstanceOkResetsOnlyAnExistingRow) {
    auto none = record_instance_ok(conn, clock, "i1");
    ASSERT_TRUE(none);
    // Zero changed rows is a success here: with no earlier failure there is nothing to reset, and
    // no row may be created.
    EXPECT_EQ(*none, 0);
    EXPECT_EQ(row("_instance"), "none");

    ASSERT_TRUE(record_sync_failure(conn, clock, "i1", "_instance", "upstream_error"));
    EXPECT_EQ(in_backoff("_instance"), "upstream_error");
    auto one = record_instance_ok(conn, clock, "i1");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, 1);
    EXPECT_EQ(in_backoff("_instance"), std::nullopt);
    // The success also counts as an attempt, so both timestamps take the current time while the
    // error and backoff become NULL.
    EXPECT_EQ(row("_instance"), "0|2026-12-14 10:00:00.042|NULL|NULL|2026-12-14 10:00:00.042|NULL|1");

    // The count starts again from zero.
    ASSERT_TRUE(record_sync_failure(conn, clock, "i1", "_instance", "upstream_error"));
    EXPECT_TRUE(row("_instance").starts_with("1|"));
}

TEST_F(SyncState, Markers) {
    ASSERT_TRUE(mark_catalogs_refreshed(conn, "i1", "2026-12-14 10:00:00.042"));
    // Markers create the row if needed and set the last success without recording an attempt. The
    // second one differs in setting available to 0.
    EXPECT_EQ(row("_catalogs"), "0|NULL|NULL|NULL|2026-12-14 10:00:00.042|NULL|1");
    ASSERT_TRUE(mark_source_unavailable(conn, "i1", "sign", "2026-12-14 10:00:00.042"));
    EXPECT_EQ(row("sign"), "0|NULL|NULL|NULL|2026-12-14 10:00:00.042|NULL|0");
    // The mark carries the clock's current time, so this asks 299 s after it.
    EXPECT_FALSE(db::source_due(conn, "i1", "sign", clock.now() + seconds{299}));
}

}  // namespace
}  // namespace qv
