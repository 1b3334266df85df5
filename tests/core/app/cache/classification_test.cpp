#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv::db {
namespace {

using namespace std::chrono;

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
    for (const auto& c : cases)
        EXPECT_EQ(sync_key_of(c.uid), c.key) << c.uid << " should hash " << c.hashed_text;
}

class ClassificationStore : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_cache(dir.path(), &clock);
        ASSERT_TRUE(opened);
        conn = std::move(*opened);
    }
    std::string row(const std::string& uid) {
        auto stmt = conn.prepare(
            "SELECT instance, important, COALESCE(urgent, 'NULL'), updated_at, COALESCE(synced_at, 'NULL') "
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
    ASSERT_TRUE(set_important(conn, "i1:project.task:42", true));
    ASSERT_TRUE(conn.exec("UPDATE classification SET synced_at = '2026-12-14 09:00:00'"));
    clock.advance(minutes{1});
    ASSERT_TRUE(set_important(conn, "i1:project.task:42", true));
    EXPECT_EQ(row("i1:project.task:42"), "i1|1|NULL|2026-12-14 09:01:00|NULL");
}

TEST_F(ClassificationStore, ClearingKeepsRowOnlyForHandSetUrgency) {
    ASSERT_TRUE(set_important(conn, "i1:m:1", true));
    ASSERT_TRUE(set_important(conn, "i1:m:2", true));
    ASSERT_TRUE(conn.exec("UPDATE classification SET urgent = 1, synced_at = 'x' WHERE uid = 'i1:m:1'"));
    clock.advance(minutes{2});
    ASSERT_TRUE(set_important(conn, "i1:m:1", false));
    ASSERT_TRUE(set_important(conn, "i1:m:2", false));
    ASSERT_TRUE(set_important(conn, "i1:m:3", false));  // no row: nothing to do, not an error
    EXPECT_EQ(row("i1:m:1"), "i1|0|1|2026-12-14 09:02:00|NULL");
    EXPECT_EQ(row("i1:m:2"), "none");
    EXPECT_EQ(row("i1:m:3"), "none");
}

TEST_F(ClassificationStore, ClearAndMarkAgainIsFreshAndPending) {
    ASSERT_TRUE(set_important(conn, "i1:m:1", true));
    ASSERT_TRUE(set_important(conn, "i1:m:1", false));
    clock.advance(hours{1});
    ASSERT_TRUE(set_important(conn, "i1:m:1", true));
    EXPECT_EQ(row("i1:m:1"), "i1|1|NULL|2026-12-14 10:00:00|NULL");
}

// Not knowing whether the user set an urgency is no reason to delete the row that holds it.
TEST_F(ClassificationStore, FailedUrgencyReadAnswersTheErrorAndKeepsTheRow) {
    struct Case {
        const char* breakage;
        const char* error;
    };
    const Case cases[] = {
        {"UPDATE classification SET urgent = 'alta'", "Invalid column type"},
        {"ALTER TABLE classification DROP COLUMN urgent", "no such column: urgent"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(conn.exec("DELETE FROM classification"));
        ASSERT_TRUE(set_important(conn, "i1:m:1", true));
        ASSERT_TRUE(conn.exec(c.breakage)) << c.breakage;
        const auto before = test::sql_rows(conn, "SELECT * FROM classification");
        ASSERT_EQ(before.size(), 1u);
        clock.advance(minutes{1});
        auto cleared = set_important(conn, "i1:m:1", false);
        ASSERT_FALSE(cleared) << c.breakage;
        EXPECT_NE(cleared.error().message.find(c.error), std::string::npos) << cleared.error().message;
        EXPECT_EQ(test::sql_rows(conn, "SELECT * FROM classification"), before) << c.breakage;
    }
}

TEST_F(ClassificationStore, TwoUidsWithOneSyncKeyCannotBothBeMarked) {
    ASSERT_TRUE(set_important(conn, "i1:m:7", true));
    auto second = set_important(conn, "i1:m:007", true);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("classification.sync_key"), std::string::npos);
}

}  // namespace
}  // namespace qv::db
