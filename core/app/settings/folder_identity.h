// The identity of a data folder: a random id kept in a file of the folder, made at the folder's
// first start. Each API key is stored with it (credentials.h), so that a data folder reads,
// replaces and removes only its own keys. Kept inside the folder, it follows the folder when it
// is moved or restored from a copy; folders created apart never share one.
//
// Start-up thread only: call it once, before anything reads or stores a key.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app/settings/credentials.h"
#include "core/common/result.h"

namespace qv {

inline constexpr std::string_view FOLDER_IDENTITY_FILE_NAME = "keyring-id";

// The identity kept in `dir`: 32 lower-case hexadecimal digits. A folder without the file, or
// whose file holds anything else, gets a new random identity, written there (mode 0600) before it
// is answered. Errors: "no se pudo leer {}: {}" (folder_identity_unreadable), "no se pudo guardar
// {}: {}" (folder_identity_unsaved), with the path and the system's cause.
Result<std::string> data_folder_identity(const std::filesystem::path& dir);

// Makes `keys` the keys of the data folder that holds `settings_file`. Without its identity (no
// data folder, or the file could not be read or written) `keys` reads only the keys without a
// folder and stores none, the start-up tidy removes none, and a "[credenciales]" line says why; a
// key then saved is refused with the identity's error.
void use_data_folder_keys(const Result<std::filesystem::path>& settings_file, credentials::Keychain& keys);

}  // namespace qv
