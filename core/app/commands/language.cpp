/*
 * Works out the language to use from the stored preference and the system's language list, and
 * reports or changes that preference. A fixed preference wins over the list. Both language_state
 * and set_language get their answer from resolve_language, so they agree for the same inputs.
 */
#include "core/app/commands/language.h"

#include <algorithm>

namespace qv::commands {

std::string_view language_name(Language language) {
    return language == Language::en ? "en" : "es";
}

std::string language_base(std::string_view tag) {
    // With no separator the search gives npos and the whole tag is kept.
    std::string base(tag.substr(0, tag.find_first_of("-_.@")));
    // Only A to Z are changed, so the result does not depend on the process locale.
    std::ranges::transform(base, base.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return base;
}

Language resolve_language(LanguagePreference preference, const std::vector<std::string>& system_languages) {
    if (preference == LanguagePreference::es) return Language::es;
    if (preference == LanguagePreference::en) return Language::en;
    // Order decides: "fr-FR", "es-MX", "en-US" gives Spanish, since French is passed over.
    for (const auto& tag : system_languages) {
        const std::string base = language_base(tag);
        if (base == "es") return Language::es;
        if (base == "en") return Language::en;
    }
    return Language::en;
}

LanguagePreference stored_language(ConfigState& config) {
    return config.lock()->language;
}

Json language_state(ConfigState& config, const std::vector<std::string>& system_languages) {
    const LanguagePreference preference = stored_language(config);
    // Looks at the system's list alone: with preference `en` and only "fr" listed, the language
    // resolves to English and this is false.
    const bool supported = std::ranges::any_of(system_languages, [](const std::string& tag) {
        const std::string base = language_base(tag);
        return base == "es" || base == "en";
    });
    Json out = Json::object();
    out["preference"] = language_preference_name(preference);
    out["resolved"] = language_name(resolve_language(preference, system_languages));
    out["system_supported"] = supported;
    out["available"] = Json::array({"es", "en"});
    return out;
}

Result<Language> set_language(ConfigState& config, LanguagePreference preference,
                              const std::vector<std::string>& system_languages) {
    if (auto saved = set_and_save(config, &StoredSettings::language, preference); !saved)
        return std::unexpected(saved.error());
    return resolve_language(preference, system_languages);
}

}  // namespace qv::commands
