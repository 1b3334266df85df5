// The data folder on a small file system that fills while the application works: during a sync
// round, during the replay of the offline queue and before a settings save. The application says
// so once, in words, keeps running, loses nothing it had stored, and starts again once there is
// room. Mounting needs root; the tests skip where it is not allowed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/common/files.h"
#include "core/common/sqlite.h"
#include "tests/crash/crash_fixture.h"
#include "tests/support/small_fs.h"

namespace qv {
namespace {

using test::DriverProcess;
using test::SmallFs;

struct FsCase {
    const char* name;
    bool loop_ext4;
};

const FsCase kCases[] = {{"tmpfs", false}, {"ext4_1k_blocks", true}};

class DiskFullApp : public test::CrashFixture, public ::testing::WithParamInterface<FsCase> {
  protected:
    // One round of the running driver; its lines since the last round.
    std::vector<std::string> round(DriverProcess& driver) {
        const std::size_t from = driver.lines.size();
        driver.send("go");
        EXPECT_TRUE(driver.read_until("phase waiting")) << driver.text();
        return {driver.lines.begin() + static_cast<std::ptrdiff_t>(from), driver.lines.end()};
    }

    // The rows the cache holds of Odoo's records: uid and title.
    std::map<std::string, std::string> items() {
        std::map<std::string, std::string> out;
        auto conn = sql::Connection::open(data / "quorvalen.db");
        EXPECT_TRUE(conn);
        if (!conn) return out;
        auto stmt = conn->prepare("SELECT uid, title FROM items");
        EXPECT_TRUE(stmt);
        while (stmt && stmt->step().value_or(false))
            out[stmt->text(0).value_or("")] = stmt->text(1).value_or("");
        return out;
    }

    std::string settings_text() {
        std::ifstream in(data / std::string(SETTINGS_FILE_NAME));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

int count_with(const std::vector<std::string>& lines, std::string_view prefix, std::string_view part = {}) {
    int n = 0;
    for (const auto& l : lines)
        if (l.starts_with(prefix) && l.find(part) != std::string::npos) ++n;
    return n;
}

TEST_P(DiskFullApp, FullDuringSyncReplayAndSaveIsReportedOnceAndLosesNothing) {
    SmallFs fs(GetParam().loop_ext4);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    configure(fs.dir() / "data", dir.path() / "driver.log");
    const std::string full(DISK_FULL_TEXT);

    std::map<std::string, std::string> stored;
    std::string saved_settings;
    {
        DriverProcess driver(data, log, {"--step"});
        ASSERT_TRUE(driver.read_until("phase waiting")) << driver.text();
        const auto first = round(driver);
        ASSERT_EQ(count_with(first, "event sync:done"), 2) << driver.text();
        stored = items();
        saved_settings = settings_text();
        ASSERT_FALSE(stored.empty());

        // The disk fills while the round reads Odoo: what the round brings cannot be stored.
        for (int i = 0; i < 5; ++i)
            odoo.create("project.task", {{"name", "Nueva " + std::to_string(i)}, {"user_ids", {ana}}});
        auto read = odoo.hold({.method = "search_read", .model = "project.task"});
        driver.send("go");
        ASSERT_TRUE(read->wait_held());
        fs.fill();
        read->release();
        const std::size_t filled_at = driver.lines.size();
        ASSERT_TRUE(driver.read_until("phase waiting")) << driver.text();
        // The round's save came before the fill.
        saved_settings = settings_text();
        // Still full: the settings saves fail in words each time they are asked for, the rounds
        // fail too, and the connections' failure goes to the pages once.
        std::vector<std::string> full_rounds(driver.lines.begin() + static_cast<std::ptrdiff_t>(filled_at),
                                             driver.lines.end());
        for (int i = 0; i < 3; ++i) {
            const auto lines = round(driver);
            full_rounds.insert(full_rounds.end(), lines.begin(), lines.end());
            EXPECT_EQ(count_with(lines, "error save", full), 2) << driver.text();
        }
        EXPECT_EQ(count_with(full_rounds, "event sync:failed", full), 2) << driver.text();
        EXPECT_EQ(count_with(full_rounds, "event sync:failed"), 2) << driver.text();
        EXPECT_EQ(settings_text(), saved_settings);

        // Room again: the rounds work and say so.
        fs.drain();
        const auto back = round(driver);
        EXPECT_EQ(count_with(back, "event sync:done"), 2) << driver.text();
        stored = items();
        saved_settings = settings_text();

        // The disk fills while Odoo takes the queued actions: Odoo has them, the queue cannot
        // record it, and nothing is sent twice.
        enqueue_actions();
        auto write = odoo.hold({.method = "message_post", .model = "project.task"});
        driver.send("go");
        ASSERT_TRUE(write->wait_held());
        fs.fill();
        write->release();
        ASSERT_TRUE(driver.read_until("phase waiting")) << driver.text();
        saved_settings = settings_text();
        // Odoo took the note; the queue could not record it and keeps it in flight, so that it is
        // not sent again before the next start looks in the chatter.
        EXPECT_EQ(sends(ops[0], odoo.requests()), 1);
        EXPECT_EQ(queued_now()[ops[0].op_id], "inflight");
        round(driver);
        check_queue("on the full disk");
        driver.send("quit");
        driver.wait();
        EXPECT_EQ(driver.exit_code, 0) << driver.text();
        EXPECT_TRUE(driver.reached("done"));
    }

    // Nothing stored before is lost; the next start works once there is room.
    fs.drain();
    EXPECT_EQ(integrity(), "ok");
    EXPECT_EQ(settings_text(), saved_settings);
    const auto now = items();
    for (const auto& [uid, title] : stored) {
        auto it = now.find(uid);
        EXPECT_TRUE(it != now.end() && it->second == title) << uid;
    }
    drain("after the full disk");
    {
        std::ifstream in(log);
        std::map<std::string, int> said;
        // The lists the rounds read again and could not store, by connection and list.
        std::map<std::string, int> unstored;
        for (std::string line; std::getline(in, line);) {
            if (line.find(" falló: " + full) != std::string::npos) ++said[line.substr(0, line.find(']') + 1)];
            if (line.find(" NO guardad") != std::string::npos && line.find(full) != std::string::npos)
                ++unstored[line.substr(0, line.find(':'))];
        }
        // Once per connection each time the disk filled, whatever the rounds in between.
        EXPECT_EQ(said["[sync]"], 4);
        EXPECT_EQ(said["[seguimiento]"], 4);
        // The lists the pass reads again: the same, once per connection and list each time.
        EXPECT_FALSE(unstored.empty());
        for (const auto& [list, n] : unstored) EXPECT_LE(n, 2) << list;
    }
}

INSTANTIATE_TEST_SUITE_P(SmallFileSystems, DiskFullApp, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
