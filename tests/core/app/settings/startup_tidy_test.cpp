#include "core/app/settings/startup_tidy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>

#include "core/app/settings/folder_identity.h"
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

KeyResult key(std::string k) {
    return std::optional<std::string>(std::move(k));
}

// One data folder, started as the program starts it, against a keyring that other folders share.
class DataFolder {
  public:
    DataFolder(std::shared_ptr<MemorySecretStore> store, fs::path dir)
        : store_(std::move(store)), dir_(std::move(dir)) {}

    // A run of the program, with a fresh key cache in `keys`.
    StoredSettings start() {
        keys = Keychain();
        return start_with(keys);
    }
    // What start-up does: read the file, take this folder's keys, tidy.
    StoredSettings start_with(Keychain& chain) {
        chain.install(store_);
        const Result<fs::path> path = config_path(dir_);
        StoredSettings loaded = load_settings_at_startup(path);
        use_data_folder_keys(path, chain);
        tidy_interrupted_changes(path, loaded, chain);
        return loaded;
    }

    void save_with(std::initializer_list<const char*> instances) {
        ConfigState state{[this]() -> Result<fs::path> { return dir_; }};
        StoredSettings s;
        for (const char* instance : instances) {
            InstanceConfig c;
            c.instance = instance;
            c.base_url = "https://odoo.example.com";
            c.db = "prod";
            c.login = "ana";
            c.monogram = "EX";
            s.instances.push_back(c);
        }
        state.replace(s);
        ASSERT_TRUE(save_config(state));
    }

    const fs::path& dir() const { return dir_; }

    Keychain keys;

  private:
    std::shared_ptr<MemorySecretStore> store_;
    fs::path dir_;
};

std::vector<SecretEntry> entries_of(MemorySecretStore& store, std::string_view folder) {
    const std::vector<SecretEntry> all = store.entries(SERVICE).value();
    std::vector<SecretEntry> out;
    for (const auto& e : all)
        if (e.folder == folder) out.push_back(e);
    return out;
}

std::vector<std::string> accounts_of(MemorySecretStore& store, std::string_view folder) {
    std::vector<std::string> out;
    for (auto& e : entries_of(store, folder)) out.push_back(e.account);
    return out;
}

// A data folder as a kill during an add or a removal of a connection leaves it: the settings
// file with the connection "kept", a key stored for "killed" whose save never happened, and
// temporary copies of interrupted saves (one still naming a removed connection). The keys are
// the folder's own; an older version's key for no connection of it has no folder.
class StartupTidy : public ::testing::Test {
  protected:
    StartupTidy() {
        EXPECT_TRUE(store->set({SERVICE, "kept", own}, "made-up-key-1"));
        EXPECT_TRUE(store->set({SERVICE, "killed", own}, "made-up-key-2"));
        store->keep_without_folder(SERVICE, "older", "made-up-key-5");
        store->keep_without_folder(LEGACY_SERVICE, "old", "made-up-key-3");
        store->keep_without_folder("Another App", "killed", "made-up-key-4");
        test::write_file(dir.path() / "instances.json.tmp-Ab12Cd",
                         R"({"instances":[{"instance":"removed"}]})");
        test::write_file(dir.path() / "instances.json.tmp-x9", "{");
        test::write_file(dir.path() / "instances.json.unreadable-20250101T000000Z",
                         R"({"instances":[{"instance":"long-gone"}]})");
        test::write_file(dir.path() / "notas.tmp-1", "x");
        fs::create_directory(dir.path() / "instances.json.tmp-carpeta");
    }

    // Whether the store holds the entry: this folder's under SERVICE, one without a folder else.
    bool has(std::string_view service, std::string_view account) {
        auto got = store->get({service, account, service == SERVICE ? std::string_view(own) : ""});
        return got && got->has_value();
    }
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }

    test::TempDir dir;
    const std::string own = data_folder_identity(dir.path()).value();
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    DataFolder folder{store, dir.path()};
};

