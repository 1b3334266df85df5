// The application handle: the platform services and the shared state, alive for the whole run.
//
// The shared state is locked member by member; see each type for its threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/lib/opener.h"
#include "client/lib/tray.h"
#include "core/app/cache/cache.h"
#include "core/app/capture/timer.h"
#include "core/app/commands/kept.h"
#include "core/app/settings/settings.h"
#include "core/app/sync/notified.h"
#include "core/common/clock.h"
#include "platform/environment.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace qv::client {

struct Services {
    platform::AppShell& shell;
    platform::Windows& windows;
    platform::Events& events;
    platform::Tray& tray;
    platform::Shortcuts& shortcuts;
    platform::Notifier& notifier;
    platform::UrlOpener& opener;
    platform::Environment& env;
};

// The timesheet timer the user runs from the panel; empty at every start.
using qv::RunningTimer;

class App;

// The two loops that run for the life of the process, started by setup. The sync loop and the
// updater plug in here; NoBackgroundLoops starts nothing until they exist.
class BackgroundLoops {
  public:
    virtual ~BackgroundLoops() = default;
    virtual void start_sync_loop(App& app) = 0;
    virtual void start_update_loop(App& app) = 0;
    // Asks for a sync pass on the user's behalf (it sends the whole offline queue) and returns at
    // once; nothing before the sync loop runs. Any thread.
    virtual void request_sync() {}
};

class NoBackgroundLoops final : public BackgroundLoops {
  public:
    void start_sync_loop(App&) override {}
    void start_update_loop(App&) override {}
};

class App {
  public:
    App(Services services, const Clock& clock, BackgroundLoops& loops)
        : sv(services),
          clock(clock),
          loops(loops),
          config([this] { return sv.env.data_dir(); }, clock),
          link_opener(sv.shell, sv.opener) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Joins the short-lived start-up threads (each ends after one sleep and one post).
    ~App();

    // Starts a short-lived helper thread; a thread that cannot be created ends the process.
    void spawn_thread(std::function<void()> body);
    // Waits for the helper threads started so far.
    void join_helper_threads();

    Services sv;
    const Clock& clock;
    BackgroundLoops& loops;

    // Shared state, registered in this order before setup runs.
    TrayState tray_state;
    ConfigState config;
    RunningTimer running_timer;
    Notified notified;
    // Opens links from any thread on the main thread; built with the App, on the main thread.
    MainThreadOpener link_opener;
    // Registered by setup once the cache is open; read only after that.
    std::unique_ptr<Cache> cache;
    // What the pages keep beyond their web process; the commands share it. Any thread.
    std::shared_ptr<commands::KeptWork> kept = std::make_shared<commands::KeptWork>();

    // Whether the desktop shows tray icons; without them the panel is an ordinary window. Main thread.
    bool tray_host = true;

    // When the panel was last hidden, for the toggle's 250 ms rule.
    std::mutex panel_hide_mutex;
    std::optional<std::chrono::system_clock::time_point> last_panel_hide;

  private:
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace qv::client
