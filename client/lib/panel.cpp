/*
 * Shows, hides and places the panel, whose behaviour follows app.tray_host: an overlay that hides
 * when it loses the focus, or an ordinary framed window whose close ends the program. Showing it
 * goes through show_and_announce, so that the page hears of it. Hides by toggle, focus loss or Esc
 * leave a time in last_panel_hide, which the next toggle that finds the panel hidden reads and
 * clears. The saved position is kept in app.config in logical pixels and tested against the
 * monitors before the panel moves there.
 */
#include "client/lib/panel.h"

#include <fmt/format.h>

#include "client/lib/app.h"
#include "client/lib/capture.h"
#include "client/lib/placement.h"
#include "client/lib/tray.h"
#include "core/common/app_id.h"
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
    (void)panel.set_always_on_top(app.tray_host);
    (void)panel.set_focus();
    (void)app.sv.events.emit("panel:shown", Json());
}

// The saved position when some monitor still shows it; a position off every screen is
// forgotten, in memory and in the file.
std::optional<LogicalPair> reachable_saved_position(App& app) {
    const std::optional<LogicalPair> saved = app.config.lock()->panel_position;
    if (!saved) return std::nullopt;
    auto monitors = app.sv.windows.monitors();
    if (monitors && monitor_for_saved_position(*monitors, *saved)) return saved;
    logf("[panel] la posicion guardada quedo fuera de pantalla; vuelvo al icono");
    bool cleared = false;
    {
        // The guard lives only in this block, so it is released before save_config receives the
        // same app.config. has_value is asked again because the first lock was dropped while the
        // monitors were queried; if the position has gone since, the file is not written.
        auto settings = app.config.lock();
        cleared = settings->panel_position.has_value();
        settings->panel_position.reset();
    }
    if (cleared) (void)save_config(app.config);
    return std::nullopt;
}

}  // namespace

// Only a missing window is an error; a property the window refuses is dropped. The panel is placed
// here as well, other windows keep their position.
Status<> preparar_overlay(App& app, std::string_view label) {
    platform::Window* window = app.sv.windows.find(label);
    if (!window) return fail(fmt::format("no existe la ventana '{}'", label));
    (void)window->set_decorations(false);
    (void)window->set_always_on_top(true);
    (void)window->set_skip_taskbar(true);
    if (label == PANEL) anchor_panel(app);
    return {};
}

void set_tray_host(App& app, bool present, bool force) {
    // With `force` the state is applied even when the flag already holds it, and the tray's
    // presence is not logged as a return.
    if (!force && app.tray_host == present) return;
    app.tray_host = present;
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (present) {
        if (!force) logf("[bandeja] hay bandeja del sistema; el panel vuelve a ser un panel junto al icono");
        if (auto prepared = preparar_overlay(app, PANEL); !prepared) {
            logf("[panel] sin panel nativo, degradando a ventana normal: {}", prepared.error().text());
        }
        return;
    }
    logf("[bandeja] no hay bandeja del sistema en este escritorio; el panel se abre como ventana normal");
    if (!panel) return;
    (void)panel->set_decorations(true);
    (void)panel->set_always_on_top(false);
    (void)panel->set_skip_taskbar(false);
    // Nowhere to click: open from now on (not through the toggle, whose 250 ms rule could
    // swallow it right after a focus-out).
    if (!panel->is_visible().value_or(false)) {
        anchor_panel(app);
        show_and_announce(app, *panel);
    }
}

void anchor_panel(App& app) {
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (!panel) return;
    // value_or folds a failed query into "no monitor", so both cases fall back to the primary one.
    std::optional<platform::Monitor> monitor = panel->current_monitor().value_or(std::nullopt);
    if (!monitor) monitor = app.sv.windows.primary_monitor();
    if (!monitor) {
        logf("[panel] sin monitor: no se ancla");
        return;
    }
    auto size = panel->outer_size();
    if (!size) return;
    // AppIndicator tells no one where its icon is.
    (void)panel->move_to(anchor_position(*monitor, *size, std::nullopt));
}

void toggle_panel(App& app) {
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (!panel) {
        logf("[panel] no existe la ventana '{}'", PANEL);
        return;
    }
    // A failed visibility query counts as hidden, so the toggle then tries to show.
    if (panel->is_visible().value_or(false)) {
        (void)panel->hide();
        record_hide(app);
        return;
    }
    std::optional<std::chrono::system_clock::time_point> hidden_at;
    {
        std::lock_guard lock(app.panel_hide_mutex);
        // Taking the time out lets one hide swallow one toggle at most. Hidden at 1000 ms, a
        // toggle at 1100 is ignored (100 < 250) and another at 1150 finds no time and shows the
        // panel; a first toggle at 1250 shows it too, as 250 is not below the limit.
        hidden_at = std::exchange(app.last_panel_hide, std::nullopt);
    }
    // The click that took the focus away already hid the panel: do not show it again at once.
    if (hidden_at) {
        const auto since = app.clock.now() - *hidden_at;
        // The system clock can be set back: a negative interval says nothing about the click, so
        // the panel is shown.
        if (since >= std::chrono::nanoseconds::zero() && since < std::chrono::milliseconds(250)) return;
    }
    anchor_panel(app);
    show_and_announce(app, *panel);
}

