// SecretStore on the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
//
// Entries use the generic schema with the attributes `service` and `account`, so that
//   secret-tool lookup service "Quorvalen for Odoo" account <instance id>
// finds a key. With no Secret Service on the session bus every call answers an error; nothing
// is ever written to a file instead. Thread-safe: libsecret's synchronous calls run their own
// main-loop iteration and may be made from any thread (they block, possibly for a dialog).
#pragma once

#include "platform/secret_store.h"

namespace qv {

class LibsecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    Status<> set(std::string_view service, std::string_view account, std::string_view secret) override;
    Status<> remove(std::string_view service, std::string_view account) override;
    Result<std::vector<std::string>> accounts(std::string_view service) override;
};

}  // namespace qv
