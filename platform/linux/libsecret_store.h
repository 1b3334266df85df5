// SecretStore on the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
//
// Entries use the generic schema with the attributes `service`, `account` and `data_folder` (the
// identity of the data folder that stored the entry), so that
//   secret-tool lookup service "Quorvalen for Odoo" account <instance id>
// finds a key. Entries without `data_folder` (older versions, or made by hand) are read, listed
// and removed, but never written: the Secret Service replaces any entry whose attributes include
// the ones given, so writing one could replace another data folder's entry. With no Secret Service on the
// session bus every call answers an error; nothing is ever written to a file instead. Thread-safe:
// libsecret's synchronous calls run their own main-loop iteration and may be made from any thread (they
// block, possibly for a dialog).
#pragma once

#include "platform/secret_store.h"

namespace qv {

class LibsecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>> get(const SecretId& id) override;
    Status<> set(const SecretId& id, std::string_view secret) override;
    Status<> remove(const SecretId& id) override;
    Result<std::vector<SecretEntry>> entries(std::string_view service) override;
};

}  // namespace qv
