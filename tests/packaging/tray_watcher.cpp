// A stand-in tray host for the packaging test: owns org.kde.StatusNotifierWatcher on the session
// bus, prints "ready" once it does, then "registered <sender><path>" when an item registers,
// and exits 0; exits 1 when nothing registers within 60 s.
#include <gio/gio.h>

#include <cstdio>

#include "tests/support/status_notifier_watcher.h"

namespace {

GMainLoop* loop = nullptr;

}  // namespace

int main() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 2;
    loop = g_main_loop_new(nullptr, FALSE);
    qv::test::StatusNotifierWatcher watcher;
    watcher.on_owned = [] {
        std::printf("ready\n");
        std::fflush(stdout);
    };
    watcher.on_registered = [&watcher] {
        std::printf("registered %s%s\n", watcher.sender.c_str(), watcher.path.c_str());
        std::fflush(stdout);
        g_main_loop_quit(loop);
    };
    watcher.start(bus);
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            g_main_loop_quit(loop);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    g_main_loop_run(loop);
    watcher.stop(bus);
    return watcher.sender.empty() ? 1 : 0;
}
