/*
 * Looks an account's key up in the memory cache, then in this data folder's store entry, then in
 * the entry without a folder, then under the older service name, and copies what the last two
 * yield to this folder's entry. The Keychain methods are thin layers over one State held by
 * shared_ptr, which background reads hold as well. Its mutexes each guard a separate part: none is
 * taken while another is held, and none is held during a store call, which may wait on a system
 * dialog. The store and the folder's identity must be in place before the first read or save.
 */
#include "core/app/settings/credentials.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "core/common/log.h"
#include "core/common/runtime.h"

namespace qv::credentials {

namespace {
constexpr std::string_view MISSING_STORE =
    "llavero sin instalar: el shell tiene que llamar a `credentials::instalar_llavero` al arrancar";
}  // namespace

// Shared with the background reads, which may outlive a fetch that gave up on them.
struct Keychain::State {
    // Guards store, folder and folder_unknown. A std::mutex is not recursive, so code holding it
    // must not call installed() or data_folder(), which lock it again.
    mutable std::mutex store_mutex;
    std::shared_ptr<SecretStore> store;
    std::string folder;                   // the data folder's identity; empty until start-up gives it
    // At most one of this and a non-empty folder is set: use_data_folder and data_folder_unknown
    // change both under one lock.
    std::optional<Error> folder_unknown;  // why start-up could not give it

    std::mutex cache_mutex;
    // Keyed by account alone, without the folder, which is why the identity has to be set before
    // the first read. A missing key is not recorded, so the next read asks the store again.
    std::map<std::string, std::string, std::less<>> cache;

    std::mutex proposed_mutex;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> proposed;  // (account, login)

    // Reads running on the blocking pool, one per account at most.
    struct Pending {
        std::uint64_t id;
        std::shared_future<KeyResult> result;
    };
    std::mutex pending_mutex;
    std::map<std::string, Pending, std::less<>> pending;
    std::uint64_t next_pending_id = 0;

    // Hands out its own reference, so the caller can use the store after the lock is released and
    // the store lives until that call ends.
    std::shared_ptr<SecretStore> installed() const {
        std::lock_guard lock(store_mutex);
        return store;
    }

    std::string data_folder() const {
        std::lock_guard lock(store_mutex);
        return folder;
    }

    std::optional<std::string> cached(std::string_view account) {
        std::lock_guard lock(cache_mutex);
        auto it = cache.find(account);
        if (it == cache.end()) return std::nullopt;
        return it->second;
    }

    void remember(std::string_view account, std::string_view key) {
        std::lock_guard lock(cache_mutex);
        cache.insert_or_assign(std::string(account), std::string(key));
    }

    // The id keeps a late caller from erasing a newer read. If read 1 fails and one waiter drops
    // it, the next fetch starts read 2; a second waiter of read 1 then arrives with id 1, finds id
    // 2 and leaves it.
    void drop_pending(std::string_view account, std::uint64_t id) {
        std::lock_guard lock(pending_mutex);
        auto it = pending.find(account);
        if (it != pending.end() && it->second.id == id) pending.erase(it);
    }

    // A key stored under the older service name is copied to this folder. The older entry
    // stays: it has no folder, so it may be another profile's too.
    std::optional<std::string> read_migrating(std::string_view account) {
        auto s = installed();
        if (!s) return std::nullopt;
        // A store error here counts as no key, unlike in get(), where a failed read under the
        // current service name is reported.
        auto legacy = s->get({LEGACY_SERVICE, account});
        if (!legacy || !*legacy) return std::nullopt;
        // A failed copy is not an error: the key is still answered, and the older entry remains
        // for a later read to copy.
        if (s->set({SERVICE, account, data_folder()}, **legacy))
            logf("[mudanza] «{}» copiado desde «{}» en el llavero", account, LEGACY_SERVICE);
        return *legacy;
    }

