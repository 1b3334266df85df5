// The OS credential store, reduced to what the API-key store needs: one secret per entry, an
// entry named by its service, its account and the data folder that stored it.
//
// Implementations must be safe to call from any thread. Calls may block for long (the system
// can show an unlock dialog), so asynchronous code reaches them through the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.h"

namespace qv {

// Names one entry. `folder` is the identity of the data folder that stored it; an empty folder
// names the entry that has none (stored by an older version, or by hand), never one that has.
// Two data folders can so keep a secret each for the same service and account.
struct SecretId {
    std::string_view service;
    std::string_view account;
    std::string_view folder = {};
};

// An entry as listed: its account and its folder (empty when it has none).
struct SecretEntry {
    std::string account;
    std::string folder;

    friend bool operator==(const SecretEntry&, const SecretEntry&) = default;
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // The stored secret, none when there is no such entry, or the store's error text.
    virtual Result<std::optional<std::string>> get(const SecretId& id) = 0;
    // Creates or replaces that entry, and no other.
    virtual Status<> set(const SecretId& id, std::string_view secret) = 0;
    // Removes that entry, and no other; removing an absent entry is not an error.
    virtual Status<> remove(const SecretId& id) = 0;
    // The entries under `service`, read without unlocking any secret.
    virtual Result<std::vector<SecretEntry>> entries(std::string_view service) = 0;
};

}  // namespace qv
