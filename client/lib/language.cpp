/*
 * Picks English or Spanish for the texts the native side shows. Once the program runs, the
 * preference comes from the shared configuration; at start it is read straight from the settings
 * file. Both ways end in resolve_language with the system's preferred languages, and a result
 * other than English gives the Spanish text where the two differ.
 */
#include "client/lib/language.h"

#include "client/lib/app.h"
#include "client/lib/panel.h"
#include "core/app/settings/settings.h"
#include "core/common/files.h"

namespace qv::client {

bool language_is_english(App& app) {
    const LanguagePreference preference = commands::stored_language(app.config);
    return resolve_language(preference, app.sv.env.preferred_languages()) == Language::en;
}

bool start_language_is_english(const platform::Environment& env) {
    LanguagePreference preference = LanguagePreference::system;
    // `text` alone tests for a failed read, `*text` for a read that gave no text; either one, like
    // a missing path or settings that do not parse, leaves the system preference standing.
    if (auto path = config_path(env.data_dir()))
        if (auto text = read_whole_file(*path); text && *text)
            if (auto settings = parse_settings(**text)) preference = settings->language;
    return resolve_language(preference, env.preferred_languages()) == Language::en;
}

std::string_view capture_option_text(bool english) {
    return english ? "Open or close the quick capture (opens it too when the program starts)"
                   : "Abre o cierra la captura rápida (también la abre al arrancar el programa)";
}

std::string_view window_title(std::string_view label, bool english) {
    if (label == CAPTURE) return english ? "Quick capture" : "Captura rápida";
    if (label == PLANNER) return english ? "Quorvalen for Odoo — Plan" : "Quorvalen for Odoo — Planificar";
    return "Quorvalen for Odoo";
}

void apply_window_titles(App& app) {
    const bool english = language_is_english(app);
    for (std::string_view label : {PANEL, CAPTURE, PLANNER})
        if (platform::Window* window = app.sv.windows.find(label))
            (void)window->set_title(window_title(label, english));
}

}  // namespace qv::client