    KeyResult get(std::string_view account) {
        // Comes before the store and folder checks, so a cached key is answered even when either
        // of them would refuse.
        if (auto key = cached(account)) return key;
        auto s = installed();
        if (!s) return fail(ErrorCode::keyring_missing, std::string(MISSING_STORE));
        {
            // A folder whose identity file is there but cannot be read has keys that cannot be told
            // from another profile's. (One that cannot be written has none of its own yet.)
            std::lock_guard lock(store_mutex);
            // Other reasons, such as an identity that could not be saved, pass through: folder is
            // then empty and the lookup below uses entries without a folder.
            if (folder_unknown && folder_unknown->code == ErrorCode::folder_identity_unreadable) {
                const std::string file = folder_unknown->params.value("file", std::string());
                return fail(ErrorCode::keys_folder_unknown,
                            fmt::format("las claves de esta carpeta de datos no se pueden leer: {}",
                                        folder_unknown->text()),
                            Json{{"file", file}, {"system", folder_unknown->params.value("system", Json())}});
            }
        }
        // Taken after the block above has released store_mutex, as data_folder() locks it too.
        const std::string own = data_folder();
        auto stored = s->get({SERVICE, account, own});
        if (!stored)
            return fail(ErrorCode::keyring_failed,
                        fmt::format("no se pudo leer del keychain: {}", stored.error().text()));
        // With an empty identity the first lookup was already the one without a folder, so a
        // second would only repeat it.
        if (!*stored && !own.empty()) {
            // A key an older version stored, without a folder: this folder keeps a copy of its
            // own. The older entry stays, as the same Odoo may be another profile's account too
            // and Odoo shows a key only once.
            stored = s->get({SERVICE, account});
            if (!stored)
                return fail(ErrorCode::keyring_failed,
                            fmt::format("no se pudo leer del keychain: {}", stored.error().text()));
            // The key is answered whether or not this copy succeeds; after a failure the entry
            // without a folder still serves later reads.
            if (*stored && s->set({SERVICE, account, own}, **stored))
                logf("[credenciales] la clave de {} queda guardada también a nombre de esta carpeta de datos",
                     account);
        }
        if (*stored) {
            remember(account, **stored);
            return *stored;
        }
        // The last place to look. Finding nothing here is a success with no key, not an error.
        auto moved = read_migrating(account);
        if (moved) remember(account, *moved);
        return moved;
    }
};

Keychain::Keychain() : state_(std::make_shared<State>()) {}

// The check and the assignment share one lock, so of two simultaneous callers exactly one gets
// true.
bool Keychain::install(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(state_->store_mutex);
    if (state_->store) return false;
    state_->store = std::move(store);
    return true;
}

void Keychain::use_data_folder(std::string identity) {
    std::lock_guard lock(state_->store_mutex);
    state_->folder = std::move(identity);
    state_->folder_unknown.reset();
}

void Keychain::data_folder_unknown(Error why) {
    std::lock_guard lock(state_->store_mutex);
    state_->folder.clear();
    state_->folder_unknown = std::move(why);
}

std::string Keychain::data_folder() const {
    return state_->data_folder();
}

std::optional<Error> Keychain::folder_unknown() const {
    std::lock_guard lock(state_->store_mutex);
    return state_->folder_unknown;
}

Result<std::shared_ptr<SecretStore>> Keychain::store() const {
    if (auto s = state_->installed()) return s;
    return fail(ErrorCode::keyring_missing, std::string(MISSING_STORE));
}

KeyResult Keychain::get_api_key(std::string_view account) {
    return state_->get(account);
}

// Joins the account's running read or starts one, then waits on its own copy of the shared future
// with no lock held, so a slow account does not hold up fetches of others.
KeyResult Keychain::fetch_api_key(Runtime& runtime, std::string_view account,
                                  std::chrono::milliseconds timeout) {
    if (auto key = state_->cached(account)) return key;

    State::Pending read;
    {
        // Held from the lookup until the new entry is in the map. A read that finishes at once has
        // to wait for it in drop_pending; otherwise it would find nothing to erase and its
        // finished entry would stay behind.
        std::lock_guard lock(state_->pending_mutex);
        auto it = state_->pending.find(account);
        if (it != state_->pending.end()) {
            read = it->second;
        } else {
            const std::uint64_t id = ++state_->next_pending_id;
            // The task owns a reference to State and a copy of the account, since it may still run
            // after this caller timed out and its string_view expired.
            auto future = runtime.spawn_blocking([state = state_, acc = std::string(account), id] {
                struct Done {
                    State& state;
                    const std::string& account;
                    std::uint64_t id;
                    // Runs on return and on exception alike, before the future becomes ready.
                    // Waiters of a failed read therefore find the entry gone, and their next fetch
                    // starts a new read.
                    ~Done() { state.drop_pending(account, id); }
                } done{*state, acc, id};
                return state->get(acc);
            });
            read = State::Pending{id, future.share()};
            state_->pending.emplace(std::string(account), read);
        }
    }

    // On a timeout the entry stays, so a retry joins the read still waiting on the dialog instead
    // of starting another. The text shows whole seconds: 1500 ms reads as 1s.
    if (read.result.wait_for(timeout) != std::future_status::ready) {
        return fail(ErrorCode::keyring_timeout,
                    fmt::format("el keychain no respondió en {}s; probablemente haya un diálogo del sistema "
                                "esperando permiso",
                                std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    // get() rethrows whatever ended the read, including the broken promise of a task destroyed
    // before it ran. Being a shared future, it serves several waiters.
    try {
        return read.result.get();
    } catch (const std::exception& e) {
        // A read that never ran (the pool stopped) leaves its entry behind.
        state_->drop_pending(account, read.id);
        return fail(ErrorCode::keyring_failed, fmt::format("el hilo del keychain murió: {}", e.what()));
    }
}

Status<> Keychain::save_api_key(std::string_view account, std::string_view key) {
    auto s = state_->installed();
    if (!s) return fail(ErrorCode::keyring_missing, std::string(MISSING_STORE));
    {
        // Stored without its folder, a key could be taken for another profile's.
        std::lock_guard lock(state_->store_mutex);
        if (state_->folder_unknown) return std::unexpected(*state_->folder_unknown);
    }
    // data_folder() locks store_mutex again, so the check above keeps its lock in a block of its
    // own.
    if (auto ok = s->set({SERVICE, account, state_->data_folder()}, key); !ok) {
        return fail(ErrorCode::keyring_failed,
                    fmt::format("no se pudo guardar en el keychain: {}", ok.error().text()));
    }
    // Only after the store took the key: a failed save leaves the earlier cached key in use.
    state_->remember(account, key);
    return {};
}

Status<> Keychain::delete_api_key(std::string_view account) {
    auto s = state_->installed();
    if (!s) return fail(ErrorCode::keyring_missing, std::string(MISSING_STORE));
    if (auto ok = s->remove({SERVICE, account, state_->data_folder()}); !ok) {
        return fail(ErrorCode::keyring_failed,
                    fmt::format("no se pudo borrar del keychain: {}", ok.error().text()));
    }
    return {};
}

namespace {

// The installed store and its entries under our service.
Result<std::pair<std::shared_ptr<SecretStore>, std::vector<SecretEntry>>> listed(
    const std::shared_ptr<SecretStore>& s) {
    if (!s) return fail(ErrorCode::keyring_missing, std::string(MISSING_STORE));
    auto entries = s->entries(SERVICE);
    if (!entries)
        return fail(ErrorCode::keyring_failed,
                    fmt::format("no se pudo listar el keychain: {}", entries.error().text()));
    // The store travels with its entries, so removals go to the same store that was listed.
    return std::pair{s, std::move(*entries)};
}

}  // namespace

// Looks under the current service name only; a key under LEGACY_SERVICE does not count.
Result<bool> Keychain::has_older_copy(std::string_view account) {
    auto found = listed(state_->installed());
    if (!found) return std::unexpected(found.error());
    return std::ranges::any_of(
        found->second, [&](const SecretEntry& e) { return e.account == account && e.folder.empty(); });
}

Result<std::vector<std::string>> Keychain::remove_stale_keys(const std::vector<std::string>& keep) {
    auto found = listed(state_->installed());
    if (!found) return std::unexpected(found.error());
    auto& [s, entries] = *found;
    const std::string own = state_->data_folder();
    std::vector<std::string> removed;
    // With own "aa", keep {x} and entries (x, aa), (y, aa), (y, none) and (z, bb), only (y, aa) is
    // removed.
    for (const auto& [account, folder] : entries) {
        // Another folder's, or one without a folder that may be another profile's.
        if (own.empty() || folder != own) continue;
        if (std::ranges::find(keep, account) != keep.end()) continue;
        // One failed removal does not stop the rest; that account keeps its cached key and is left
        // out of the answer.
        if (auto ok = s->remove({SERVICE, account, folder}); !ok) {
            logf("[credenciales] no se pudo borrar la clave sobrante de {}: {}", account, ok.error().text());
            continue;
        }
        forget_cached_api_key(account);
        removed.push_back(account);
    }
    return removed;
}

// Leaves the cache alone, and answers none both for a missing key and for a store error.
std::optional<std::string> Keychain::read_keychain_migrating(std::string_view account) {
    return state_->read_migrating(account);
}

// Changes memory only; from here on get_api_key answers this key without asking the store.
void Keychain::cache_api_key(std::string_view account, std::string_view key) {
    state_->remember(account, key);
}

void Keychain::forget_cached_api_key(std::string_view account) {
    std::lock_guard lock(state_->cache_mutex);
    if (auto it = state_->cache.find(account); it != state_->cache.end()) state_->cache.erase(it);
}

void Keychain::propose_api_key(std::string_view account, std::string_view login, std::string_view key) {
    std::lock_guard lock(state_->proposed_mutex);
    state_->proposed.insert_or_assign({std::string(account), std::string(login)}, std::string(key));
}

std::optional<std::string> Keychain::proposed_api_key(std::string_view account, std::string_view login) {
    std::lock_guard lock(state_->proposed_mutex);
    auto it = state_->proposed.find(std::pair{std::string(account), std::string(login)});
    if (it == state_->proposed.end()) return std::nullopt;
    return it->second;
}

// Matches the account half of the map key, so proposals under every login go.
void Keychain::drop_proposed_api_keys(std::string_view account) {
    std::lock_guard lock(state_->proposed_mutex);
    std::erase_if(state_->proposed, [&](const auto& entry) { return entry.first.first == account; });
}

// ---- the process-wide store ----

Keychain& keychain() {
    // Built on first use; the language makes that initialisation happen once even when threads
    // race to it.
    static Keychain instance;
    return instance;
}

void instalar_llavero(std::shared_ptr<SecretStore> store) {
    if (!keychain().install(std::move(store)))
        logf("[credenciales] el llavero ya estaba instalado; se ignora el segundo");
}

Result<std::shared_ptr<SecretStore>> keychain_store() {
    return keychain().store();
}
KeyResult get_api_key(std::string_view account) {
    return keychain().get_api_key(account);
}
KeyResult fetch_api_key(Runtime& runtime, std::string_view account, std::chrono::milliseconds timeout) {
    return keychain().fetch_api_key(runtime, account, timeout);
}
Status<> save_api_key(std::string_view account, std::string_view key) {
    return keychain().save_api_key(account, key);
}
Status<> delete_api_key(std::string_view account) {
    return keychain().delete_api_key(account);
}
std::optional<std::string> read_keychain_migrating(std::string_view account) {
    return keychain().read_keychain_migrating(account);
}
void cache_api_key(std::string_view account, std::string_view key) {
    keychain().cache_api_key(account, key);
}
void forget_cached_api_key(std::string_view account) {
    keychain().forget_cached_api_key(account);
}

}  // namespace qv::credentials
