// In-memory SecretStore for tests and for runs without an OS store. Like the Secret Service's, it
// stores no entry without a data folder. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/secret_store.h"

namespace qv {

class MemorySecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>> get(const SecretId& id) override;
    Status<> set(const SecretId& id, std::string_view secret) override;
    Status<> remove(const SecretId& id) override;
    Result<std::vector<SecretEntry>> entries(std::string_view service) override;

    // An entry without a data folder, as an older version (or a hand) left it: set refuses them.
    void keep_without_folder(std::string_view service, std::string_view account, std::string_view secret);

    // Makes the next operations of one kind fail with `message` (none restores them).
    void fail_gets(std::optional<std::string> message);
    void fail_sets(std::optional<std::string> message);

    // How many get/set/remove calls reached the store.
    int calls() const;

  private:
    using Key = std::tuple<std::string, std::string, std::string>;  // service, account, folder

    mutable std::mutex mutex_;
    std::map<Key, std::string, std::less<>> entries_;
    std::optional<std::string> get_error_;
    std::optional<std::string> set_error_;
    int calls_ = 0;
};

}  // namespace qv
