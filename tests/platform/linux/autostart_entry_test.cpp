// The login-start entry as the desktop reads it, through GLib's own readers: its TryExec names the
// program, so that a desktop passes over the entry once the program is gone (a package purge leaves
// the entry in the user's folder).
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/autostart.h"
#include "tests/support/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// The entry GLib's desktop reader makes of `path`; none when it passes over it.
struct AppInfo {
    explicit AppInfo(const fs::path& path) : info(g_desktop_app_info_new_from_filename(path.c_str())) {}
    ~AppInfo() {
        if (info) g_object_unref(info);
    }
    AppInfo(const AppInfo&) = delete;
    AppInfo& operator=(const AppInfo&) = delete;
    GDesktopAppInfo* info;
};

// The TryExec value as the key-file parser reads it back; "(none)" without one.
std::string try_exec(const fs::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::string out = "(unreadable)";
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* value = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
        out = value ? value : "(none)";
        g_free(value);
    }
    g_key_file_free(file);
    return out;
}

TEST(AutostartEntryTest, TryExecNamesTheProgramAsTheDesktopReadsIt) {
    for (const char* program : {"/usr/bin/quorvalen", "/opt/my apps/100%/quorvalen", "/opt/a\\b/q",
                                "/opt/a\"b$c`d/q", "/opt/a\nb\tc/q"}) {
        test::TempDir dir;
        XdgAutostart autostart(dir.path(), {dir.path() / "system"}, program);
        ASSERT_TRUE(autostart.set_enabled(true));
        EXPECT_EQ(try_exec(autostart.entry_path()), program);
    }
}

class AutostartDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(program.parent_path());
        test::write_file(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }

    test::TempDir dir;
    // No "%" here: GLib looks for the Exec program without undoing its doubled "%".
    const fs::path program = dir.path() / "my apps" / "quorvalen";
    XdgAutostart autostart{dir.path() / "config", {dir.path() / "system"}, program.string()};
};

// A TryExec the desktop cannot resolve would drop the entry while the program is there.
TEST_F(AutostartDesktopTest, TheDesktopTakesTheEntryOnlyWhileTheProgramIsThere) {
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_NE(AppInfo(autostart.entry_path()).info, nullptr);
    fs::remove(program);
    EXPECT_EQ(AppInfo(autostart.entry_path()).info, nullptr);
}

}  // namespace
}  // namespace qv::platform
