// The process's surroundings: data folder, environment variables, preferred languages.
// Any thread may call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.h"

namespace qv::platform {

class Environment {
  public:
    virtual ~Environment() = default;
    // The application's data folder (not created here), or why it cannot be told.
    virtual Result<std::filesystem::path> data_dir() const = 0;
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    // The user's preferred interface languages, most preferred first ("es-ES", "en", ...).
    virtual std::vector<std::string> preferred_languages() const = 0;
};

}  // namespace qv::platform
