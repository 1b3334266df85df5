#include "core/app/settings/startup_tidy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/memory_secret_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using credentials::Keychain;
using credentials::KeyResult;
using credentials::LEGACY_SERVICE;
using credentials::SERVICE;

// A data folder as a kill during an add or a removal of a connection leaves it: the settings
// file with the connection "kept", a key stored for "killed" whose save never happened, and
// temporary copies of interrupted saves (one still naming a removed connection).
class StartupTidy : public ::testing::Test {
  protected:
    StartupTidy() {
        keys.install(store);
        EXPECT_TRUE(store->set(SERVICE, "kept", "made-up-key-1"));
        EXPECT_TRUE(store->set(SERVICE, "killed", "made-up-key-2"));
        EXPECT_TRUE(store->set(LEGACY_SERVICE, "old", "made-up-key-3"));
        EXPECT_TRUE(store->set("Another App", "killed", "made-up-key-4"));
        keys.cache_api_key("killed", "made-up-key-2");
        test::write_file(dir.path() / "instances.json.tmp-Ab12Cd",
                         R"({"instances":[{"instance":"removed"}]})");
        test::write_file(dir.path() / "instances.json.tmp-x9", "{");
        test::write_file(dir.path() / "instances.json.unreadable-20250101T000000Z", "{");
        test::write_file(dir.path() / "notas.tmp-1", "x");
        fs::create_directory(dir.path() / "instances.json.tmp-carpeta");
    }

    void save_with(const char* instance) {
        ConfigState state{[this]() -> Result<fs::path> { return dir.path(); }};
        StoredSettings s;
        InstanceConfig c;
        c.instance = instance;
        c.base_url = "https://odoo.example.com";
        c.db = "prod";
        c.login = "ana";
        c.monogram = "EX";
        s.instances.push_back(c);
        state.replace(s);
        ASSERT_TRUE(save_config(state));
    }
    // What start-up does: read the file, then tidy.
    StoredSettings start() {
        const Result<fs::path> path = dir.path() / "instances.json";
        StoredSettings loaded = load_settings_at_startup(path);
        tidy_interrupted_changes(path, loaded, keys);
        return loaded;
    }
    bool has(std::string_view service, std::string_view account) {
        auto got = store->get(service, account);
        return got && got->has_value();
    }
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }

    test::TempDir dir;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    Keychain keys;
};

TEST_F(StartupTidy, KeysOfNoConnectionAndTemporaryFilesGo) {
    save_with("kept");
    test::LogCapture log;
    ASSERT_EQ(start().instances.size(), 1u);
    EXPECT_TRUE(has(SERVICE, "kept"));
    EXPECT_FALSE(has(SERVICE, "killed"));
    // Neither the cache in front of the store nor other services keep it.
    EXPECT_EQ(keys.get_api_key("killed"), KeyResult(std::nullopt));
    EXPECT_TRUE(has(LEGACY_SERVICE, "old"));
    EXPECT_TRUE(has("Another App", "killed"));
    EXPECT_EQ(leftovers(),
              (std::vector<std::string>{"instances.json", "instances.json.tmp-carpeta",
                                        "instances.json.unreadable-20250101T000000Z", "notas.tmp-1"}));
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines, "[credenciales] 1 clave(s) sin conexión borrada(s) del llavero"),
              lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("made-up-key"), std::string::npos) << line;
}

TEST_F(StartupTidy, WithoutASettingsFileNoKeyOfThisServiceHasAConnection) {
    // A first connection killed after its key was stored and before its file was written.
    ASSERT_TRUE(start().instances.empty());
    EXPECT_FALSE(has(SERVICE, "kept"));
    EXPECT_FALSE(has(SERVICE, "killed"));
    EXPECT_TRUE(has(LEGACY_SERVICE, "old"));
}

TEST_F(StartupTidy, AnUnreadableSettingsFileKeepsEveryKey) {
    test::write_file(dir.path() / "instances.json", "{\"instances\": [");
    test::LogCapture log;
    ASSERT_TRUE(start().instances.empty());
    EXPECT_TRUE(has(SERVICE, "kept"));
    EXPECT_TRUE(has(SERVICE, "killed"));
    // The temporary copies go all the same: the unreadable file itself is kept aside on save.
    EXPECT_FALSE(fs::exists(dir.path() / "instances.json.tmp-Ab12Cd"));
    EXPECT_TRUE(fs::exists(dir.path() / "instances.json"));
}

}  // namespace
}  // namespace qv
