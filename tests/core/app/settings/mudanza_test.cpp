/*
 * Checks the move of a data folder's entries from a former folder into the current one beside it.
 * Each test lays out files under a temporary root, calls mudanza() with the current path and the
 * old folder's bare name, then inspects both folders and the captured log. Entries already in the
 * current folder win, one failed entry does not stop the others, and the previous folder goes away
 * when nothing is left in it.
 */
#include "core/app/settings/mudanza.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PREVIOUS = "io.example.old";

class MudanzaTest : public ::testing::Test {
  protected:
    // Both folders sit under one root because mudanza() receives just a name for the old one and
    // has to find it next to the current folder.
    fs::path current() const { return root_.path() / "io.example.new"; }
    fs::path previous() const { return root_.path() / std::string(PREVIOUS); }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        test::write_file(path, text);
    }
    static std::string read(const fs::path& path) { return test::read_file(path); }
    std::vector<std::string> lines() const { return log_.lines(); }

    test::TempDir root_;
    // Capture lasts for the whole test, so lines from several calls to mudanza() add up.
    test::LogCapture log_;
};

TEST_F(MudanzaTest, NoPreviousFolderCreatesAndLogsNothing) {
    mudanza(current(), PREVIOUS);
    EXPECT_FALSE(fs::exists(current()));
    EXPECT_TRUE(lines().empty());
}

TEST_F(MudanzaTest, MovesEverythingCountsAndRemovesThePreviousFolder) {
    write(previous() / "instances.json", "{}");
    write(previous() / "quorvalen.db", "db");
    write(previous() / "quorvalen.db-wal", "wal");
    write(previous() / "quorvalen.db-shm", "shm");
    write(previous() / "webview" / "deep" / "file", "x");  // a folder moves as one entry

    mudanza(current(), PREVIOUS);

    EXPECT_EQ(read(current() / "instances.json"), "{}");
    EXPECT_EQ(read(current() / "quorvalen.db-wal"), "wal");
    EXPECT_EQ(read(current() / "quorvalen.db-shm"), "shm");
    EXPECT_EQ(read(current() / "webview" / "deep" / "file"), "x");
    EXPECT_FALSE(fs::exists(previous()));
    ASSERT_EQ(lines().size(), 1u);
    // The count is of top-level entries: instances.json, three database files and webview make 5,
    // whatever webview holds.
    EXPECT_EQ(lines()[0], "[mudanza] 5 fichero(s) movidos desde io.example.old");
    // The mask leaves the nine permission bits, so this demands exactly owner read, write and
    // search.
    EXPECT_EQ(fs::status(current()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(MudanzaTest, TheCurrentCopyWinsAndKeepsThePreviousFolder) {
    write(previous() / "instances.json", "old");
    write(previous() / "quorvalen.db", "db");
    write(current() / "instances.json", "new");

    mudanza(current(), PREVIOUS);

    EXPECT_EQ(read(current() / "instances.json"), "new");
    EXPECT_EQ(read(previous() / "instances.json"), "old");
    EXPECT_EQ(read(current() / "quorvalen.db"), "db");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[mudanza] 1 fichero(s) movidos desde io.example.old");

    // The next start tries again, still leaves the current copy alone and has nothing to log.
    mudanza(current(), PREVIOUS);
    EXPECT_EQ(read(current() / "instances.json"), "new");
    EXPECT_TRUE(fs::exists(previous() / "instances.json"));
    // Still one line: the second run moved nothing, and a count of zero is not logged.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MudanzaTest, AFailedRenameIsLoggedByNameAndTheOthersStillMove) {
    write(previous() / "a.txt", "a");
    write(previous() / "stuck.txt", "s");
    write(previous() / "z.txt", "z");
    // Fails for one name and passes the others to the real rename. The names a.txt and z.txt sort
    // on either side of it, so stopping at the failure would leave one behind in either name
    // order.
    auto rename = [](const fs::path& from, const fs::path& to) {
        if (from.filename() == "stuck.txt") return std::make_error_code(std::errc::permission_denied);
        return fs_rename(from, to);
    };

    mudanza(current(), PREVIOUS, rename);

    EXPECT_TRUE(fs::exists(current() / "a.txt"));
    EXPECT_TRUE(fs::exists(current() / "z.txt"));
    EXPECT_TRUE(fs::exists(previous() / "stuck.txt"));
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0],
              "[mudanza] stuck.txt: " + std::make_error_code(std::errc::permission_denied).message());
    // The count covers successful moves: two of the three entries.
    EXPECT_EQ(lines()[1], "[mudanza] 2 fichero(s) movidos desde io.example.old");
}

TEST_F(MudanzaTest, ACurrentFolderThatCannotBeCreatedLeavesThePreviousOneUntouched) {
    write(previous() / "instances.json", "{}");
    // A regular file at the folder's path makes creating the folder fail before anything is moved.
    write(current(), "a file where the folder should be");

    mudanza(current(), PREVIOUS);

    EXPECT_TRUE(fs::exists(previous() / "instances.json"));
    ASSERT_EQ(lines().size(), 1u);
    // Just the prefix is compared, since the rest is the system's own error text.
    EXPECT_TRUE(lines()[0].starts_with("[mudanza] no se pudo crear la carpeta nueva: ")) << lines()[0];
}

TEST_F(MudanzaTest, NoDataFolderOrNoParentDoesNothing) {
    write(previous() / "instances.json", "{}");
    // The first call passes a failed lookup in place of a path. Both calls must return without
    // logging.
    mudanza(fail("sin carpeta"), PREVIOUS);
    mudanza(fs::path("io.example.new"), PREVIOUS);  // a bare name has no parent
    EXPECT_TRUE(fs::exists(previous() / "instances.json"));
    EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace qv
