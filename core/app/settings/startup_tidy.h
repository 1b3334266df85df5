// What an interrupted change of the connections leaves behind, removed at start-up: the settings
// file's temporary copies and this data folder's API keys whose account is no connection.
//
// Call it once, on the start-up thread, after the settings are loaded and `keys` has its data
// folder (use_data_folder_keys), and before any command can add or remove a connection: a key
// stored for a connection not yet saved would look stale. Blocks for the key store's calls.
#pragma once

#include <filesystem>

#include "core/app/settings/credentials.h"
#include "core/app/settings/settings.h"
#include "core/common/result.h"

namespace qv {

// Keys are judged only by a settings file that exists and was read: with none, or one that could
// not be read at all, every key stays. Then the keys of this data folder, and those an older
// version stored without a folder, go when no account is named by the file (a record it could not
// read included) or by a copy kept beside it; other data folders' keys stay. A copy, or a record,
// whose accounts cannot be told keeps every key.
void tidy_interrupted_changes(const Result<std::filesystem::path>& settings_file,
                              const StoredSettings& loaded, credentials::Keychain& keys);

}  // namespace qv
