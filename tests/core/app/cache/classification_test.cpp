/*
 * Checks the user's importance and urgency marks in the `classification` table and the key each
 * row is synced under. A mark is NULL when unset and otherwise 0 or 1, and those states must stay
 * apart. A successful change stamps `updated_at` from the cache's clock and empties `synced_at`,
 * which leaves the row pending. Clearing importance removes the row unless it still holds an
 * urgency, while setting a quadrant decides both marks at once. The failure cases make sure that
 * an error never costs the user a stored mark.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv::db {
namespace {

using namespace std::chrono;

// The first colon ends the instance and the last one starts the id, so "i1:a:b:5" has the model
// "a:b". The id is read as a number and written back, turning "007" and "+7" into 7. A missing,
// non-numeric or overflowing id becomes 0, so different uids can share a key. Without a colon the
// whole text is the model and the instance is empty.
TEST(SyncKey, HashesInstanceModelAndNormalisedId) {
    struct Case {
        const char* uid;
        const char* hashed_text;  // what the key is the SHA-256 of
        const char* key;          // computed with sha256sum
    };
    const Case cases[] = {
        {"i1:project.task:42", "i1|project.task|42",
         "210ec22c1d7a0b15941266812c697d8b9baa18c1ce497cd8b2cbb9f1f4083e7d"},
        {"i1:project.task:007", "i1|project.task|7",
         "135b10a4e25c2309afe93e6bbba15a30f0c5f5387d706ba830ab7ce71c3f0cad"},
        {"i1:project.task:+7", "i1|project.task|7",
         "135b10a4e25c2309afe93e6bbba15a30f0c5f5387d706ba830ab7ce71c3f0cad"},
        {"i1:mail.activity", "i1|mail.activity|0",
         "fbf2dcfe67a57e0771fd0f5aa35638321e61e1dce6be918bdd795e4084edfacf"},
        {"i1:mail.activity:x1", "i1|mail.activity|0",
         "fbf2dcfe67a57e0771fd0f5aa35638321e61e1dce6be918bdd795e4084edfacf"},
        {"i1:mail.activity:99999999999999999999", "i1|mail.activity|0",
         "fbf2dcfe67a57e0771fd0f5aa35638321e61e1dce6be918bdd795e4084edfacf"},
        {"i1:mail.activity:-", "i1|mail.activity|0",
         "fbf2dcfe67a57e0771fd0f5aa35638321e61e1dce6be918bdd795e4084edfacf"},
        {"nocolon", "|nocolon|0", "af0e905072dc53d3ea69b7f66c23e5e130f4213dab0eced546f8f387bcd43195"},
        {"i1:a:b:5", "i1|a:b|5", "25ba9b38def8b87f05b2a401f8cc2c538eff7449eba26e4220f15dc086dd5744"},
        {"i1:m:-3", "i1|m|-3", "736f41ede5965876915f4166a4d87fc804ce38293694cf4ae9f25442507403f1"},
    };
    // The message shows the text that should have been hashed, since two differing digests say
    // nothing about which part went wrong.
    for (const auto& c : cases)
        EXPECT_EQ(sync_key_of(c.uid), c.key) << c.uid << " should hash " << c.hashed_text;
}

// Opens a fresh cache for each test in its own directory. The connection is declared last, so it
// is destroyed before the clock it was given a pointer to and before the directory.
class ClassificationStore : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_cache(dir.path(), &clock);
        ASSERT_TRUE(opened);
        conn = std::move(*opened);
    }
    // Gives the row as instance|important|urgent|updated_at|synced_at, or "none" when the step
    // yields no row. The nullable columns become the text NULL in SQL, because
    // `sqlite3_column_text` returns a null pointer for them and building a string from that is
    // undefined.
    std::string row(const std::string& uid) {
        auto stmt = conn.prepare(
            "SELECT instance, COALESCE(important, 'NULL'), COALESCE(urgent, 'NULL'), updated_at, "
            "COALESCE(synced_at, 'NULL') "
            "FROM classification WHERE uid = ?1");
        EXPECT_TRUE(stmt->bind(1, uid));
        if (!stmt->step().value_or(false)) return "none";
        std::string out;
        for (int i = 0; i < 5; ++i)
            out += (i ? "|" : "") +
                   std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), i)));
        return out;
    }

    test::TempDir dir;
    ManualClock clock{sys_days{year{2026} / 12 / 14} + hours{9}};
    Connection conn;
};

TEST_F(ClassificationStore, MarkTwiceKeepsOnePendingRow) {
    ASSERT_TRUE(set_important(conn, "i1:project.task:42", scoring::Importance::important));
    // Plays the part of a finished sync, so that the second mark has something to undo.
    ASSERT_TRUE(conn.exec("UPDATE classification SET synced_at = '2026-12-14 09:00:00'"));
    clock.advance(minutes{1});
    // The value is the same as before, yet the row becomes pending again with the new time, 09:01.
    ASSERT_TRUE(set_important(conn, "i1:project.task:42", scoring::Importance::important));
    EXPECT_EQ(row("i1:project.task:42"), "i1|1|NULL|2026-12-14 09:01:00|NULL");
}

TEST_F(ClassificationStore, ClearingKeepsRowOnlyForHandSetUrgency) {
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::important));
    ASSERT_TRUE(set_important(conn, "i1:m:2", scoring::Importance::important));
    // Gives the first row an urgency by SQL, since `set_important` sets importance alone. The
    // second row has none, and that difference decides which of the two survives being cleared.
    ASSERT_TRUE(conn.exec("UPDATE classification SET urgent = 1, synced_at = 'x' WHERE uid = 'i1:m:1'"));
    clock.advance(minutes{2});
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::unset));
    ASSERT_TRUE(set_important(conn, "i1:m:2", scoring::Importance::unset));
    ASSERT_TRUE(
        set_important(conn, "i1:m:3", scoring::Importance::unset));  // no row: nothing to do, not an error
    // Unmarked, not "not important": the row stays only for its urgency.
    EXPECT_EQ(row("i1:m:1"), "i1|NULL|1|2026-12-14 09:02:00|NULL");
    EXPECT_EQ(row("i1:m:2"), "none");
    EXPECT_EQ(row("i1:m:3"), "none");
}

// With no urgency the clear deletes the row, so the second mark inserts a new one, stamped 10:00
// and not yet synced.
TEST_F(ClassificationStore, ClearAndMarkAgainIsFreshAndPending) {
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::important));
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::unset));
    clock.advance(hours{1});
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::important));
    EXPECT_EQ(row("i1:m:1"), "i1|1|NULL|2026-12-14 10:00:00|NULL");
}

// Not knowing whether the user set an urgency is no reason to delete the row that holds it: an
// urgency that does not read as a number still keeps the row, and a statement that fails answers
// its error and leaves the row as it was.
TEST_F(ClassificationStore, AnUnreadableUrgencyKeepsTheRow) {
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::important));
    // SQLite keeps text that does not look like a number even in a numeric column, so the row can
    // really hold this value.
    ASSERT_TRUE(conn.exec("UPDATE classification SET urgent = 'alta'"));
    clock.advance(minutes{1});
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::unset));
    // The leading 1 is the result of IS NULL: the importance was cleared while the urgency kept
    // its text.
    EXPECT_EQ(test::sql_rows(conn, "SELECT important IS NULL, urgent FROM classification"),
              std::vector<std::string>{"1|alta"});

    // Without the column the clearing statement cannot be prepared, which forces an error on a row
    // that exists.
    ASSERT_TRUE(conn.exec("ALTER TABLE classification DROP COLUMN urgent"));
    // Takes all columns, because `row` names `urgent` and could no longer run.
    const auto before = test::sql_rows(conn, "SELECT * FROM classification");
    auto cleared = set_important(conn, "i1:m:1", scoring::Importance::unset);
    ASSERT_FALSE(cleared);
    EXPECT_NE(cleared.error().message.find("no such column: urgent"), std::string::npos)
        << cleared.error().message;
    EXPECT_EQ(test::sql_rows(conn, "SELECT * FROM classification"), before);
}

// Both ids normalise to 7 and so hash to the same key. The second mark fails on the unique
// `sync_key` column instead of replacing the first uid's row.
TEST_F(ClassificationStore, TwoUidsWithOneSyncKeyCannotBothBeMarked) {
    ASSERT_TRUE(set_important(conn, "i1:m:7", scoring::Importance::important));
    auto second = set_important(conn, "i1:m:007", scoring::Importance::important);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("classification.sync_key"), std::string::npos);
}

// All three rows start as important with an urgency of 0. That 0 is a stored choice and not an
// absence, so it keeps the third row alive when its importance is unset.
TEST_F(ClassificationStore, TheThreeImportanceStatesReadBackDistinctly) {
    ASSERT_TRUE(
        conn.exec("INSERT INTO classification (uid, instance, sync_key, important, urgent) VALUES "
                  "('i1:m:1','i1','k1',1,0), ('i1:m:2','i1','k2',1,0), ('i1:m:3','i1','k3',1,0)"));
    ASSERT_TRUE(set_important(conn, "i1:m:1", scoring::Importance::important));
    ASSERT_TRUE(set_important(conn, "i1:m:2", scoring::Importance::notimportant));
    ASSERT_TRUE(set_important(conn, "i1:m:3", scoring::Importance::unset));
    EXPECT_EQ(row("i1:m:1"), "i1|1|0|2026-12-14 09:00:00|NULL");
    EXPECT_EQ(row("i1:m:2"), "i1|0|0|2026-12-14 09:00:00|NULL");
    EXPECT_EQ(row("i1:m:3"), "i1|NULL|0|2026-12-14 09:00:00|NULL");
}

// The trigger blocks updates and nothing else. A clear that answered the failed update by deleting
// would succeed, and the row would then read "none".
TEST_F(ClassificationStore, AFailingStatementNeverDeletesTheRow) {
    ASSERT_TRUE(
        conn.exec("INSERT INTO classification (uid, instance, sync_key, important, urgent) VALUES "
                  "('i1:m:1','i1','k1',1,1)"));
    // The clearing update fails: the row, urgency and all, must still be there afterwards.
    ASSERT_TRUE(
        conn.exec("CREATE TRIGGER no_updates BEFORE UPDATE ON classification "
                  "BEGIN SELECT RAISE(ABORT, 'bloqueado'); END"));
    EXPECT_FALSE(set_important(conn, "i1:m:1", scoring::Importance::unset));
    // The insert names no `updated_at`, so the 09:00:00 here was filled in by the database from
    // the test clock.
    EXPECT_EQ(row("i1:m:1"), "i1|1|1|2026-12-14 09:00:00|NULL");
}

// Every quadrant from every earlier state of the row: the result depends only on the quadrant.
TEST_F(ClassificationStore, QuadrantMarksFromEveryPriorState) {
    // SQL values for important and urgent, in that order; the null pointer means that there is no
    // row to begin with.
    const char* priors[] = {nullptr, "NULL, 1", "1, 0", "0, 1", "1, NULL", "0, NULL", "NULL, 0"};
    struct Quadrant {
        const char* name;
        scoring::Importance importance;
        // No value clears the urgency, so "unclassified" removes the row even from the prior
        // "NULL, 1", where `set_important` would have kept it.
        std::optional<bool> urgent;
        const char* row;  // important|urgent, or none
    };
    const Quadrant quadrants[] = {
        {"do", scoring::Importance::important, true, "1|1"},
        {"schedule", scoring::Importance::important, false, "1|0"},
        {"delegate", scoring::Importance::notimportant, true, "0|1"},
        {"drop", scoring::Importance::notimportant, false, "0|0"},
        {"unclassified", scoring::Importance::unset, std::nullopt, "none"},
    };
    for (const char* prior : priors) {
        for (const auto& q : quadrants) {
            // Starts each pair from its own prior state and not from the result of the previous
            // quadrant.
            ASSERT_TRUE(conn.exec("DELETE FROM classification"));
            // The prior row is marked as synced at an old date, so both the new time and the
            // emptied `synced_at` must come from the call under test.
            if (prior)
                ASSERT_TRUE(
                    conn.exec(std::string("INSERT INTO classification (uid, instance, sync_key, important, "
                                          "urgent, synced_at) VALUES ('i1:m:1','i1','k1',") +
                              prior + ", '2026-01-01 00:00:00')"));
            ASSERT_TRUE(set_quadrant_marks(conn, "i1:m:1", q.importance, q.urgent));
            const std::string got = row("i1:m:1");
            // For "do" the expected text is "i1|1|1|2026-12-14 09:00:00|NULL", whichever prior it
            // started from.
            const std::string want = std::string(q.row) == "none"
                                         ? "none"
                                         : std::string("i1|") + q.row + "|2026-12-14 09:00:00|NULL";
            EXPECT_EQ(got, want) << q.name << " from " << (prior ? prior : "no row");
            // The call must close any transaction it opens, or later statements on this connection
            // would run inside it.
            EXPECT_FALSE(conn.in_transaction());
        }
    }
}

}  // namespace
}  // namespace qv::db
