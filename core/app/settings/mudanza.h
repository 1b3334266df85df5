// The data-folder move: what an earlier build kept in the previous identifier's folder moves into
// the current data folder before the settings and the cache are opened. Main thread, at start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "core/common/result.h"

namespace qv {

// Creates `dir` and its missing parents; `dir` itself ends up readable by its owner only (0700).
Status<> create_data_folder(const std::filesystem::path& dir);

// Renames `from` to `to`, replacing a file at `to`; answers the system's error.
using RenameFn =
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code fs_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves every entry of the sibling folder `previous_id` into `data_dir`, keeping what `data_dir`
// already holds, then removes the previous folder when it is empty. Never fails: problems are
// logged with "[mudanza]" or skipped.
void mudanza(const Result<std::filesystem::path>& data_dir, std::string_view previous_id,
             const RenameFn& rename = fs_rename);

}  // namespace qv
