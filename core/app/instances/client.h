// One way to open a client for a configured connection: its stored API key fetched, then the
// client built on it. The write path, the item options and chatter, quick capture and the sync
// and follow-up rounds all start here, each signing in its own way afterwards.
//
// Any thread; fetching the key may wait on the key store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/clock.h"
#include "core/common/result.h"
#include "core/odoo/transport.h"

namespace qv {

// The stored API key of an instance (none when nothing is stored), or the store's error.
using KeyFetcher = std::function<Result<std::optional<std::string>>(std::string_view instance)>;

// The message of a connection with no key stored.
inline constexpr std::string_view NO_KEY_STORED = "sin credencial para esa instancia";

// The client of the connection `instance` at `base_url`, with its stored key; it signs in on its
// first call. Errors: the key store's own (coded keyring_missing, keyring_timeout, else
// keyring_failed), no_credential when no key is stored, or the client's construction.
Result<std::unique_ptr<OdooClient>> open_client(std::string_view instance, std::string base_url,
                                                std::string db, std::string login,
                                                const KeyFetcher& fetch_key, const Clock& clock);

// Whether open_client failed for the key: none stored, or the key store failing.
bool key_failure(const Error& error);

}  // namespace qv
