// The capture window and its global shortcut. Main thread.
#pragma once

#include <array>

#include "platform/shortcuts.h"

namespace qv::client {

class App;

// Tried in this order. Ctrl+Shift+C is copy in every terminal, so on Linux it comes last.
inline const std::array<platform::Shortcut, 3> CAPTURE_SHORTCUTS = {{
    {platform::kCtrl | platform::kShift, "Space", "Ctrl+Mayús+Espacio"},
    {platform::kShift | platform::kAlt, "C", "Mayús+Alt+C"},
    {platform::kCtrl | platform::kShift, "C", "Ctrl+Mayús+C"},
}};

// Registers the first free candidate with on_capture_shortcut, logging each attempt.
void register_capture_shortcut(App& app);

void on_capture_shortcut(App& app);
// Hides the capture window when visible; otherwise centres it under the pointer and shows it.
void show_capture(App& app);

}  // namespace qv::client
