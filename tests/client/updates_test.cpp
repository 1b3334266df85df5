#include "client/lib/updates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client/lib/app.h"
#include "client/lib/setup.h"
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

}  // namespace
}  // namespace qv::client
