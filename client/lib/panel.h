// The panel window's toggle and the page's panel events. Main thread.
#pragma once

#include <string_view>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv::client {

class App;

inline constexpr std::string_view PANEL = "panel";
inline constexpr std::string_view CAPTURE = "capture";
inline constexpr std::string_view PLANNER = "planner";

// Turns an existing window into an overlay: no frame, always on top, not in the task bar.
Status<> preparar_overlay(App& app, std::string_view label);

// Places the panel next to the tray icon. The placement rules arrive with the panel-placement
// work; until then the window manager places the panel.
void anchor_panel(App& app);

void toggle_panel(App& app);
void show_panel_at_saved_position(App& app);
bool panel_pinned_flag(App& app);
// Stores and saves the keep-visible flag, then redraws the tray so its check mark follows.
Status<> set_panel_pinned_state(App& app, bool pinned);
void show_planner(App& app);

void on_panel_close(App& app, const Json& payload);
void log_panel_key(const Json& payload);

// A second start of the program: toggles the panel, or the capture window with --capture.
void single_instance_callback(App& app, bool capture);

}  // namespace qv::client
