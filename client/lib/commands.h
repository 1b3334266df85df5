// The application's side of the command dispatcher: the shared state and shell services the
// commands reach, the timer and tray answers, and the link opener that runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/app/commands/dispatcher.h"
#include "core/common/runtime.h"

namespace qv::platform {
class Autostart;
}

namespace qv::client {

class App;
class SyncLoops;

// The running timer as its JSON payload {uid, title, elapsed_secs, needs_review}; never null.
// Any thread.
Json timer_payload(App& app);
// Stores the preset, posts the tray's redraw and answers the tray text of the new preset.
// Any thread.
std::string apply_tray_preset(App& app, std::string_view preset);
std::string tray_rendered_title(App& app);

// The dispatcher's context over the application. `runtime` runs the commands' work that waits for
// Odoo or the credential store; the cache and settings work runs on a pool the context owns. The
// runtime, the loops and `autostart` (may be null) must outlive the context's use.
commands::CommandContext command_context(App& app, SyncLoops& loops, Runtime& runtime,
                                         platform::Autostart* autostart);

}  // namespace qv::client
