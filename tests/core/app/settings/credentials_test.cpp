/*
 * Checks how a Keychain saves, reads, deletes and caches API keys on top of a secret store. Store
 * entries are told apart by service, account and data folder. A read tries the chain's cache, then
 * the folder's own entry, then an older entry without a folder, and an older key found that way is
 * copied to the reader's folder. A fresh chain over the same store therefore plays a restarted
 * program or another profile. The last tests run `fetch_api_key` on a Runtime against a store that
 * blocks, to check the time limit and that one slow read is shared.
 */
#include "core/app/settings/credentials.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "core/common/runtime.h"
#include "platform/memory_secret_store.h"
#include "tests/support/log_capture.h"

namespace qv::credentials {
namespace {

constexpr std::string_view ACCOUNT = "5a1f0c0ffee5a1f0c0ffee5a1f0c0ffee5a1f0c0ffee5a1f0c0ffee5a1f0c0ff";
constexpr std::string_view MISSING =
    "llavero sin instalar: el shell tiene que llamar a `credentials::instalar_llavero` al arrancar";

using test::LogCapture;

// Wraps a key that was found. It compares unequal to both `KeyResult(std::nullopt)`, a read that
// worked and found nothing, and an error.
KeyResult key(std::string k) {
    return std::optional<std::string>(std::move(k));
}

constexpr std::string_view FOLDER_A = "0123456789abcdef0123456789abcdef";
constexpr std::string_view FOLDER_B = "fedcba9876543210fedcba9876543210";

// Each call returns a new chain with an empty cache over the shared store, so what it answers has
// to come from the store.
Keychain run_on(std::shared_ptr<MemorySecretStore> store, std::string_view folder) {
    Keychain chain;
    chain.install(std::move(store));
    chain.use_data_folder(std::string(folder));
    return chain;
}

TEST(Keychain, WithoutAStoreReadsAndSavesFail) {
    Keychain chain;
    EXPECT_EQ(chain.get_api_key(ACCOUNT).error().text(), MISSING);
    EXPECT_EQ(chain.save_api_key(ACCOUNT, "made-up-key").error().text(), MISSING);
    EXPECT_EQ(chain.delete_api_key(ACCOUNT).error().text(), MISSING);
    EXPECT_EQ(chain.store().error().text(), MISSING);
    // This variant folds the missing store into an empty result instead of an error.
    EXPECT_EQ(chain.read_keychain_migrating(ACCOUNT), std::nullopt);
}

TEST(Keychain, SavedKeyIsAnsweredFromTheCacheWithoutTheStore) {
    auto store = std::make_shared<MemorySecretStore>();
    Keychain chain = run_on(store, FOLDER_A);
    ASSERT_TRUE(chain.save_api_key(ACCOUNT, "made-up-key"));
    EXPECT_EQ(store->get({SERVICE, ACCOUNT, FOLDER_A}), key("made-up-key"));
    // Counted after the direct `get` above, which reaches the store itself; an unchanged count
    // later shows that neither read did.
    const int calls = store->calls();
    store->fail_gets("the store must not be asked");
    Runtime runtime(1, 1);
    EXPECT_EQ(chain.get_api_key(ACCOUNT), key("made-up-key"));
    EXPECT_EQ(chain.fetch_api_key(runtime, ACCOUNT), key("made-up-key"));
    EXPECT_EQ(store->calls(), calls);
}

TEST(Keychain, ReadFillsTheCache) {
    auto store = std::make_shared<MemorySecretStore>();
    ASSERT_TRUE(store->set({SERVICE, ACCOUNT, FOLDER_A}, "made-up-key"));
    Keychain chain = run_on(store, FOLDER_A);
    EXPECT_EQ(chain.get_api_key(ACCOUNT), key("made-up-key"));
    // Deleted behind the chain's back: the cached key goes on being answered until it is
    // forgotten.
    ASSERT_TRUE(store->remove({SERVICE, ACCOUNT, FOLDER_A}));
    EXPECT_EQ(chain.get_api_key(ACCOUNT), key("made-up-key"));
    chain.forget_cached_api_key(ACCOUNT);
    EXPECT_EQ(chain.get_api_key(ACCOUNT), KeyResult(std::nullopt));
}

TEST(Keychain, LegacyKeyIsCopiedOnceAndLogged) {
    auto store = std::make_shared<MemorySecretStore>();
    store->keep_without_folder(LEGACY_SERVICE, ACCOUNT, "made-up-old-key");
    Keychain chain = run_on(store, FOLDER_A);
    LogCapture log;
    EXPECT_EQ(chain.get_api_key(ACCOUNT), key("made-up-old-key"));
    EXPECT_EQ(store->get({SERVICE, ACCOUNT, FOLDER_A}), key("made-up-old-key"));
    EXPECT_EQ(store->get({LEGACY_SERVICE, ACCOUNT}), key("made-up-old-key"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                               "[mudanza] «{}» copiado desde «Quorvalen Odoo» en el llavero", ACCOUNT)});

