/*
 * Tests the login-start entry on real files: how a program path is written as an Exec value, how
 * the entry is turned on and off, and where the config folders are found. The fixture points a
 * fake environment at two temporary folders, one for the user and one for the system. Tests change
 * state through set_enabled or by writing an entry by hand, then compare enabled() with the text
 * on disk. Objects made in one test share their state through those files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/autostart.h"
#include "platform/doubles.h"
#include "tests/support/temp_dir.h"

namespace qv::platform {
namespace {

TEST(DesktopExecTest, ThePathIsQuotedAndEscapedByTheDesktopEntryRules) {
    struct Case {
        const char* path;
        const char* exec;  // as written in the file
    };
    // Two layers of escaping add up. Inside quotes a backslash goes before $, ", ` and \, then the
    // key file's string rule doubles each backslash: a$b turns into a\$b, then a\\$b, and a\b ends
    // with four. A newline meets only the second layer and becomes \n. A percent sign is doubled
    // because a single one starts a field code, and needs no quotes.
    const Case cases[] = {
        {"/usr/bin/quorvalen", "/usr/bin/quorvalen"},
        {"/opt/my apps/quorvalen", R"("/opt/my apps/quorvalen")"},
        {"/opt/100%/quorvalen", "/opt/100%%/quorvalen"},
        {"/opt/a$b/q", R"("/opt/a\\$b/q")"},
        {"/opt/a\"b/q", R"("/opt/a\\"b/q")"},
        {"/opt/a`b/q", R"("/opt/a\\`b/q")"},
        {"/opt/a\\b/q", R"("/opt/a\\\\b/q")"},
        {"/opt/it's/q", R"("/opt/it's/q")"},
        {"/opt/a;rm -rf ~/q", R"("/opt/a;rm -rf ~/q")"},
        {"/opt/a\nb/q", R"("/opt/a\nb/q")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
}

class XdgAutostartTest : public ::testing::Test {
  protected:
    // The folder variables must be set before the dereference: without XDG_CONFIG_HOME and HOME
    // there is no config home to take.
    XdgAutostart make(const std::string& exe) {
        env.variables["XDG_CONFIG_HOME"] = (home.path() / "config").string();
        env.variables["XDG_CONFIG_DIRS"] = (system.path()).string();
        return XdgAutostart(*xdg_config_home(env), xdg_config_dirs(env), exe);
    }
    std::filesystem::path entry() const {
        return home.path() / "config" / "autostart" / "io.quorvalen.Odoo.desktop";
    }

    test::TempDir home;
    test::TempDir system;
    FakeEnvironment env;
};

TEST_F(XdgAutostartTest, OnWritesTheEntryAndOffRemovesIt) {
    auto autostart = make("/opt/my apps/quorvalen");
    EXPECT_EQ(autostart.enabled().value(), false);
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.entry_path(), entry());
    const std::string text = test::read_file(entry());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/my apps/quorvalen\"\n"), std::string::npos) << text;
    EXPECT_EQ(autostart.enabled().value(), true);

    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(autostart.enabled().value(), false);
    EXPECT_TRUE(autostart.set_enabled(false));  // already off: not an error
}

TEST_F(XdgAutostartTest, AStalePathIsOffUntilOnRewritesIt) {
    ASSERT_TRUE(make("/old/place/quorvalen").set_enabled(true));
    auto moved = make("/new/place/quorvalen");
    // The entry file exists, but its Exec names the other program, so existence alone does not
    // count as on.
    EXPECT_EQ(moved.enabled().value(), false);
    ASSERT_TRUE(moved.set_enabled(true));
    EXPECT_EQ(moved.enabled().value(), true);
    EXPECT_EQ(test::read_file(entry()).find("/old/place"), std::string::npos);
}

TEST_F(XdgAutostartTest, EntriesSwitchedOffByTheDesktopReadAsOff) {
    auto autostart = make("/usr/bin/quorvalen");
    ASSERT_TRUE(autostart.set_enabled(true));
    // Exec matches the program in both rounds, so the added line alone turns the answer to off.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        test::write_file(
            entry(),
            std::string("[Desktop Entry]\nType=Application\nExec=/usr/bin/quorvalen\n") + line + "\n");
        EXPECT_EQ(autostart.enabled().value(), false) << line;
    }
}

TEST_F(XdgAutostartTest, OffHidesAnEntryOfTheSystemFolders) {
    std::filesystem::create_directories(system.path() / "autostart");
    test::write_file(system.path() / "autostart" / "io.quorvalen.Odoo.desktop",
                     "[Desktop Entry]\nType=Application\nExec=/usr/bin/quorvalen\n");
    auto autostart = make("/usr/bin/quorvalen");
    // The user folder has no entry to delete, so off has to write one: a user entry takes
    // precedence over a system entry of the same name.
    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_NE(test::read_file(entry()).find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(autostart.enabled().value(), false);
}

TEST(XdgFoldersTest, ConfigHomeFallsBackToHome) {
    FakeEnvironment env;
    EXPECT_FALSE(xdg_config_home(env));
    env.variables["HOME"] = "/home/ana";
    EXPECT_EQ(xdg_config_home(env), std::filesystem::path("/home/ana/.config"));
    // The XDG rules ignore a relative path, so the answer still comes from HOME.
    env.variables["XDG_CONFIG_HOME"] = "relative/ignored";
    EXPECT_EQ(xdg_config_home(env), std::filesystem::path("/home/ana/.config"));
    env.variables["XDG_CONFIG_HOME"] = "/tmp/cfg";
    EXPECT_EQ(xdg_config_home(env), std::filesystem::path("/tmp/cfg"));
    EXPECT_EQ(xdg_config_dirs(env), std::vector<std::filesystem::path>{"/etc/xdg"});
}

}  // namespace
}  // namespace qv::platform
