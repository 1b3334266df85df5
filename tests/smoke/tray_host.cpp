// A stand-in tray host that stays: owns org.kde.StatusNotifierWatcher on the session bus, prints
// "ready" once it does, and keeps the name until SIGTERM or SIGINT, so that the application runs
// as it does beside a real tray (the panel hides when it loses the focus).
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>

#include "tests/support/status_notifier_watcher.h"

int main() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 2;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    qv::test::StatusNotifierWatcher watcher;
    watcher.on_owned = [] {
        std::printf("ready\n");
        std::fflush(stdout);
    };
    watcher.start(bus);
    const auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    watcher.stop(bus);
    g_main_loop_unref(loop);
    g_object_unref(bus);
    return 0;
}
