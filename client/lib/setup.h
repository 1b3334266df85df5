// The setup sequence: runs once on the main thread inside the event loop, after the windows exist.
#pragma once

#include "core/common/result.h"

namespace qv::client {

class App;

inline constexpr const char* AUTO_PANEL_VARIABLE = "QUORVALEN_AUTO_PANEL";

// Moves the previous identifier's data folder into place. Never fails.
void mudanza(App& app);

// Fails only without a data folder, when the cache cannot be opened, or when the tray cannot be
// built; the caller ends the process with the error's text.
Status<> setup(App& app);

// Opens the panel 1.2 s from now, from a helper thread.
void spawn_auto_panel(App& app);

}  // namespace qv::client
