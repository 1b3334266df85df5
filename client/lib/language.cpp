#include "client/lib/language.h"

#include <algorithm>
#include <cctype>

#include "client/lib/app.h"

namespace qv::client {

Language resolve_language(LanguagePreference preference, const std::vector<std::string>& system_languages) {
    if (preference == LanguagePreference::es) return Language::es;
    if (preference == LanguagePreference::en) return Language::en;
    for (const auto& tag : system_languages) {
        std::string base = tag.substr(0, tag.find_first_of("-_"));
        std::ranges::transform(base, base.begin(), [](unsigned char c) { return std::tolower(c); });
        if (base == "es") return Language::es;
        if (base == "en") return Language::en;
    }
    return Language::en;
}

bool language_is_english(App& app) {
    const LanguagePreference preference = app.config.lock()->language;
    return resolve_language(preference, app.sv.env.preferred_languages()) == Language::en;
}

}  // namespace qv::client
