#include "client/lib/updates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/setup.h"
#include "core/app/settings/settings.h"
#include "core/common/app_id.h"
#include "tests/client/fake_services.h"
#include "tests/support/temp_dir.h"

namespace qv::client {
namespace {

namespace fs = std::filesystem;

class UpdatesTest : public ::testing::Test, protected FakeServices {
  protected:
    void SetUp() override {
        env.dir = data_dir();
        windows.add("panel");
        windows.add("capture");
        windows.add("planner");
    }
    void TearDown() override { app.join_helper_threads(); }
    fs::path data_dir() const { return root.path() / "data" / "io.example.app"; }

    test::TempDir root;
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    NoBackgroundLoops loops;
    App app{services(), clock, loops};
};

// Whatever started this program (an AppImage passes $APPIMAGE on to everything it starts), the
// file an install replaces, and the autostart entry runs, is the one this process runs.
TEST_F(UpdatesTest, TheRunningProgramIsTheProcesssOwnFileWhateverTheEnvironmentSays) {
    const fs::path other = root.path() / "Applications" / "Other.AppImage";
    test::write_file(other, "another program");
    ASSERT_EQ(::setenv("APPIMAGE", other.c_str(), 1), 0);
    const fs::path running = running_program();
    ::unsetenv("APPIMAGE");
    EXPECT_EQ(running, fs::read_symlink("/proc/self/exe"));
    EXPECT_NE(running, other);
}

// A settings file is any of the user's processes' to write: it never chooses the feed or the key
// that signs the program an install puts in place. An older file that names them still loads.
TEST_F(UpdatesTest, TheFeedAndItsKeyAreTheProgramsOwnWhateverTheSettingsFileSays) {
    fs::create_directories(data_dir());
    test::write_file(data_dir() / "instances.json",
                     R"({"orden_rio":"fecha","update_endpoint":"https://evil.example/{{target}}",)"
                     R"("update_public_key":"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"})");
    ASSERT_TRUE(setup(app));
    EXPECT_EQ(app.config.copy().orden_rio, OrdenRio::fecha);

    const fs::path program = root.path() / "bin" / "quorvalen";
    Updates updates(app, program);
    const update::UpdaterConfig config = updates.context()->config();
    EXPECT_EQ(config.endpoint, update::DEFAULT_ENDPOINT);
    EXPECT_EQ(config.public_key, update::DEFAULT_PUBLIC_KEY);
    EXPECT_EQ(config.current_version, APP_VERSION);
    EXPECT_FALSE(config.https.ca_file);
}

// A download replaces the program only if it starts; one that does not leaves this one running,
// and the user is told in their language. The restart itself ends this one for the new one.
TEST_F(UpdatesTest, ANewProgramThatDoesNotStartLeavesThisOneRunningAndTheUserTold) {
    struct Case {
        std::string name;
        std::string text;  // the file the install put in place
        bool executable;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"starts", "#!/bin/sh\nexit 0\n", true, true},
        {"ends with an error", "#!/bin/sh\nexit 3\n", true, false},
        {"missing interpreter", "#!/nonexistent/interpreter\n", true, false},
        {"not executable", "#!/bin/sh\nexit 0\n", false, false},
        {"not a program",
         "\x7f"
         "ELF but truncated",
         true, false},
    };
    fs::create_directories(data_dir());
    fs::create_directories(root.path() / "bin");
    for (const bool english : {false, true}) {
        test::write_file(data_dir() / "instances.json",
                         english ? R"({"language":"en"})" : R"({"language":"es"})");
        app.config.replace(load_settings_at_startup(config_path(data_dir())));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path program = root.path() / "bin" / (c.name + (english ? "-en" : "-es"));
            test::write_file(program, c.text);
            fs::permissions(program, c.executable ? fs::perms::owner_all
                                                  : fs::perms::owner_read | fs::perms::owner_write);
            notifier.shown.clear();
            Updates updates(app, root.path() / "bin" / "installed");
            const auto checked = updates.context()->check_start(program);
            EXPECT_EQ(bool(checked), c.starts);
            if (c.starts) {
                EXPECT_TRUE(notifier.shown.empty());
                continue;
            }
            EXPECT_EQ(checked.error().code, ErrorCode::update_no_start);
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].first, APP_NAME);
            EXPECT_TRUE(notifier.shown[0].second.starts_with(
                english ? "The update was not installed: the new version does not start"
                        : "La actualización no se instaló: la nueva versión no arranca"))
                << notifier.shown[0].second;
        }
    }
    const fs::path installed = root.path() / "bin" / "installed";
    Updates updates(app, installed);
    ASSERT_TRUE(updates.context()->restart());
    EXPECT_EQ(shell.run_posted(), 1);
    EXPECT_EQ(shell.exit_code, std::optional<int>(0));
    EXPECT_EQ(updates.restart_target(), std::optional<fs::path>(installed));
}

}  // namespace
}  // namespace qv::client
