// The command dispatcher: the one entry for every call from the pages of the three windows.
//
// invoke_handler belongs to the thread that delivers calls (the GTK main thread). It reads the
// arguments there, then either answers at once (settings and shell state only) or moves the
// work off that thread. Work that reads only the cache or the settings (the cache lock may be
// held a while by a sync round) runs on its own pool, so it answers whatever Odoo is doing; work
// that waits for Odoo or the credential store runs on another pool, at most a few calls per
// connection at a time; the updater's commands, which may wait minutes for the update server,
// run apart from both. Every call is answered exactly once, also when the work throws.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/commands/gate.h"
#include "core/app/commands/kept.h"
#include "core/app/commands/under_way.h"
#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"
#include "platform/bridge.h"

namespace qv {

class Cache;
class ConfigState;
class SyncCoalescer;
struct ActionHost;
struct FollowContext;
struct InstanceContext;
struct RunningTimer;

namespace feed {
class RiverAhead;
}

namespace update {
struct UpdateContext;
}

namespace platform {
class Autostart;
class Events;
class UrlOpener;
}  // namespace platform

namespace commands {

enum class Runs { at_once, task };

struct CommandInfo {
    std::string_view name;
    Runs runs;
};

// The 62 commands, by name: each subsystem's slice (core/app/commands/call.h) together.
std::span<const CommandInfo> command_table();
// The command named exactly `name`; null when there is none. Allocates nothing once the table is
// built (at the first call of any of these).
const CommandInfo* find_command(std::string_view name);

// The shell's windows, for the window commands. Main thread only: the window commands answer at
// once on the thread that delivers calls.
class WindowHost {
  public:
    virtual ~WindowHost() = default;
    virtual void open_capture() = 0;
    virtual void close_capture() = 0;
    // `extra`: the logical pixels the page needs beyond the window's own height.
    virtual void resize_capture(double extra) = 0;
    virtual void open_planner() = 0;
    virtual void close_planner() = 0;
    virtual void open_settings() = 0;
    virtual Status<> set_panel_pinned(bool pinned) = 0;
    virtual Status<> remember_panel_position() = 0;
    virtual Status<> return_panel_to_icon() = 0;
};

// The Odoo-bound commands that run at once against one connection.
inline constexpr std::size_t ODOO_CALLS_PER_CONNECTION = 2;

// What the commands reach of the application. An empty member is a state that is not
// registered: the commands that need it answer the missing-state error.
struct LatestProbe {
    std::mutex mutex;
    std::optional<std::string> base_url;
    std::optional<int> series;  // of the server that answered there
};

struct CommandContext {
    std::function<Cache*()> cache;
    ConfigState* config = nullptr;
    std::function<InstanceContext*()> instances;
    std::function<SyncCoalescer*()> coalescer;
    const Clock* clock = nullptr;
    platform::Events* events = nullptr;
    platform::UrlOpener* opener = nullptr;
    platform::Autostart* autostart = nullptr;
    // The desktop's preferred languages, most preferred first.
    std::function<std::vector<std::string>()> system_languages;
    // Runs work that reads only the cache or the settings; the work answers its call itself.
    std::function<void(std::function<void()>)> spawn;
    // Runs work that waits for Odoo or the credential store; `spawn` when empty.
    std::function<void(std::function<void()>)> spawn_remote;
    // The Odoo-bound commands in flight per connection; the others wait their turn.
    std::shared_ptr<CallGate> odoo_gate = std::make_shared<CallGate>(ODOO_CALLS_PER_CONNECTION);
    // Runs the updater's commands, which may wait for the update server for minutes: never where
    // the cache's, the settings' or Odoo's work waits. `spawn_remote` when empty.
    std::function<void(std::function<void()>)> spawn_update;
    // One check and one install at a time: a silent update server holds two threads at most, and
    // an install never waits behind checks.
    std::shared_ptr<CallGate> update_gate = std::make_shared<CallGate>(1);
    // Posts the tray's redraw to the main thread.
    std::function<void()> post_tray_refresh;
    // What the write path, the capture and the timer reach of the application.
    std::function<const ActionHost*()> action_host;
    RunningTimer* timer = nullptr;
    // Redraws the tray's line; any thread.
    std::function<void()> refresh_tray_line;
    // The follow-up refresh; null before the sync loop starts.
    std::function<FollowContext*()> follow;
    // The shell's own state.
    std::function<Json()> timer_payload;
    std::function<std::string()> tray_preset;
    // Stores the preset, redraws the tray and answers its text.
    std::function<std::string(std::string_view preset)> apply_tray_preset;
    std::function<std::string()> tray_rendered_title;
    // The windows; null before the shell has them.
    std::function<WindowHost*()> windows;
    // The address the latest explorar_odoo answered: the onboarding opens its pages before it is
    // a connection, and no other address.
    std::shared_ptr<LatestProbe> latest_probe = std::make_shared<LatestProbe>();
    // What the functions above run on, when the context owns it; it ends with the context.
    std::shared_ptr<void> owned;
    // The updater's services; null when there are none.
    std::function<const update::UpdateContext*()> updates;
    // The held action and the capture's draft, kept beyond the pages' web process.
    std::shared_ptr<KeptWork> kept = std::make_shared<KeptWork>();
    // The actions on their way to Odoo, which the end of the program waits for; null: none kept.
    std::shared_ptr<UnderWay> under_way = std::make_shared<UnderWay>();
    // The panel's first river, built while its page loads (build_river_ahead); null: none.
    std::shared_ptr<feed::RiverAhead> river_ahead;
};

// Starts building the panel's first river through `spawn`, for its first rio_feed to take. Once
// the cache is open and before the panel's page loads; main thread, like invoke_handler.
void build_river_ahead(CommandContext& ctx);

// False, with `reply` untouched, when `command` is not one of the 61; otherwise the call is
// answered through `reply`, now or from a worker. `args` is an object, or null for none; anything
// else is refused with the argument error.
bool invoke_handler(CommandContext& ctx, const std::string& command, const Json& args,
                    platform::Reply& reply);

// Sends through run_action what a page still held, as the page would have once its hold ended:
// the page is gone (its web process ended) or the program is quitting. Each goes through the
// dispatcher's own handling, so that one that throws is answered as a failure. `answered` (may
// be empty) runs once per action sent, as its answer comes, on the thread that answers. Answers
// how many were sent. Main thread, like invoke_handler.
std::size_t send_held_actions(CommandContext& ctx, std::function<void()> answered = {});

// The end of the program, once its wait for the actions under way is over: every one that never
// began is kept for the next start without Odoo (one the offline queue holds waits there; any
// other is told at the next start) and never begins. Answers how many. Main thread.
std::size_t keep_unstarted_work(CommandContext& ctx);

// The pages' web process ended: what they held goes (send_held_actions), and an action a page
// sent before, whose answer no page will hear, is told to the next page when it fails, as a held
// one is. Main thread.
void pages_lost(CommandContext& ctx);

// The handler of a page's call once the program is ending (nothing may begin any more, and the
// same action must not go twice): an action (run_action, each of hold_action's, toggle_timer,
// undo_last, create_item) is kept as the end keeps work that never began, unless its op id went
// out already; any other command is refused (not_ready). Each is logged. Answers true: every
// call is answered. Main thread.
bool receive_while_ending(CommandContext& ctx, const std::string& command, const Json& args,
                          platform::Reply& reply);

// The bridge's handler over `ctx`, which must outlive it.
platform::CommandHandler command_handler(CommandContext& ctx);

}  // namespace commands
}  // namespace qv