TEST_F(StartupTidy, KeysOfNoConnectionAndTemporaryFilesGo) {
    folder.save_with({"kept"});
    Keychain keys;
    keys.cache_api_key("killed", "made-up-key-2");
    test::LogCapture log;
    ASSERT_EQ(folder.start_with(keys).instances.size(), 1u);
    EXPECT_TRUE(has(SERVICE, "kept"));
    EXPECT_FALSE(has(SERVICE, "killed"));
    // Neither the cache in front of the store nor other services keep it.
    EXPECT_EQ(keys.get_api_key("killed"), KeyResult(std::nullopt));
    // Nothing tells whose a key without a folder is: it may be another profile's.
    EXPECT_EQ(accounts_of(*store, ""), std::vector<std::string>{"older"});
    EXPECT_TRUE(has(LEGACY_SERVICE, "old"));
    EXPECT_TRUE(has("Another App", "killed"));
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"instances.json", "instances.json.tmp-carpeta",
                                                     "instances.json.unreadable-20250101T000000Z",
                                                     "keyring-id", "notas.tmp-1"}));
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines, "[credenciales] 1 clave(s) sin conexión borrada(s) del llavero"),
              lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("made-up-key"), std::string::npos) << line;
}

TEST_F(StartupTidy, WithoutASettingsFileNoKeyIsRemoved) {
    // Another profile's first start, or this folder started while its file is away: the file
    // alone tells which keys have a connection.
    ASSERT_TRUE(folder.start().instances.empty());
    EXPECT_TRUE(has(SERVICE, "kept"));
    EXPECT_TRUE(has(SERVICE, "killed"));
    EXPECT_TRUE(has(LEGACY_SERVICE, "old"));
    EXPECT_FALSE(fs::exists(dir.path() / "instances.json.tmp-Ab12Cd"));
}

TEST_F(StartupTidy, AnUnreadableSettingsFileKeepsEveryKey) {
    test::write_file(dir.path() / "instances.json", "{\"instances\": [");
    test::LogCapture log;
    ASSERT_TRUE(folder.start().instances.empty());
    EXPECT_TRUE(has(SERVICE, "kept"));
    EXPECT_TRUE(has(SERVICE, "killed"));
    // The temporary copies go all the same: the unreadable file itself is kept aside on save.
    EXPECT_FALSE(fs::exists(dir.path() / "instances.json.tmp-Ab12Cd"));
    EXPECT_TRUE(fs::exists(dir.path() / "instances.json"));
}

// A file read in part leaves a record out: its key is no stale key, and stays with every other.
TEST_F(StartupTidy, AFileReadInPartKeepsEveryKey) {
    test::write_file(
        dir.path() / "instances.json",
        R"({"instances":[{"instance":"kept","base_url":"u","db":"d","login":"l","monogram":"EX"},)"
        R"({"instance":"killed","monogram":"KI"}]})");
    test::LogCapture log;
    ASSERT_EQ(folder.start().instances.size(), 1u);
    EXPECT_TRUE(has(SERVICE, "kept"));
    EXPECT_TRUE(has(SERVICE, "killed"));
}

TEST_F(StartupTidy, AFolderWhoseIdentityCannotBeReadRemovesNoKeyAndStoresNone) {
    folder.save_with({"kept"});
    const fs::path identity = dir.path() / FOLDER_IDENTITY_FILE_NAME;
    fs::remove(identity);
    fs::create_directory(identity);  // reading it fails
    test::LogCapture log;
    ASSERT_EQ(folder.start().instances.size(), 1u);
    EXPECT_TRUE(has(SERVICE, "killed"));
    EXPECT_TRUE(fs::is_directory(identity));
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines,
                                "[credenciales] no se revisan las claves sobrantes: no se sabe de qué "
                                "carpeta de datos son"),
              lines.end());
    // A key saved now is refused for what it is: the file and why, not a keyring that failed.
    const auto saved = folder.keys.save_api_key("new", "made-up-key-6");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::folder_identity_unreadable);
    EXPECT_EQ(saved.error().params, (Json{{"file", identity.string()}, {"system", "Is a directory"}}));
    EXPECT_EQ(saved.error().text(), "no se pudo leer " + identity.string() + ": Is a directory");
    EXPECT_EQ(accounts_of(*store, ""), std::vector<std::string>{"older"});
}

