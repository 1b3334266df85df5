// The language the native side speaks, and the front end's two language commands. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app/settings/settings.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv::commands {

enum class Language { es = 0, en = 1 };

std::string_view language_name(Language language);

// The base of a language tag or a locale name: lower case, cut at the first "-", "_", "." or
// "@" ("es_ES.UTF-8" and "es-ES" give "es", "en_US@euro" gives "en", "C.UTF-8" gives "c").
std::string language_base(std::string_view tag);

// "system" takes the first of the system's languages whose base is "es" or "en"; none gives
// English.
Language resolve_language(LanguagePreference preference, const std::vector<std::string>& system_languages);

// The preference, or system when the settings cannot be read.
LanguagePreference stored_language(ConfigState& config);

// {preference, resolved, system_supported, available}.
Json language_state(ConfigState& config, const std::vector<std::string>& system_languages);

// Stores and saves the preference; answers the resolved language. On a save error the new
// preference stays in memory and the error is answered.
Result<Language> set_language(ConfigState& config, LanguagePreference preference,
                              const std::vector<std::string>& system_languages);

}  // namespace qv::commands
