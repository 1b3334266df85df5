/*
 * Checks that a file being replaced is never left half written, by killing a child process at the
 * worst moment. The hook passed to write_file_atomically ends the child between the write and the
 * rename; the parent then inspects the folder and writes again.
 */
#include "core/common/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::read_file;

TEST(WriteFileAtomically, CrashBetweenWriteAndRenameLeavesThePreviousFileWhole) {
    test::TempDir folder;
    const fs::path file = folder.path() / "instances.json";
    ASSERT_TRUE(write_file_atomically(file, "old settings"));
    const std::string next(200000, 'n');

    // The child dies right after the temporary file is complete, before the rename.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and exit handlers, so the child does not clean up the folder that
    // the parent is about to read.
    if (child == 0) {
        (void)write_file_atomically(file, next, [] { _exit(42); });
        // Reached if the hook did not end the process; status 0 then fails the check for 42.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42);

    EXPECT_EQ(read_file(file), "old settings");
    int temporaries = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (entry.path() == file) continue;
        ++temporaries;
        EXPECT_TRUE(entry.path().filename().string().starts_with("instances.json.tmp-"));
        // The new content is complete in the temporary, which shows that the child died after the
        // write and not during it.
        EXPECT_EQ(read_file(entry.path()), next);
    }
    EXPECT_EQ(temporaries, 1);

    // The next write goes through as usual.
    ASSERT_TRUE(write_file_atomically(file, next));
    EXPECT_EQ(read_file(file), next);
}

}  // namespace
}  // namespace qv
