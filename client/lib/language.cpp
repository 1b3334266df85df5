#include "client/lib/language.h"

#include "client/lib/app.h"

namespace qv::client {

bool language_is_english(App& app) {
    const LanguagePreference preference = commands::stored_language(app.config);
    return resolve_language(preference, app.sv.env.preferred_languages()) == Language::en;
}

}  // namespace qv::client
