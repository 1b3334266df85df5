/*
 * Runs the SQLite wrapper against in-memory databases. Statements are prepared on a connection and
 * stepped to a row before their columns are read, and a transaction lives as long as its scope.
 */
#include "core/common/sqlite.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qv::sql {
namespace {

using namespace std::chrono;

TEST(Sqlite, NowFollowsTheInjectedClock) {
    ManualClock clock(sys_days{year{2026} / 3 / 29} + hours{1} + minutes{2} + seconds{3});
    auto conn = Connection::open_memory(&clock);
    ASSERT_TRUE(conn) << conn.error().message;
    // Each call prepares a new statement, because SQLite keeps 'now' fixed within a single step.
    auto read_now = [&] {
        auto stmt = conn->prepare("SELECT datetime('now')");
        EXPECT_TRUE(stmt && stmt->step().value_or(false));
        return stmt->text(0).value_or("");
    };
    EXPECT_EQ(read_now(), "2026-03-29 01:02:03");
    clock.advance(hours{24});
    EXPECT_EQ(read_now(), "2026-03-30 01:02:03");
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    auto conn = Connection::open_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (x INTEGER)"));
    {
        auto tx = Transaction::begin(*conn);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)"));
    }
    // Leaving the scope without a commit has already undone the first insert, so a second
    // transaction can begin.
    EXPECT_FALSE(conn->in_transaction());
    {
        auto tx = Transaction::begin(*conn);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(tx->commit());
    }
    auto stmt = conn->prepare("SELECT group_concat(x) FROM t");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    // Had the first row survived, the result would hold both 1 and 2.
    EXPECT_EQ(stmt->text(0).value_or(""), "2");
}

TEST(Sqlite, ReadersRefuseAnotherStorageClass) {
    auto conn = Connection::open_memory();
    auto stmt = conn->prepare("SELECT 'x', NULL, 3, 2.5");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_FALSE(stmt->int64(0));
    EXPECT_FALSE(stmt->text(1));
    EXPECT_EQ(stmt->opt_text(1).value(), std::nullopt);
    EXPECT_FALSE(stmt->text(2));
    // An integer widens to a real, but no reader turns a number into text.
    EXPECT_EQ(stmt->real(2).value(), 3.0);
    EXPECT_EQ(stmt->real(3).value(), 2.5);
}

}  // namespace
}  // namespace qv::sql
