#include "client/lib/panel.h"

#include <fmt/format.h>

#include "client/lib/app.h"
#include "client/lib/capture.h"
#include "core/common/log.h"

namespace qv::client {

namespace {

void record_hide(App& app) {
    std::lock_guard lock(app.panel_hide_mutex);
    app.last_panel_hide = app.clock.now();
}

void show_and_announce(App& app, platform::Window& panel) {
    // Each step's failure is dropped: a half-shown panel beats none.
    (void)panel.show();
    (void)panel.set_always_on_top(true);
    (void)panel.set_focus();
    (void)app.sv.events.emit("panel:shown", Json());
}

}  // namespace

Status<> preparar_overlay(App& app, std::string_view label) {
    platform::Window* window = app.sv.windows.find(label);
    if (!window) return fail(fmt::format("no existe la ventana '{}'", label));
    (void)window->set_decorations(false);
    (void)window->set_always_on_top(true);
    (void)window->set_skip_taskbar(true);
    if (label == PANEL) anchor_panel(app);
    return {};
}

void anchor_panel(App&) {}

void toggle_panel(App& app) {
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (!panel) {
        logf("[panel] no existe la ventana '{}'", PANEL);
        return;
    }
    if (panel->is_visible().value_or(false)) {
        (void)panel->hide();
        record_hide(app);
        return;
    }
    std::optional<std::chrono::system_clock::time_point> hidden_at;
    {
        std::lock_guard lock(app.panel_hide_mutex);
        hidden_at = std::exchange(app.last_panel_hide, std::nullopt);
    }
    // The click that took the focus away already hid the panel: do not show it again at once.
    if (hidden_at) {
        const auto since = app.clock.now() - *hidden_at;
        if (since >= std::chrono::nanoseconds::zero() && since < std::chrono::milliseconds(250)) return;
    }
    anchor_panel(app);
    show_and_announce(app, *panel);
}

void show_panel_at_saved_position(App& app) {
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (!panel) return;
    // The saved position is honoured once panel placement exists; until then it shows where it is.
    anchor_panel(app);
    show_and_announce(app, *panel);
}

bool panel_pinned_flag(App& app) {
    return app.config.lock()->panel_pinned;
}

Status<> set_panel_pinned_state(App& app, bool pinned) {
    app.config.lock()->panel_pinned = pinned;
    auto saved = save_config(app.config);
    schedule_tray_refresh(app);
    return saved;
}

void show_planner(App& app) {
    platform::Window* planner = app.sv.windows.find(PLANNER);
    if (!planner) {
        logf("[planner] no existe la ventana '{}'", PLANNER);
        return;
    }
    (void)planner->show();
    (void)planner->set_focus();
}

void on_panel_close(App& app, const Json&) {
    logf("[panel] Esc recibido desde el webview: el panel SÍ tiene teclado");
    if (platform::Window* panel = app.sv.windows.find(PANEL)) (void)panel->hide();
    record_hide(app);
}

void log_panel_key(const Json& payload) {
    const std::string text = payload.is_string()
                                 ? payload.get<std::string>()
                                 : payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    logf("[panel] tecla en el webview: {}", text);
}

void single_instance_callback(App& app, bool capture) {
    if (capture) {
        show_capture(app);
    } else {
        toggle_panel(app);
    }
}

}  // namespace qv::client