// A record this version cannot read (a hand edit, a newer version's) keeps its account's key over
// starts with saves between them: each save writes it back as it was found, and the next start
// still sees the account. So does every account of a file whose whole list could not be read,
// also once the person adds an account and the list is written anew: the copy beside names them.
TEST_F(StartupTidy, WhatAFileReadInPartLeftOutKeepsItsKeyAcrossStartsAndSaves) {
    const std::string kept = R"({"instance":"kept","base_url":"u","db":"d","login":"l","monogram":"EX"})";
    const std::string killed = R"({"instance":"killed","monogram":"KI","from_a_newer_version":{"x":1}})";
    struct Case {
        const char* name;
        std::string text;
        std::function<void(StoredSettings&)> change;  // what the person changes before the save
        std::size_t loaded;
    };
    const std::vector<Case> cases = {
        {"one record of the list", R"({"instances":[)" + kept + "," + killed + R"(],"language":"fr"})",
         [](StoredSettings& s) { s.panel_pinned = true; }, 1},
        {"the whole list", R"({"instances":{"a":)" + kept + R"(,"b":)" + killed + "}}",
         [](StoredSettings& s) { s.panel_pinned = true; }, 0},
        {"the whole list, then an account added", R"({"instances":{"a":)" + kept + R"(,"b":)" + killed + "}}",
         [](StoredSettings& s) {
             if (s.find_instance("added")) return;
             InstanceConfig c;
             c.instance = "added";
             c.base_url = "https://odoo.example.com";
             c.db = "prod";
             c.login = "ana";
             c.monogram = "AD";
             s.instances.push_back(c);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("instances.json.unreadable-")) fs::remove(e.path());
        EXPECT_TRUE(store->set({SERVICE, "killed", own}, "made-up-key-2"));
        test::write_file(dir.path() / "instances.json", c.text);
        test::LogCapture log;
        for (int run = 0; run < 3; ++run) {
            StoredSettings loaded = folder.start();
            EXPECT_EQ(loaded.instances.size(), run == 0 ? c.loaded : loaded.instances.size());
            ConfigState state{[this]() -> Result<fs::path> { return dir.path(); }};
            c.change(loaded);
            state.replace(loaded);
            ASSERT_TRUE(save_config(state));
        }
        folder.start();
        EXPECT_TRUE(has(SERVICE, "kept"));
        EXPECT_TRUE(has(SERVICE, "killed"));
        if (c.loaded == 1) {
            // The record and the value this version could not read are in the file as they were,
            // beside what the person changed.
            const Json file = Json::parse(test::read_file(dir.path() / "instances.json"));
            ASSERT_EQ(file["instances"].size(), 2u) << file.dump();
            EXPECT_EQ(file["instances"][1], Json::parse(killed));
            EXPECT_EQ(file["language"], "fr");
            EXPECT_EQ(file["panel_pinned"], true);
        }
    }
}

// A file read in part is copied beside it once: starts that find it again, and saves that write
// it back with what they could not read, make no copy more; the copy is the file as it was.
TEST_F(StartupTidy, AFileReadInPartIsCopiedOnceOverStartsAndSaves) {
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("instances.json.unreadable-")) fs::remove(e.path());
    const std::string text =
        R"({"instances":[{"instance":"kept","base_url":"u","db":"d","login":"l","monogram":"EX"},)"
        R"({"instance":"killed","monogram":"KI"}],"orden_rio":"por_cliente"})";
    test::write_file(dir.path() / "instances.json", text);
    std::vector<fs::path> copies;
    for (int run = 0; run < 3; ++run) {
        StoredSettings loaded = folder.start();
        ConfigState state{[this]() -> Result<fs::path> { return dir.path(); }};
        state.replace(loaded);
        if (run == 1) ASSERT_TRUE(set_and_save(state, &StoredSettings::panel_pinned, true));
        copies = settings_copies(dir.path() / "instances.json");
        ASSERT_EQ(copies.size(), 1u) << "run " << run;
        ASSERT_TRUE(settings_set_aside());
        EXPECT_EQ(settings_set_aside()->copy, copies[0]);
    }
    EXPECT_EQ(test::read_file(copies[0]), text);
    // A file that changes otherwise is copied again, once.
    test::write_file(dir.path() / "instances.json", R"({"instances":[{"instance":"other"}]})");
    folder.start();
    folder.start();
    EXPECT_EQ(settings_copies(dir.path() / "instances.json").size(), 2u);
}