void show_panel(App& app) {
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (!panel) return;
    if (!panel->is_visible().value_or(false)) toggle_panel(app);
    (void)panel->set_focus();
}

void show_panel_at_saved_position(App& app) {
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (!panel) return;
    // The move comes before the show, so the panel need not jump once it is on screen.
    if (auto saved = reachable_saved_position(app)) {
        (void)panel->move_to_logical((*saved)[0], (*saved)[1]);
    } else {
        anchor_panel(app);
    }
    show_and_announce(app, *panel);
}

bool panel_pinned_flag(App& app) {
    return app.config.lock()->panel_pinned;
}

Status<> set_panel_pinned_state(App& app, bool pinned) {
    // A flag that could not be stored returns here, before the panel is shown or the tray redrawn.
    if (auto saved = set_and_save(app.config, &StoredSettings::panel_pinned, pinned); !saved) return saved;
    if (pinned) show_panel_at_saved_position(app);
    schedule_tray_refresh(app);
    return {};
}

Status<> recordar_posicion_panel(App& app) {
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (!panel) return {};
    auto scale = panel->scale_factor();
    if (!scale) return std::unexpected(scale.error());
    auto position = panel->outer_position();
    if (!position) return std::unexpected(position.error());
    // Dividing by the scale gives logical pixels: 300 physical pixels at 1.5 are stored as 200. A
    // factor of zero or less counts as 1, so the division never meets a zero.
    const double s = *scale > 0 ? *scale : 1.0;
    return set_and_save(app.config, &StoredSettings::panel_position,
                        LogicalPair{position->x / s, position->y / s});
}

Status<> devolver_panel_al_icono(App& app) {
    app.config.lock()->panel_position.reset();
    if (auto saved = save_config(app.config); !saved) return saved;
    anchor_panel(app);
    return {};
}

void on_window_event(App& app, std::string_view label, platform::WindowEvent event) {
    using platform::WindowEvent;
    if (label == PLANNER) return on_planner_event(app, event);
    platform::Window* window = app.sv.windows.find(label);
    if (!window) return;
    if (event == WindowEvent::close_requested) {
        // Without a tray nothing could bring the panel back: closing it quits, as for any window.
        if (label == PANEL && !app.tray_host) {
            logf("[panel] cerrado sin bandeja del sistema: salgo");
            app.sv.shell.exit(0);
            return;
        }
        // Closing only hides: the window and its page live as long as the process.
        (void)window->hide();
        return;
    }
    if (label == PANEL && event == WindowEvent::focus_lost && app.tray_host) {
        auto visible = window->is_visible();
        // A panel already hidden may still report the loss of focus; recording that would restart
        // the 250 ms in which toggle_panel ignores a click.
        if (!visible || !*visible) return;
        (void)window->hide();
        record_hide(app);
    }
}

void on_panel_close(App& app, const Json&) {
    logf("[panel] Esc recibido desde el webview: el panel SÍ tiene teclado");
    // Without a tray a hidden window has no icon and no task-bar entry to come back from.
    if (!app.tray_host) return;
    if (platform::Window* panel = app.sv.windows.find(PANEL)) (void)panel->hide();
    record_hide(app);
}

void on_panel_drag(App& app, const Json&) {
    // A failed start leaves the panel where it is: nothing to tell the page.
    if (platform::Window* panel = app.sv.windows.find(PANEL)) (void)panel->begin_move_drag();
}

void on_action_lost(App& app, const Json& payload) {
    // value() throws on anything but an object, hence the test first; a missing text becomes null
    // and is dropped by the next line, like an empty one.
    const Json text = payload.is_object() ? payload.value("text", Json()) : Json();
    if (!text.is_string() || text.get_ref<const std::string&>().empty()) return;
    logf("[panel] un resultado sin su ventana: {}", text.get_ref<const std::string&>());
    platform::Window* panel = app.sv.windows.find(PANEL);
    if (panel && panel->is_visible().value_or(false)) return;
    if (auto shown = app.sv.notifier.notify(APP_NAME, text.get_ref<const std::string&>()); !shown)
        logf("[panel] no se pudo avisar en el escritorio: {}", shown.error().text());
}

void log_panel_key(const Json& payload) {
    // A key sent as a plain string is logged without quotes; anything else is dumped, with invalid
    // UTF-8 replaced because the default handler would throw.
    const std::string text = payload.is_string()
                                 ? payload.get<std::string>()
                                 : payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    logf("[panel] tecla en el webview: {}", text);
}

void single_instance_callback(App& app, bool capture) {
    if (capture) {
        show_capture(app);
    } else if (!app.tray_host) {
        // An ordinary window: a start of the program brings it forward, never away.
        platform::Window* panel = app.sv.windows.find(PANEL);
        if (!panel) return;
        // No anchoring and no toggle here: the window comes back where it was, and the 250 ms rule
        // cannot swallow the start.
        if (panel->is_visible().value_or(false))
            (void)panel->set_focus();
        else
            show_and_announce(app, *panel);
    } else {
        toggle_panel(app);
    }
}

}  // namespace qv::client
