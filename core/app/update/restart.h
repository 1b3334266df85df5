// The restart into a program an install put in place: only once the new program has shown that it
// starts, so that a broken one never leaves the user with none.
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

// Checks that `program` starts (within `bound`), then runs `end_this_one`. A program that does not
// start runs `not_starting` with why, and answers update_no_start: this one keeps running.
Status<> restart_into(const std::filesystem::path& program, std::chrono::milliseconds bound,
                      const std::function<void(const Error& why)>& not_starting,
                      const std::function<void()>& end_this_one);

}  // namespace qv::update