// A copy beside whose accounts cannot be told (not JSON at all) keeps every key; one that names
// an account keeps that one's.
TEST_F(StartupTidy, ACopyBesideKeepsTheKeysOfTheAccountsItNames) {
    folder.save_with({"kept"});
    test::write_file(dir.path() / "instances.json.unreadable-20250101T000000Z",
                     R"({"instances":[{"instance":"killed","label":"Casa"}]})");
    folder.start();
    EXPECT_TRUE(has(SERVICE, "killed"));
    EXPECT_TRUE(store->set({SERVICE, "third", own}, "made-up-key-7"));
    test::write_file(dir.path() / "instances.json.unreadable-20250101T000000Z-2", "{\"instances\": [");
    folder.start();
    EXPECT_TRUE(has(SERVICE, "third"));
    fs::remove(dir.path() / "instances.json.unreadable-20250101T000000Z-2");
    folder.start();
    EXPECT_FALSE(has(SERVICE, "third"));
    EXPECT_TRUE(has(SERVICE, "killed"));
}

// Two data folders of one user (two profiles, or a test run beside the real one) in one keyring.
class TwoDataFolders : public ::testing::Test {
  protected:
    test::TempDir root;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    DataFolder a{store, root.path() / "a"};
    DataFolder b{store, root.path() / "b"};
};

