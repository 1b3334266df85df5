// The language the native side speaks. Any thread.
#pragma once

#include "core/app/commands/language.h"

namespace qv::client {

class App;

using commands::Language;
using commands::resolve_language;

bool language_is_english(App& app);

}  // namespace qv::client
