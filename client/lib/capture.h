// The capture window with its global shortcut, and the planner window. Main thread.
#pragma once

#include <array>

#include "platform/shortcuts.h"
#include "platform/windows.h"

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

// One stroke of the shortcut (the shortcut service drops key repeats).
void on_capture_shortcut(App& app);
// Hides the capture window when visible; otherwise centres it under the pointer and shows it.
void show_capture(App& app);
void close_capture(App& app);
// The page asks for `extra` logical pixels below the capture's own height.
void resize_capture(App& app, double extra);
// Centres `window` in the work area of the monitor under the pointer.
void center_capture(App& app, platform::Window& window);

// Shows the planner at its remembered size and place.
void show_planner(App& app);
// Remembers the planner's geometry, writes it, and hides the planner.
void hide_planner(App& app);
// Takes the planner's geometry into the settings in memory.
void note_planner_geometry(App& app, platform::Window& planner);
// Notes the geometry and writes the settings file.
void save_planner_geometry(App& app, platform::Window& planner);
void on_planner_event(App& app, platform::WindowEvent event);

// Shows the panel (if hidden) and asks its page for the settings section.
void open_settings(App& app);

}  // namespace qv::client
