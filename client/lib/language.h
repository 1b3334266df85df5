// The language the native side speaks. Any thread.
#pragma once

#include <string_view>

#include "core/app/commands/language.h"
#include "platform/environment.h"

namespace qv::client {

class App;

using commands::Language;
using commands::resolve_language;

bool language_is_english(App& app);

// The language of a start, before the settings are loaded: the settings file's choice, else the
// system's (an unreadable file counts as no choice). Any thread.
bool start_language_is_english(const platform::Environment& env);
// What --capture does, as --help says it.
std::string_view capture_option_text(bool english);

// The title of the window `label` in that language. Pure.
std::string_view window_title(std::string_view label, bool english);
// Gives the windows their titles in the language in use. Main thread.
void apply_window_titles(App& app);

}  // namespace qv::client
