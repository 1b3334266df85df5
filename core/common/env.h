// Environment variables through one seam, so that logic never calls getenv itself and tests
// can set a variable without touching the process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The value of a variable, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment. Safe from any thread as long as nothing sets variables.
const EnvLookup& process_env();

}  // namespace qv
