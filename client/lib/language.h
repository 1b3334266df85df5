// The language the native side speaks. Any thread.
#pragma once

#include <string>
#include <vector>

#include "core/app/settings/settings.h"

namespace qv::client {

class App;

enum class Language { es = 0, en = 1 };

// "system" takes the first preferred language whose base (before "-" or "_", lower case) is
// "es" or "en"; none gives English.
Language resolve_language(LanguagePreference preference, const std::vector<std::string>& system_languages);

bool language_is_english(App& app);

}  // namespace qv::client
