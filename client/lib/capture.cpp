#include "client/lib/capture.h"

#include "client/lib/app.h"
#include "client/lib/panel.h"
#include "core/common/log.h"

namespace qv::client {

void register_capture_shortcut(App& app) {
    auto& shortcuts = app.sv.shortcuts;
    if (shortcuts.supported()) {
        for (const auto& shortcut : CAPTURE_SHORTCUTS) {
            if (shortcuts.is_registered(shortcut)) continue;
            auto registered = shortcuts.register_shortcut(shortcut, [&app] { on_capture_shortcut(app); });
            if (registered) {
                logf("[captura] atajo global: {}", shortcut.label);
                return;
            }
            logf("[captura] {} ocupado ({}), probando el siguiente", shortcut.label,
                 registered.error().text());
        }
    }
    logf("[captura] ningún atajo disponible; se abre solo desde el menú");
}

void on_capture_shortcut(App& app) {
    show_capture(app);
}

void show_capture(App& app) {
    platform::Window* capture = app.sv.windows.find(CAPTURE);
    if (!capture) return;
    if (capture->is_visible().value_or(false)) {
        (void)capture->hide();
        return;
    }
    (void)capture->center_on_pointer_monitor();
    (void)capture->show();
    (void)capture->set_focus();
    // Asked twice: some window managers drop the first request for a window that was hidden.
    if (platform::Window* again = app.sv.windows.find(CAPTURE)) (void)again->set_focus();
    (void)app.sv.events.emit("capture:shown", Json());
}

}  // namespace qv::client
