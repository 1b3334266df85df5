// The command dispatcher: the one entry for every call from the pages of the three windows.
//
// invoke_handler belongs to the thread that delivers calls (the GTK main thread). It reads the
// arguments there, then either answers at once (settings and shell state only) or moves the
// work off that thread: commands that wait for Odoo, the credential store or the cache lock (a
// sync round may hold it for a while) run on the worker pool and answer from there. Every call
// is answered exactly once, also when the work throws.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    // False for the commands whose work is not built yet: they answer "not available yet".
    bool available;
};

// The 58 commands.
std::span<const CommandInfo> command_table();
// The command named exactly `name`; null when there is none. Allocates nothing.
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

// What the commands reach of the application. An empty member is a state that is not
// registered: the commands that need it answer the missing-state error.
struct LatestProbe {
    std::mutex mutex;
    std::optional<std::string> base_url;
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
    // Runs work on the worker pool; the work answers its call itself.
    std::function<void(std::function<void()>)> spawn;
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
};

// False, with `reply` untouched, when `command` is not one of the 58; otherwise the call is
// answered through `reply`, now or from a worker.
bool invoke_handler(CommandContext& ctx, const std::string& command, const Json& args,
                    platform::Reply& reply);

// The bridge's handler over `ctx`, which must outlive it.
platform::CommandHandler command_handler(CommandContext& ctx);

}  // namespace commands
}  // namespace qv
