#include "platform/memory_secret_store.h"

namespace qv {

namespace {
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}
}  // namespace

Result<std::optional<std::string>> MemorySecretStore::get(std::string_view service,
                                                          std::string_view account) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (get_error_) return fail(*get_error_);
    auto it = entries_.find(key_of(service, account));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

Status<> MemorySecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (set_error_) return fail(*set_error_);
    entries_[key_of(service, account)] = std::string(secret);
    return {};
}

Status<> MemorySecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    ++calls_;
    entries_.erase(key_of(service, account));
    return {};
}

Result<std::vector<std::string>> MemorySecretStore::accounts(std::string_view service) {
    std::lock_guard lock(mutex_);
    ++calls_;
    std::vector<std::string> out;
    for (const auto& [key, secret] : entries_)
        if (key.first == service) out.push_back(key.second);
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
