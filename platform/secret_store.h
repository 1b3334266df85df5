// The OS credential store, reduced to what the API-key store needs: one secret per
// (service, account) pair.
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

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // The stored secret, none when there is no entry, or the store's error text.
    virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
    // Creates or replaces the entry.
    virtual Status<> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // Removes the entry; removing an absent entry is not an error.
    virtual Status<> remove(std::string_view service, std::string_view account) = 0;
    // The accounts that have an entry under `service`, read without unlocking any secret.
    virtual Result<std::vector<std::string>> accounts(std::string_view service) = 0;
};

}  // namespace qv