TEST_F(TwoDataFolders, EachStartTidiesOnlyItsOwnKeys) {
    a.start();
    const std::string a_id = a.keys.data_folder();
    ASSERT_TRUE(a.keys.save_api_key("kept", "made-up-key-a1"));
    a.save_with({"kept"});
    // Killed between storing the key and saving its connection.
    ASSERT_TRUE(a.keys.save_api_key("orphan", "made-up-key-a2"));

    // The second folder's first start finds no settings file.
    b.start();
    const std::string b_id = b.keys.data_folder();
    ASSERT_NE(a_id, b_id);
    EXPECT_EQ(accounts_of(*store, a_id), (std::vector<std::string>{"kept", "orphan"}));

    // It connects the same Odoo and another one, and starts again with a file of its own.
    ASSERT_TRUE(b.keys.save_api_key("kept", "made-up-key-b1"));
    ASSERT_TRUE(b.keys.save_api_key("other", "made-up-key-b2"));
    b.save_with({"kept", "other"});
    ASSERT_TRUE(b.keys.save_api_key("orphan-b", "made-up-key-b3"));
    b.start();
    EXPECT_EQ(accounts_of(*store, a_id), (std::vector<std::string>{"kept", "orphan"}));
    EXPECT_EQ(accounts_of(*store, b_id), (std::vector<std::string>{"kept", "other"}));

    // The first folder's next start removes its own orphan and reads its own key.
    a.start();
    EXPECT_EQ(a.keys.data_folder(), a_id);
    EXPECT_EQ(accounts_of(*store, a_id), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(accounts_of(*store, b_id), (std::vector<std::string>{"kept", "other"}));
    EXPECT_EQ(a.keys.get_api_key("kept"), key("made-up-key-a1"));
    EXPECT_EQ(a.keys.get_api_key("other"), KeyResult(std::nullopt));
    b.start();
    EXPECT_EQ(b.keys.get_api_key("kept"), key("made-up-key-b1"));
}

TEST_F(TwoDataFolders, AFolderMovedOrRestoredElsewhereKeepsItsKeys) {
    a.start();
    ASSERT_TRUE(a.keys.save_api_key("kept", "made-up-key-a1"));
    a.save_with({"kept"});
    // Another folder with a file of its own starts meanwhile.
    b.start();
    b.save_with({"other"});
    b.start();

    const fs::path moved = root.path() / "restored";
    fs::rename(a.dir(), moved);
    DataFolder again{store, moved};
    ASSERT_EQ(again.start().instances.size(), 1u);
    EXPECT_EQ(again.keys.get_api_key("kept"), key("made-up-key-a1"));
}

TEST_F(TwoDataFolders, AKeyOfAnOlderVersionIsTakenByTheFolderThatReadsIt) {
    store->keep_without_folder(SERVICE, "kept", "made-up-key-old");
    a.save_with({"kept"});
    a.start();
    EXPECT_EQ(a.keys.get_api_key("kept"), key("made-up-key-old"));
    // The folder keeps a copy of its own; the older entry stays for whichever profile reads it.
    EXPECT_EQ(accounts_of(*store, a.keys.data_folder()), std::vector<std::string>{"kept"});
    EXPECT_EQ(accounts_of(*store, ""), std::vector<std::string>{"kept"});
    b.save_with({"other"});
    b.start();
    a.start();
    EXPECT_EQ(a.keys.get_api_key("kept"), key("made-up-key-old"));
}

// Two profiles on one keyring, each with a key an older version stored: whichever starts first
// after the upgrade leaves the other's alone.
TEST_F(TwoDataFolders, OlderKeysOfAnotherProfileOutliveTheFirstStart) {
    store->keep_without_folder(SERVICE, "acc-a", "made-up-key-a");
    store->keep_without_folder(SERVICE, "acc-b", "made-up-key-b");
    a.save_with({"acc-a"});
    b.save_with({"acc-b"});

    a.start();
    EXPECT_EQ(a.keys.get_api_key("acc-a"), key("made-up-key-a"));
    a.start();  // and again, the other profile still away
    EXPECT_EQ(accounts_of(*store, ""), (std::vector<std::string>{"acc-a", "acc-b"}));

    b.start();
    EXPECT_EQ(b.keys.get_api_key("acc-b"), key("made-up-key-b"));
    EXPECT_EQ(accounts_of(*store, a.keys.data_folder()), std::vector<std::string>{"acc-a"});
    EXPECT_EQ(accounts_of(*store, b.keys.data_folder()), std::vector<std::string>{"acc-b"});
}

// The same Odoo connected in two profiles shares one key an older version stored (its account
// is the database's fingerprint): the first to start must not take it from the second, as Odoo
// shows a key only once.
TEST_F(TwoDataFolders, OneOlderKeyOfTheSameOdooServesBothProfiles) {
    store->keep_without_folder(SERVICE, "same-odoo", "made-up-key-old");
    a.save_with({"same-odoo"});
    b.save_with({"same-odoo"});
    a.start();
    EXPECT_EQ(a.keys.get_api_key("same-odoo"), key("made-up-key-old"));
    a.start();
    b.start();
    EXPECT_EQ(b.keys.get_api_key("same-odoo"), key("made-up-key-old"));
    b.start();
    EXPECT_EQ(a.keys.get_api_key("same-odoo"), key("made-up-key-old"));
    EXPECT_EQ(accounts_of(*store, ""), std::vector<std::string>{"same-odoo"});
}

TEST(DataFolderIdentity, KeptMadeAgainWhenBrokenAndDifferentPerFolder) {
    test::TempDir one, two;
    const auto first = data_folder_identity(one.path());
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
    EXPECT_EQ(data_folder_identity(one.path()), first);
    const auto other = data_folder_identity(two.path());
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);

    test::write_file(one.path() / FOLDER_IDENTITY_FILE_NAME, "not an identity");
    test::LogCapture log;
    const auto remade = data_folder_identity(one.path());
    ASSERT_TRUE(remade);
    EXPECT_NE(*remade, *first);
    EXPECT_EQ(data_folder_identity(one.path()), remade);
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace qv
