// File writing that never leaves a half-written file behind. Safe from any thread; two calls
// for the same path must be serialised by the caller if the last writer has to win.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.h"

namespace qv {

// What a full disk (or an exhausted quota) reads as, wherever a write meets it.
inline constexpr std::string_view DISK_FULL_TEXT =
    "el disco está lleno: libera espacio en la carpeta de datos para que se guarden los cambios";

// Writes `contents` to a new temporary file (mode 0600) in the folder of `path`, flushes it to
// disk and renames it over `path`, so that a reader, or a crash at any moment, sees either the
// old file whole or the new one whole. The error is the system's text, or DISK_FULL_TEXT. `before_rename`
// runs once the temporary file is complete (tests use it to stop there).
Status<> write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                               const std::function<void()>& before_rename = {});

// The whole content of `path`; none when the file does not exist; otherwise the system's error
// text.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

}  // namespace qv
