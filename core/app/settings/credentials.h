// The API-key store: each instance's Odoo API key in the OS credential store, with an
// in-memory cache in front of it. Keys never go to a file, the cache database or a log.
//
// Each key is stored with the identity of the data folder that stored it, so that another data
// folder (a second profile, a test run) neither reads, replaces nor removes it. A key stored by
// an older version has no folder, and nothing tells whose it is: it is read when this folder has
// none of its own for the account, then stored again as this folder's and its older entry
// removed. No tidy removes it otherwise.
//
// Thread-safe. get_api_key, save_api_key and delete_api_key block their caller for the length
// of a store call (the system may show a dialog); tasks on the run time's workers use
// fetch_api_key, which moves the read to the blocking pool and bounds the wait.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.h"
#include "platform/secret_store.h"

namespace qv {
class Runtime;
}  // namespace qv

namespace qv::credentials {

inline constexpr std::string_view SERVICE = "Quorvalen for Odoo";
// Where older builds kept keys; only read, to move keys from it.
inline constexpr std::string_view LEGACY_SERVICE = "Quorvalen Odoo";
inline constexpr std::chrono::milliseconds FETCH_TIMEOUT = std::chrono::seconds(30);

// A key, none when the store holds no entry, or an error text.
using KeyResult = Result<std::optional<std::string>>;

// One key store: the installed OS store and the cache. The process uses the one behind
// instalar_llavero() and the free functions below; tests make their own.
class Keychain {
  public:
    Keychain();

    // Installs the store; false (and nothing changes) when one is already installed.
    bool install(std::shared_ptr<SecretStore> store);
    // The data folder whose keys these are (its identity, see folder_identity.h). Set it at
    // start-up before any key is read or stored; until then keys are those without a folder.
    void use_data_folder(std::string identity);
    // The data folder's identity could not be had: keys saved are refused with `why`, and keys
    // read are answered keys_folder_unknown with its file.
    void data_folder_unknown(Error why);
    std::string data_folder() const;
    // Why the data folder's identity could not be had, if it could not.
    std::optional<Error> folder_unknown() const;
    // The installed store, or the missing-store text.
    Result<std::shared_ptr<SecretStore>> store() const;

    KeyResult get_api_key(std::string_view account);
    // get_api_key on the blocking pool, given up after `timeout` (the read goes on and still
    // fills the cache). Callers waiting for the same account share one read.
    KeyResult fetch_api_key(Runtime& runtime, std::string_view account,
                            std::chrono::milliseconds timeout = FETCH_TIMEOUT);
    Status<> save_api_key(std::string_view account, std::string_view key);
    // Removes this data folder's entry from the store; a missing entry counts as removed.
    Status<> delete_api_key(std::string_view account);
    // Removes this service's entries of this data folder whose account is none of `keep`, and
    // forgets their cached keys: what a kill between storing a key and saving its connection (or
    // between saving and deleting) leaves. Other data folders' entries stay, and so do those
    // without a folder: they may be another profile's that has not started since the upgrade.
    // Answers the accounts removed, or the store's error.
    Result<std::vector<std::string>> remove_stale_keys(const std::vector<std::string>& keep);
    // Whether the store holds a copy of `account`'s key that an older version stored without a
    // data folder. It is never removed here: a profile not started since the upgrade names nothing
    // yet and reads exactly that copy, and Odoo shows a key only once.
    Result<bool> has_older_copy(std::string_view account);
    std::optional<std::string> read_keychain_migrating(std::string_view account);

    void cache_api_key(std::string_view account, std::string_view key);
    void forget_cached_api_key(std::string_view account);

    // The key of a connection proposal that is not saved yet, held in memory only (one per
    // account and login) so that it cannot replace a saved connection's key before the user
    // saves. get_api_key and fetch_api_key never answer it.
    void propose_api_key(std::string_view account, std::string_view login, std::string_view key);
    std::optional<std::string> proposed_api_key(std::string_view account, std::string_view login);
    // Drops every proposal of the account.
    void drop_proposed_api_keys(std::string_view account);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process-wide key store.
Keychain& keychain();

// Installs the OS store once per process; a second call is logged and ignored.
void instalar_llavero(std::shared_ptr<SecretStore> store);

Result<std::shared_ptr<SecretStore>> keychain_store();
KeyResult get_api_key(std::string_view account);
KeyResult fetch_api_key(Runtime& runtime, std::string_view account,
                        std::chrono::milliseconds timeout = FETCH_TIMEOUT);
Status<> save_api_key(std::string_view account, std::string_view key);
Status<> delete_api_key(std::string_view account);
std::optional<std::string> read_keychain_migrating(std::string_view account);
void cache_api_key(std::string_view account, std::string_view key);
void forget_cached_api_key(std::string_view account);

}  // namespace qv::credentials
