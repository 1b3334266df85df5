// The check that a downloaded program starts, before an install puts it in place, so that the
// installed program is always one that starts.
//
// Blocking; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/common/result.h"

namespace qv::update {

// Whether `program` starts: run with --help (which ends at once, before the single-instance
// name is asked for), it ends with status 0 within `bound`. Otherwise why not.
Status<> program_starts(const std::filesystem::path& program, std::chrono::milliseconds bound);

// Whether the new program at `program` starts (within `bound`), asked before it replaces the
// running one. One that does not start runs `not_starting` with why and answers update_no_start:
// nothing is replaced, and this one keeps running.
Status<> check_new_program(const std::filesystem::path& program, std::chrono::milliseconds bound,
                           const std::function<void(const Error& why)>& not_starting);

}  // namespace qv::update
