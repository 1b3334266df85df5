/*
 * Opens, places and hides the capture and planner windows, looking each up at every call and doing
 * nothing when it is not found. The global shortcut leads through on_capture_shortcut to
 * show_capture, which works as a toggle. The planner opens from the size and position kept in the
 * settings; while it is visible its window events copy the geometry back there, and losing focus
 * or hiding also saves the file. Window calls are best effort: a failed query falls back to a
 * default, and most failed actions are ignored.
 */
#include "client/lib/capture.h"

#include "client/lib/app.h"
#include "client/lib/panel.h"
#include "client/lib/placement.h"
#include "core/common/log.h"

namespace qv::client {

void register_capture_shortcut(App& app) {
    auto& shortcuts = app.sv.shortcuts;
    if (shortcuts.supported()) {
        for (const auto& shortcut : CAPTURE_SHORTCUTS) {
            if (shortcuts.is_registered(shortcut)) continue;
            // The callback keeps a reference to app, which must outlive the registration. The
            // first success returns, so one call adds at most one shortcut.
            auto registered = shortcuts.register_shortcut(shortcut, [&app] { on_capture_shortcut(app); });
            if (registered) {
                logf("[captura] atajo global: {}", shortcut.label);
                return;
            }
            logf("[captura] {} ocupado ({}), probando el siguiente", shortcut.label,
                 registered.error().text());
        }
    }
    // Reached both when global shortcuts are unsupported and when the loop registers none.
    logf("[captura] ningún atajo disponible; se abre solo desde el menú");
}

void on_capture_shortcut(App& app) {
    // A shortcut that seems to do nothing: the log tells whether it reached us.
    logf("[captura] atajo pulsado");
    show_capture(app);
}

void show_capture(App& app) {
    platform::Window* capture = app.sv.windows.find(CAPTURE);
    if (!capture) return;
    // A visibility that cannot be read counts as hidden, so the stroke opens the window rather
    // than hiding it.
    if (capture->is_visible().value_or(false)) {
        (void)capture->hide();
        return;
    }
    app.kept->new_capture();
    // Placed while still hidden, so it does not appear in one spot and then jump to another.
    center_capture(app, *capture);
    (void)capture->show();
    (void)capture->set_focus();
    // Asked twice: some window managers drop the first request for a window that was hidden.
    if (platform::Window* again = app.sv.windows.find(CAPTURE)) (void)again->set_focus();
    (void)app.sv.events.emit("capture:shown", Json());
}

void close_capture(App& app) {
    // A capture that stays open after Esc: the log tells whether its page asked.
    logf("[captura] la página pide cerrarla");
    if (platform::Window* capture = app.sv.windows.find(CAPTURE)) (void)capture->hide();
}

void resize_capture(App& app, double extra) {
    platform::Window* capture = app.sv.windows.find(CAPTURE);
    if (!capture) return;
    const auto [width, height] = capture_inner_size(extra);
    (void)capture->set_inner_size_logical(width, height);
}

void center_capture(App& app, platform::Window& window) {
    const platform::Windows& windows = app.sv.windows;
    // The monitor is chosen by falling back in steps: the one under the pointer, the window's
    // current one, then the primary. Each failed query just leaves the next step to try.
    std::optional<platform::Monitor> monitor;
    if (auto pointer = windows.pointer_position()) {
        if (auto monitors = windows.monitors()) {
            if (auto i = monitor_under_pointer(*monitors, *pointer, windows.primary_monitor()))
                monitor = (*monitors)[*i];
        }
    }
    if (!monitor) monitor = window.current_monitor().value_or(std::nullopt);
    if (!monitor) monitor = windows.primary_monitor();
    if (!monitor) {
        (void)window.center_by_shell();
        return;
    }
    // Exact placement needs both the scale and the outer size; if either is unavailable, the shell
    // does the centring.
    auto scale = window.scale_factor();
    auto size = window.outer_size();
    if (!scale || !size) {
        (void)window.center_by_shell();
        return;
    }
    const auto [x, y] = centered_in_work_area(*monitor, *scale, *size);
    (void)window.move_to_logical(x, y);
}

void show_planner(App& app) {
    platform::Window* planner = app.sv.windows.find(PLANNER);
    if (!planner) return;
    const bool visible = planner->is_visible().value_or(false);
    if (!visible) {
        // Read under the lock, applied after it: the moves below report back through
        // on_planner_event, which takes the lock itself.
        std::optional<LogicalPair> size, position;
        {
            auto settings = app.config.lock();
            size = settings->planner_size;
            position = settings->planner_pos;
        }
        bool placed = false;
        // The size goes before the position because center_capture reads the window's outer size
        // when no position can be used.
        if (size) (void)planner->set_inner_size_logical((*size)[0], (*size)[1]);
        if (position) {
            auto monitors = app.sv.windows.monitors();
            // A remembered position counts only if a monitor still covers it. With x = 2500 and a
            // single screen ending at 1920, placed stays false and the planner is centred instead.
            if (monitors && monitor_at_logical(*monitors, *position)) {
                (void)planner->move_to_logical((*position)[0], (*position)[1]);
                placed = true;
            }
        }
        if (!placed && !planner->is_visible().value_or(false)) center_capture(app, *planner);
    }
    (void)planner->show();
    (void)planner->set_focus();
    (void)app.sv.events.emit("planner:shown", Json());
}

void hide_planner(App& app) {
    platform::Window* planner = app.sv.windows.find(PLANNER);
    if (!planner) return;
    // A hidden window reports the last position asked of it, not where the user left it.
    if (planner->is_visible().value_or(false)) {
        save_planner_geometry(app, *planner);
    }
    (void)planner->hide();
}

void note_planner_geometry(App& app, platform::Window& planner) {
    auto scale = planner.scale_factor();
    auto inner = planner.inner_size();
    if (!scale || !inner) return;
    // The position is optional, unlike scale and size: when it cannot be read, planner_geometry
    // still runs with an empty one.
    std::optional<platform::PixelPoint> position;
    if (auto outer = planner.outer_position()) position = *outer;
    const auto geometry = planner_geometry(*scale, *inner, position);
    if (!geometry) return;
    // Locked only after the window has been queried, so no window call runs while the settings are
    // held.
    auto settings = app.config.lock();
    if (settings->planner_size == geometry->size && settings->planner_pos == geometry->position) return;
    settings->planner_size = geometry->size;
    settings->planner_pos = geometry->position;
}

void save_planner_geometry(App& app, platform::Window& planner) {
    // The note releases the settings lock before save_config receives the same config. The save is
    // attempted even when the geometry did not change.
    note_planner_geometry(app, planner);
    if (auto saved = save_config(app.config); !saved)
        logf("[planificador] no se pudo guardar la geometría: {}", saved.error().text());
}

void on_planner_event(App& app, platform::WindowEvent event) {
    using platform::WindowEvent;
    platform::Window* planner = app.sv.windows.find(PLANNER);
    if (!planner) return;
    if (event == WindowEvent::close_requested) return hide_planner(app);
    // Only a shown planner has a real geometry: a hidden one answers the last position asked of
    // it, and its focus-out comes after the hide.
    if (!planner->is_visible().value_or(false)) return;
    // Only losing focus writes the file; other events update memory, so a long drag does not cause
    // a write for each step.
    if (event == WindowEvent::focus_lost) {
        save_planner_geometry(app, *planner);
    } else {
        note_planner_geometry(app, *planner);
    }
}

void open_settings(App& app) {
    show_panel(app);
    (void)app.sv.events.emit("panel:settings", Json());
}

}  // namespace qv::client
