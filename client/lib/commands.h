// The application's side of the command dispatcher: the shared state and shell services the
// commands reach, the timer and tray answers, and the link opener that runs on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/app/commands/dispatcher.h"
#include "core/common/runtime.h"

namespace qv::platform {
class Autostart;
class CommandBridge;
}  // namespace qv::platform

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

// Waited for at most as the program quits: an action unanswered by then is kept for the next
// start (the offline queue sends it once, or it is told there).
inline constexpr std::chrono::seconds HELD_QUIT_WAIT{10};

// Sends what the pages still hold (a done in its 5 s undo window) as the program quits, and waits
// for every action on its way to Odoo (running, or accepted and waiting for its turn), at most
// `bound`; `turn` runs the main thread's pending work meanwhile (work under way may need that
// thread) and answers false when there was none. From its start no page hears an answer: what
// fails is told at the next start. Main thread, once the event loop has ended and the pages can
// send nothing more.
void send_held_before_quit(App& app, commands::CommandContext& ctx, const std::function<bool()>& turn,
                           std::chrono::milliseconds bound = HELD_QUIT_WAIT);

// The main thread's loop, as the end of the program turns it.
struct MainLoopTurns {
    std::function<bool()> once;     // one turn without waiting; false when there was nothing to run
    std::function<void()> waiting;  // one turn, waiting for work
    std::function<void()> wake;     // ends a waiting turn; any thread
};

// The program's end once its event loop has ended (Quit, SIGTERM, SIGINT), in order: the pages
// can send nothing more; what they held goes through the offline queue, and every action on its
// way is waited for at most `bound`; what never began is kept (keep_unstarted_work); every call to
// Odoo still under way is then cut, so that nothing after waits for an answer, and each action cut
// short keeps itself (the offline queue, to be confirmed before it is sent again) or is told at the
// next start; `stop_commands` (which joins the commands' pools) runs on a thread of its own while
// the main loop keeps turning, as work under way may need it; then the loops stop. Main thread.
void end_program(App& app, commands::CommandContext& ctx, platform::CommandBridge& bridge, SyncLoops& loops,
                 const MainLoopTurns& turns, const std::function<void()>& stop_commands,
                 std::chrono::milliseconds bound = HELD_QUIT_WAIT);

// The dispatcher's context over the application. `runtime` runs the commands' work that waits for
// Odoo or the credential store; the cache and settings work runs on a pool the context owns. The
// runtime, the loops and `autostart` (may be null) must outlive the context's use.
commands::CommandContext command_context(App& app, SyncLoops& loops, Runtime& runtime,
                                         platform::Autostart* autostart);

}  // namespace qv::client
