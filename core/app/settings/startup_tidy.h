// What an interrupted change of the connections leaves behind, removed at start-up: the settings
// file's temporary copies and the API keys of this service whose account is no connection.
//
// Call it once, on the start-up thread, after the settings are loaded and before any command can
// add or remove a connection: a key stored for a connection not yet saved would look stale.
// Blocks for the key store's calls.
#pragma once

#include <filesystem>

#include "core/app/settings/credentials.h"
#include "core/app/settings/settings.h"
#include "core/common/result.h"

namespace qv {

void tidy_interrupted_changes(const Result<std::filesystem::path>& settings_file,
                              const StoredSettings& loaded, credentials::Keychain& keys);

}  // namespace qv
