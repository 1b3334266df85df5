/*
 * Looks variables up with getenv and copies the value out; one set to nothing gives an empty
 * string, not none.
 */
#include "core/common/env.h"

#include <cstdlib>

namespace qv {

const EnvLookup& process_env() {
    static const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    return lookup;
}

}  // namespace qv
