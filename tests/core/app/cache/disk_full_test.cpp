// The data folder on a small file system that fills up: writes fail with the full-disk text, the
// process lives on, what was stored stays, and the next start works. Mounting needs root; the
// tests skip where it is not allowed.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "core/app/settings/settings.h"
#include "core/common/files.h"
#include "tests/support/small_fs.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using test::SmallFs;
using test::TempDir;

struct FsCase {
    const char* name;
    bool loop_ext4;      // else tmpfs
    bool start_refused;  // whether a start on the full disk cannot set up the WAL index
};

// On tmpfs a start on the full disk is expected to succeed, on ext4 to be refused; the cache test
// checks both directions.
const FsCase kCases[] = {{"tmpfs", false, false}, {"ext4_1k_blocks", true, true}};

class DiskFull : public ::testing::TestWithParam<FsCase> {};

// The text follows from the id alone: body(27) is 900 times 'b' and then "27". A reader can
// rebuild it and so notice a row that is damaged or stored under another id.
std::string body(int i) {
    return std::string(900, static_cast<char>('a' + i % 26)) + std::to_string(i);
}

// Reads the rows back and compares each body with the one its id yields. A failed step counts as
// the end of the rows, so a read error can show up only as a count below what the caller expects.
std::int64_t kept_rows(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT id, body FROM kept ORDER BY id");
    EXPECT_TRUE(stmt);
    std::int64_t n = 0;
    while (stmt->step().value_or(false)) {
        EXPECT_EQ(stmt->text(1).value_or(""), body(static_cast<int>(stmt->int64(0).value_or(-1))));
        ++n;
    }
    return n;
}

TEST_P(DiskFull, CacheWritesFailAsFullAndNothingStoredIsLost) {
    SmallFs fs(GetParam().loop_ext4);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();

    constexpr int kStored = 150;
    {
        auto conn = db::open_cache(fs.dir());
        ASSERT_TRUE(conn) << conn.error().text();
        ASSERT_TRUE(conn->exec("CREATE TABLE kept(id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
        auto tx = sql::Transaction::begin(*conn);
        ASSERT_TRUE(tx);
        for (int i = 0; i < kStored; ++i) {
            auto stmt = conn->prepare("INSERT INTO kept(id, body) VALUES (?1, ?2)");
            ASSERT_TRUE(stmt && stmt->bind_all(i, body(i)) && stmt->run());
        }
        ASSERT_TRUE(tx->commit());

        // Rounds keep writing while the disk fills: each failure is the full-disk text.
        fs.fill();
        int failures = 0;
        for (int round = 0; round < 40; ++round) {
            // BEGIN IMMEDIATE takes the write lock at once. Were a failed round to leave its
            // transaction open, this BEGIN would fail with an error other than disk full and trip
            // the checks below.
            auto tx2 = sql::Transaction::begin(*conn, "BEGIN IMMEDIATE");
            // Holds the first error of the round; later steps run only while it is clear, so a
            // round counts as one failure at most.
            sql::SqlStatus status = tx2 ? sql::SqlStatus{} : std::unexpected(tx2.error());
            for (int i = 0; status && i < 60; ++i) {
                auto stmt = conn->prepare("INSERT INTO kept(id, body) VALUES (?1, ?2)");
                if (!stmt) status = std::unexpected(stmt.error());
                // Ids run from 10000 to 10059 in round 0 and from 13900 to 13959 in round 39. They
                // never meet each other or the stored 0 to 149, so a duplicate key cannot pass for
                // a failure of the disk.
                if (status) status = stmt->bind_all(10000 + round * 100 + i, body(10000 + round * 100 + i));
                if (status) status = stmt->run();
            }
            if (status) status = tx2->commit();
            if (!status) {
                ++failures;
                EXPECT_TRUE(status.error().disk_full())
                    << status.error().code << " " << status.error().text();
                EXPECT_EQ(status.error().text(), DISK_FULL_TEXT);
            }
        }
        EXPECT_GT(failures, 0);
        // Rounds that committed before space ran out add rows, hence at least 150 and not exactly.
        EXPECT_GE(kept_rows(*conn), kStored);
    }

    // A start on the still-full disk works or says, in those words, that the disk is full.
    fs.fill();
    {
        // Closing the connection above can hand space back, since SQLite folds the WAL into the
        // database and deletes it on the last close; that is why the disk is filled a second time.
        auto conn = db::open_cache(fs.dir());
        EXPECT_EQ(!conn, GetParam().start_refused);
        if (!conn) {
            EXPECT_TRUE(conn.error().disk_full()) << conn.error().code << " " << conn.error().text();
            EXPECT_EQ(conn.error().text(), DISK_FULL_TEXT);
        }
    }

    fs.drain();
    auto conn = db::open_cache(fs.dir());
    ASSERT_TRUE(conn) << conn.error().text();
    auto check = conn->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step().value_or(false));
    EXPECT_EQ(check->text(0).value_or(""), "ok");
    EXPECT_GE(kept_rows(*conn), kStored);
    ASSERT_TRUE(conn->exec("INSERT INTO kept(id, body) VALUES (99999, 'x')"));
}

TEST_P(DiskFull, SettingsSaveFailsAsFullAndKeepsTheOldFile) {
    SmallFs fs(GetParam().loop_ext4);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();

    ConfigState state([dir = fs.dir()]() -> Result<std::filesystem::path> { return dir; });
    state.lock()->language = LanguagePreference::es;
    ASSERT_TRUE(save_config(state));
    const auto file = fs.dir() / SETTINGS_FILE_NAME;
    const std::string before = test::read_file(file);

    fs.fill();
    state.lock()->language = LanguagePreference::en;
    auto saved = save_config(state);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text().find(DISK_FULL_TEXT), std::string::npos) << saved.error().text();
    EXPECT_EQ(test::read_file(file), before);
    for (const auto& entry : std::filesystem::directory_iterator(fs.dir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    fs.drain();
    // The state still holds the language set before the failed save, so this retry writes it and
    // the file changes.
    ASSERT_TRUE(save_config(state));
    EXPECT_NE(test::read_file(file), before);
}

INSTANTIATE_TEST_SUITE_P(SmallFileSystems, DiskFull, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
