/*
 * Keeps secrets in a map keyed by service, account and folder, under one mutex that each public
 * method holds for its whole body. The four store operations count themselves before anything
 * else, so a get or set that fails on an injected message is counted too.
 */
#include "platform/memory_secret_store.h"

namespace qv {

namespace {
std::tuple<std::string, std::string, std::string> key_of(const SecretId& id) {
    return {std::string(id.service), std::string(id.account), std::string(id.folder)};
}
}  // namespace

Result<std::optional<std::string>> MemorySecretStore::get(const SecretId& id) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (get_error_) return fail(*get_error_);
    auto it = entries_.find(key_of(id));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

Status<> MemorySecretStore::set(const SecretId& id, std::string_view secret) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (set_error_) return fail(*set_error_);
    if (id.folder.empty()) return fail("una clave sin carpeta de datos no se guarda");
    entries_[key_of(id)] = std::string(secret);
    return {};
}

void MemorySecretStore::keep_without_folder(std::string_view service, std::string_view account,
                                            std::string_view secret) {
    std::lock_guard lock(mutex_);
    // Writes straight to the map, past the injected error and the folder check, and leaves the
    // call count alone.
    entries_[{std::string(service), std::string(account), std::string()}] = std::string(secret);
}

Status<> MemorySecretStore::remove(const SecretId& id) {
    std::lock_guard lock(mutex_);
    ++calls_;
    // Erasing an absent key does nothing, so removal succeeds either way.
    entries_.erase(key_of(id));
    return {};
}

Result<std::vector<SecretEntry>> MemorySecretStore::entries(std::string_view service) {
    std::lock_guard lock(mutex_);
    ++calls_;
    std::vector<SecretEntry> out;
    // The map orders its keys by service, account and folder, so the answer comes sorted by
    // account, then folder.
    for (const auto& [key, secret] : entries_)
        if (std::get<0>(key) == service) out.push_back({std::get<1>(key), std::get<2>(key)});
    return out;
}

void MemorySecretStore::fail_gets(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    get_error_ = std::move(message);
}

void MemorySecretStore::fail_sets(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    set_error_ = std::move(message);
}

int MemorySecretStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace qv
