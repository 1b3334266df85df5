/*
 * Opens a connection's client in two steps, key lookup then construction, and narrows a failed
 * lookup to the codes that key_failure recognises, so callers can tell the two stages apart.
 */
#include "core/app/instances/client.h"

namespace qv {

Result<std::unique_ptr<OdooClient>> open_client(std::string_view instance, std::string base_url,
                                                std::string db, std::string login,
                                                const KeyFetcher& fetch_key, const Clock& clock) {
    auto key = fetch_key(instance);
    if (!key) {
        // Whatever the store said, it is the keyring that failed, unless this folder could not
        // tell its keys.
        Error e = key.error();
        // Only the code is replaced; the message the store gave still reaches the caller.
        if (e.code != ErrorCode::keyring_missing && e.code != ErrorCode::keyring_timeout &&
            e.code != ErrorCode::keys_folder_unknown)
            e.code = ErrorCode::keyring_failed;
        return std::unexpected(std::move(e));
    }
    if (!*key) return fail(ErrorCode::no_credential, std::string(NO_KEY_STORED));
    return new_odoo_client(
        odoo_connection_settings(std::move(base_url), std::move(db), std::move(login), **key), clock);
}

// Must list each code the key lookup above can return, or that failure would pass for one of
// construction.
bool key_failure(const Error& error) {
    return error.code == ErrorCode::no_credential || error.code == ErrorCode::keyring_missing ||
           error.code == ErrorCode::keyring_failed || error.code == ErrorCode::keyring_timeout ||
           error.code == ErrorCode::keys_folder_unknown;
}

}  // namespace qv
