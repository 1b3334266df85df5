// The panel window: its toggle, placement, saved position and keep-visible flag, and the events
// of the windows and of the panel's page. Main thread.
#pragma once

#include <string_view>

#include "core/common/json.h"
#include "core/common/result.h"
#include "platform/windows.h"

namespace qv::client {

class App;

inline constexpr std::string_view PANEL = "panel";
inline constexpr std::string_view CAPTURE = "capture";
inline constexpr std::string_view PLANNER = "planner";

// Turns an existing window into an overlay: no frame, always on top, not in the task bar.
Status<> preparar_overlay(App& app, std::string_view label);

// Places the panel on the side of its monitor's work area where the desktop's bar is (the tray
// icon's own rectangle is never known here).
void anchor_panel(App& app);

// With a tray host the panel is an overlay beside the icon; without one it is an ordinary window
// (framed, in the task bar, not on top, kept on focus loss, its close quits) and it is shown, as
// nothing else would reach it. Applies only a change, unless `force`.
void set_tray_host(App& app, bool present, bool force = false);

void toggle_panel(App& app);
// Shows the panel when hidden (through toggle_panel) and gives it the focus; never hides it.
void show_panel(App& app);
// Shows the panel where the user left it, or beside the bar when that place is off every screen.
void show_panel_at_saved_position(App& app);
bool panel_pinned_flag(App& app);
// Stores the keep-visible flag; pinning also shows the panel. The tray redraws its check mark.
Status<> set_panel_pinned_state(App& app, bool pinned);
// The panel's position in logical pixels, stored; a missing panel stores nothing.
Status<> recordar_posicion_panel(App& app);
// Forgets the stored position and places the panel beside the bar, without showing it.
Status<> devolver_panel_al_icono(App& app);

// What the window manager reports for "panel" and "planner" (and "capture", whose close request
// only hides it).
void on_window_event(App& app, std::string_view label, platform::WindowEvent event);

void on_panel_close(App& app, const Json& payload);
// The primary button went down on the panel's header: the window follows the pointer.
void on_panel_drag(App& app, const Json& payload);
void log_panel_key(const Json& payload);
// A page tells an outcome whose surface went away while its request was on its way
// ("action:lost", {"id", "text"} in the user's language): the panel shows it in its action line;
// when the panel is not on screen, the desktop shows it too. Main thread.
void on_action_lost(App& app, const Json& payload);

// A second start of the program: toggles the panel (without a tray: shows and focuses it), or
// the capture window with --capture.
void single_instance_callback(App& app, bool capture);

}  // namespace qv::client