    // The second chain finds the copy in its own folder, so nothing is copied or logged again.
    EXPECT_EQ(run_on(store, FOLDER_A).get_api_key(ACCOUNT), key("made-up-old-key"));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Keychain, LegacyKeyThatCannotBeCopiedIsStillAnsweredAndKept) {
    auto store = std::make_shared<MemorySecretStore>();
    store->keep_without_folder(LEGACY_SERVICE, ACCOUNT, "made-up-old-key");
    // With writes refused the copy cannot be made. The key is answered all the same, and the log
    // stays empty because its line reports a copy that was made.
    store->fail_sets("read-only keyring");
    Keychain chain = run_on(store, FOLDER_A);
    LogCapture log;
    EXPECT_EQ(chain.get_api_key(ACCOUNT), key("made-up-old-key"));
    EXPECT_EQ(store->get({LEGACY_SERVICE, ACCOUNT}), key("made-up-old-key"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(Keychain, NoEntryAnywhereIsNoneAndSilent) {
    Keychain chain;
    chain.install(std::make_shared<MemorySecretStore>());
    LogCapture log;
    EXPECT_EQ(chain.get_api_key(ACCOUNT), KeyResult(std::nullopt));
    EXPECT_TRUE(log.lines().empty());
}

TEST(Keychain, StoreErrorsCarryTheStoreText) {
    auto store = std::make_shared<MemorySecretStore>();
    Keychain chain;
    chain.install(store);
    store->fail_gets("locked");
    EXPECT_EQ(chain.get_api_key(ACCOUNT).error().text(), "no se pudo leer del keychain: locked");
    store->fail_sets("denied");
    EXPECT_EQ(chain.save_api_key(ACCOUNT, "made-up-key").error().text(),
              "no se pudo guardar en el keychain: denied");
    store->fail_gets(std::nullopt);
    chain.forget_cached_api_key(ACCOUNT);
    EXPECT_EQ(chain.get_api_key(ACCOUNT), KeyResult(std::nullopt));  // the failed save cached nothing
}

TEST(Keychain, EachDataFolderReadsReplacesAndRemovesOnlyItsOwnKey) {
    // The same Odoo connected from two profiles, perhaps with two logins.
    auto store = std::make_shared<MemorySecretStore>();
    ASSERT_TRUE(run_on(store, FOLDER_A).save_api_key(ACCOUNT, "made-up-key-a"));
    ASSERT_TRUE(run_on(store, FOLDER_B).save_api_key(ACCOUNT, "made-up-key-b"));
    EXPECT_EQ(store->get({SERVICE, ACCOUNT, FOLDER_A}), key("made-up-key-a"));
    EXPECT_EQ(store->get({SERVICE, ACCOUNT, FOLDER_B}), key("made-up-key-b"));
    EXPECT_EQ(run_on(store, FOLDER_A).get_api_key(ACCOUNT), key("made-up-key-a"));
    EXPECT_EQ(run_on(store, FOLDER_B).get_api_key(ACCOUNT), key("made-up-key-b"));

    ASSERT_TRUE(run_on(store, FOLDER_B).delete_api_key(ACCOUNT));
    EXPECT_EQ(store->get({SERVICE, ACCOUNT, FOLDER_B}), KeyResult(std::nullopt));
    EXPECT_EQ(run_on(store, FOLDER_A).get_api_key(ACCOUNT), key("made-up-key-a"));
    // Nor does a folder read another's key when it has none of its own.
    EXPECT_EQ(run_on(store, FOLDER_B).get_api_key(ACCOUNT), KeyResult(std::nullopt));
}

TEST(Keychain, AKeyWithoutAFolderIsReadAndKeptAsTheReadersOwn) {
    auto store = std::make_shared<MemorySecretStore>();
    store->keep_without_folder(SERVICE, ACCOUNT, "made-up-old-key");
    LogCapture log;
    EXPECT_EQ(run_on(store, FOLDER_A).get_api_key(ACCOUNT), key("made-up-old-key"));
    EXPECT_EQ(store->get({SERVICE, ACCOUNT, FOLDER_A}), key("made-up-old-key"));
    // The entry without a folder stays: the same Odoo may be another profile's account too.
    auto entries = store->entries(SERVICE).value();
    // Sorted so that the comparison does not depend on the order the store lists them in; the
    // empty folder comes first.
    std::ranges::sort(entries, {}, [](const SecretEntry& e) { return e.folder; });
    EXPECT_EQ(entries, (std::vector<SecretEntry>{{std::string(ACCOUNT), ""},
                                                 {std::string(ACCOUNT), std::string(FOLDER_A)}}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{fmt::format(
                  "[credenciales] la clave de {} queda guardada también a nombre de esta carpeta de datos",
                  ACCOUNT)});
    // A key saved later is the folder's own and is the one read.
    ASSERT_TRUE(run_on(store, FOLDER_A).save_api_key(ACCOUNT, "made-up-new-key"));
    EXPECT_EQ(run_on(store, FOLDER_A).get_api_key(ACCOUNT), key("made-up-new-key"));
}

// Like the Secret Service's, the test store keeps no key without a folder: such a key could be
// taken for another profile's.
TEST(Keychain, AKeyIsNeverStoredWithoutAFolder) {
    auto store = std::make_shared<MemorySecretStore>();
    const auto refused = store->set({SERVICE, ACCOUNT}, "made-up-key");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "una clave sin carpeta de datos no se guarda");
    // No data folder is set, so the save reaches the store with an id it refuses, and the store's
    // text comes back behind the chain's own prefix.
    Keychain chain;
    chain.install(store);
    const auto saved = chain.save_api_key(ACCOUNT, "made-up-key");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(),
              "no se pudo guardar en el keychain: una clave sin carpeta de datos no se guarda");
    // An older key read without a folder stays where it is.
    store->keep_without_folder(SERVICE, ACCOUNT, "made-up-old-key");
    // Without a folder of its own the chain has nowhere to copy the key, so the entries stay as
    // they were.
    EXPECT_EQ(chain.get_api_key(ACCOUNT), key("made-up-old-key"));
    EXPECT_EQ(store->entries(SERVICE).value(), (std::vector<SecretEntry>{{std::string(ACCOUNT), ""}}));
}

TEST(Keychain, ALegacyKeyMovesToTheReadersFolder) {
    auto store = std::make_shared<MemorySecretStore>();
    store->keep_without_folder(LEGACY_SERVICE, ACCOUNT, "made-up-old-key");
    EXPECT_EQ(run_on(store, FOLDER_A).get_api_key(ACCOUNT), key("made-up-old-key"));
    EXPECT_EQ(store->get({SERVICE, ACCOUNT, FOLDER_A}), key("made-up-old-key"));
    // Without a folder, the older entry may be another profile's: it stays.
    EXPECT_EQ(store->get({LEGACY_SERVICE, ACCOUNT}), key("made-up-old-key"));
    // Possible because folder A's read left the older entry in place: folder B can still find it.
    EXPECT_EQ(run_on(store, FOLDER_B).get_api_key(ACCOUNT), key("made-up-old-key"));
}

TEST(Keychain, SecondInstallIsLoggedAndIgnored) {
    auto first = std::make_shared<MemorySecretStore>();
    LogCapture log;
    // These calls take no Keychain: they act on a store shared by the process, which stays
    // installed after the test. The first install is silent and the second leaves the first store
    // in place.
    instalar_llavero(first);
    instalar_llavero(std::make_shared<MemorySecretStore>());
    EXPECT_EQ(keychain_store().value(), first);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[credenciales] el llavero ya estaba instalado; se ignora el segundo"});
}

// A store whose reads of ACCOUNT wait until the test releases them, like a system permission
// dialog; other accounts answer at once.
class BlockingStore final : public SecretStore {
  public:
    Result<std::optional<std::string>> get(const SecretId& id) override {
        // Answered before the mutex is taken, so another account is not held up by a parked read.
        if (id.account != ACCOUNT) return std::optional<std::string>("made-up-other-key");
        std::unique_lock lock(mutex_);
        // The count goes up under the mutex, which is given up again in the wait below, so a test
        // that sees it knows the read is parked.
        ++reads_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        // Checked after waking, so the release decides whether the parked read returns a key or
        // throws.
        if (throw_) throw std::runtime_error("store crashed");
        return std::optional<std::string>("made-up-key");
    }
    Status<> set(const SecretId&, std::string_view) override { return {}; }
    Status<> remove(const SecretId&) override { return {}; }
    Result<std::vector<SecretEntry>> entries(std::string_view) override { return std::vector<SecretEntry>{}; }

    void release(bool throw_on_release = false) {
        std::lock_guard lock(mutex_);
        // Stays set, so reads that come after a release no longer wait.
        released_ = true;
        throw_ = throw_on_release;
        changed_.notify_all();
    }
    // Shares the condition variable with parked reads, which is why the signals use `notify_all`:
    // waking a single thread could wake the wrong one.
    void wait_for_reads(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reads_ >= n; });
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reads_ = 0;
    bool released_ = false;
    bool throw_ = false;
};

class FetchApiKey : public ::testing::Test {
  protected:
    void SetUp() override { chain.install(store); }
    // Releases before shutting down, so that no runtime thread is still parked in the store. This
    // also covers a test that ended early on a failure.
    void TearDown() override {
        store->release();
        runtime.shutdown();
    }

    std::shared_ptr<BlockingStore> store = std::make_shared<BlockingStore>();
    Keychain chain;
    // Declared last and so destroyed first, before the chain and the store its threads may be
    // using.
    Runtime runtime{2, 4};
};

// A call that times out gives up waiting, but the read it started goes on. A second call for the
// same account joins that read instead of starting another, and the key is cached when it finally
// arrives.
TEST_F(FetchApiKey, GivesUpAfterTheBoundWithoutPilingUpReadsAndTheLateKeyReachesTheCache) {
    const std::string timeout =
        "el keychain no respondió en 1s; probablemente haya un diálogo del sistema esperando permiso";
    KeyResult first, second;
    std::thread a([&] { first = chain.fetch_api_key(runtime, ACCOUNT, std::chrono::seconds(1)); });
    store->wait_for_reads(1);
    // Started once the first read is parked, so it is certain to find one under way.
    std::thread b([&] { second = chain.fetch_api_key(runtime, ACCOUNT, std::chrono::seconds(1)); });
    a.join();
    b.join();
    EXPECT_EQ(first.error().text(), timeout);
    EXPECT_EQ(second.error().text(), timeout);
    EXPECT_EQ(store->reads(), 1);

    store->release();
    // Answered by the read already under way or by what it left in the cache; the read count stays
    // at 1 either way.
    EXPECT_EQ(chain.fetch_api_key(runtime, ACCOUNT), key("made-up-key"));
    EXPECT_EQ(chain.get_api_key(ACCOUNT), key("made-up-key"));
    EXPECT_EQ(store->reads(), 1);
}

TEST_F(FetchApiKey, OtherAccountsAreNotHeldUpByABlockedOne) {
    KeyResult blocked;
    std::thread a([&] { blocked = chain.fetch_api_key(runtime, ACCOUNT, std::chrono::seconds(1)); });
    store->wait_for_reads(1);
    EXPECT_EQ(chain.fetch_api_key(runtime, "other-account"), key("made-up-other-key"));
    a.join();
    EXPECT_FALSE(blocked);
}

// An exception thrown by the store on the runtime's thread must come back as an error of the
// waiting call, with its text kept, rather than end the process.
TEST_F(FetchApiKey, ADeadReadIsReported) {
    KeyResult result;
    std::thread a([&] { result = chain.fetch_api_key(runtime, ACCOUNT); });
    store->wait_for_reads(1);
    store->release(/*throw_on_release=*/true);
    a.join();
    EXPECT_EQ(result.error().text(), "el hilo del keychain murió: store crashed");
}

}  // namespace
}  // namespace qv::credentials
