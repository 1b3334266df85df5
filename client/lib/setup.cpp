#include "client/lib/setup.h"

#include <chrono>

#include "client/lib/app.h"
#include "client/lib/capture.h"
#include "client/lib/language.h"
#include "client/lib/panel.h"
#include "client/lib/tray.h"
#include "core/app/cache/db.h"
#include "core/app/settings/folder_identity.h"
#include "core/app/settings/mudanza.h"
#include "core/app/settings/startup_tidy.h"
#include "core/common/app_id.h"
#include "core/common/files.h"
#include "core/common/log.h"

namespace qv::client {

namespace {

constexpr auto DEFERRED_PANEL_DELAY = std::chrono::milliseconds(1200);

void load_settings(App& app) {
    const auto path = config_path(app.sv.env.data_dir());
    app.config.replace(load_settings_at_startup(path, app.clock));
    // Before the sync loop and the windows exist: nothing has read or stored a key yet, and no
    // command can be adding a connection meanwhile.
    use_data_folder_keys(path, credentials::keychain());
    tidy_interrupted_changes(path, app.config.copy(), credentials::keychain());
}

// Why the program cannot start with its cache, and what to do, in the user's language.
std::pair<std::string, std::string> cache_failure_texts(bool english, const std::filesystem::path& file,
                                                        const sql::SqlError& why) {
    const bool full = why.disk_full() || why.text().find(DISK_FULL_TEXT) != std::string::npos;
    std::string title =
        english ? fmt::format("{} cannot start", APP_NAME) : fmt::format("{} no puede arrancar", APP_NAME);
    std::string body =
        english
            ? fmt::format("Its cache {} cannot be opened ({}).\n\n{}", file.string(), why.text(),
                          full ? "The disk is full: free some space, then start it again."
                               : "Check that the disk has room and that the file can be written. If it is "
                                 "damaged, move it elsewhere and start again: the cache is rebuilt from "
                                 "Odoo (actions kept for Odoo and not yet sent are in that file).")
            : fmt::format(
                  "No se puede abrir su caché {} ({}).\n\n{}", file.string(), why.text(),
                  full ? "El disco está lleno: libera espacio y vuelve a arrancarlo."
                       : "Comprueba que queda sitio en el disco y que el archivo se puede escribir. Si "
                         "está dañado, muévelo a otro sitio y vuelve a arrancar: la caché se rehace "
                         "desde Odoo (las acciones guardadas para Odoo que aún no se enviaron están en "
                         "ese archivo).");
    return {std::move(title), std::move(body)};
}

Status<> open_shared_cache(App& app) {
    auto dir = app.sv.env.data_dir();
    if (!dir) return fail(fmt::format("sin directorio de datos: {}", dir.error().text()));
    (void)create_data_folder(*dir);  // open_cache reports what matters
    auto conn = db::open_cache(*dir);
    if (!conn) {
        const std::string reason = fmt::format("no se pudo abrir el cache: {}", conn.error().text());
        // The program ends before any window or icon exists: the desktop is told, and a window of
        // its own says it too, also where no notification service runs.
        const auto [title, body] =
            cache_failure_texts(language_is_english(app), *dir / db::CACHE_FILE_NAME, conn.error());
        if (auto shown = app.sv.notifier.notify(title, body); !shown)
            logf("[caché] no se pudo avisar en el escritorio: {}", shown.error().text());
        app.sv.shell.show_fatal_error(title, body);
        return fail(reason);
    }
    app.cache = std::make_unique<Cache>(std::move(*conn));
    return {};
}

Status<> build_tray(App& app) {
    {
        // The rest of the line comes from the sync loop's first read of the cache; until then the
        // tray must not ask to connect an Odoo that is connected.
        const bool configured = !app.config.copy().instances.empty();
        std::lock_guard lock(app.tray_state.line_mutex);
        app.tray_state.line.configured = configured;
    }
    const TrayPreset preset = app.tray_state.preset_copy();
    const TrayLine line = app.tray_state.line_copy();
    const bool english = language_is_english(app);
    const std::string text = tray_labels(preset, line, english);

    platform::TraySpec spec;
    spec.id = TRAY_ID;
    auto icon = tray_icon_image(app, preset, line);
    if (!icon) return std::unexpected(icon.error());
    spec.icon = std::move(*icon);
    spec.tooltip = tray_identifier_text(text);
    spec.text = text;
    auto menu = build_tray_menu(app, preset);
    if (!menu) return std::unexpected(menu.error());
    spec.menu = std::move(*menu);
    spec.on_menu = [&app](const std::string& id) { on_tray_menu(app, id); };
    return app.sv.tray.create(std::move(spec));
}

// After the sleep, the one action goes to the main thread; a refused post is dropped.
void spawn_deferred(App& app, void (*action)(App&)) {
    app.spawn_thread([&app, action] {
        app.clock.sleep_for(DEFERRED_PANEL_DELAY);
        (void)app.sv.shell.post([&app, action] { action(app); });
    });
}

}  // namespace

void mudanza(App& app) {
    qv::mudanza(app.sv.env.data_dir(), PREVIOUS_APP_ID);
}

void spawn_auto_panel(App& app) {
    spawn_deferred(app, toggle_panel);
}

Status<> setup(App& app) {
    mudanza(app);
    load_settings(app);
    if (auto opened = open_shared_cache(app); !opened) return opened;
    apply_window_titles(app);

    app.sv.windows.on_window_event(
        [&app](std::string_view label, platform::WindowEvent event) { on_window_event(app, label, event); });
    if (auto prepared = preparar_overlay(app, CAPTURE); !prepared) {
        logf("[captura] no se pudo preparar el overlay: {}", prepared.error().text());
    }
    register_capture_shortcut(app);

    app.loops.start_sync_loop(app);

    if (auto tray = build_tray(app); !tray) return tray;

    set_tray_host(app, app.sv.tray.has_host(), true);
    // A host that starts after us (or a desktop bar that restarts) changes the panel's kind.
    app.sv.tray.on_host_changed([&app](bool present) { set_tray_host(app, present); });

    app.loops.start_update_loop(app);

    if (panel_pinned_flag(app)) spawn_deferred(app, show_panel_at_saved_position);
    if (app.sv.env.variable(AUTO_PANEL_VARIABLE) == "1") spawn_auto_panel(app);

    app.sv.events.listen("panel:close", [&app](const Json& payload) { on_panel_close(app, payload); });
    app.sv.events.listen("panel:key", [](const Json& payload) { log_panel_key(payload); });
    app.sv.events.listen("panel:drag", [&app](const Json& payload) { on_panel_drag(app, payload); });
    app.sv.events.listen("panel:painted", [](const Json&) { logf("[panel] el río está en pantalla"); });
    app.sv.events.listen("action:lost", [&app](const Json& payload) { on_action_lost(app, payload); });
    return {};
}

}  // namespace qv::client
