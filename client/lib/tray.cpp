#include "client/lib/tray.h"

#include <fmt/format.h>

#include <cmath>

#include "client/lib/app.h"
#include "client/lib/language.h"
#include "client/lib/panel.h"
#include "core/app/feed/inputs.h"

namespace qv::client {

namespace {

constexpr TrayTexts SPANISH{"LO SIGUIENTE",
                            "Nada pendiente",
                            "Conecta tu Odoo…",
                            "Conectar",
                            "Abrir panel",
                            "Mantener visible",
                            "Volver junto al icono",
                            "Nueva tarea…",
                            "Iniciar temporizador",
                            "Sincronizar ahora",
                            "Planificar…",
                            "Ajustes…",
                            "Salir de Quorvalen",
                            "Contador",
                            "Glifo",
                            "Texto vivo (en el tooltip)",
                            "min",
                            "Empieza ahora",
                            "Tu día en Quorvalen",
                            "Te toca decidir"};

constexpr TrayTexts ENGLISH{"UP NEXT",
                            "Nothing pending",
                            "Connect your Odoo…",
                            "Connect",
                            "Open panel",
                            "Keep visible",
                            "Move back to the icon",
                            "New task…",
                            "Start timer",
                            "Sync now",
                            "Plan…",
                            "Settings…",
                            "Quit Quorvalen",
                            "Counter",
                            "Glyph",
                            "Live text (in the tooltip)",
                            "min",
                            "Starts now",
                            "Your day in Quorvalen",
                            "Waiting for your decision"};

// Byte offsets of the UTF-8 characters of `text`.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    return starts;
}

}  // namespace

const TrayTexts& tray_texts(bool english) {
    return english ? ENGLISH : SPANISH;
}

std::string fit_tray_text(std::string_view text) {
    const auto starts = char_starts(text);
    if (starts.size() <= 16) return std::string(text);
    std::string kept(text.substr(0, starts[15]));
    for (;;) {
        if (kept.ends_with(' ')) {
            kept.pop_back();
        } else if (kept.ends_with("·")) {
            kept.resize(kept.size() - std::string_view("·").size());
        } else {
            break;
        }
    }
    return kept + "…";
}

std::string overdue_count_text(bool english, std::int32_t count) {
    if (english) return fmt::format("{} overdue", count);
    if (count == 1) return "1 vencido";
    return fmt::format("{} vencidos", count);
}

std::string tray_labels(TrayPreset preset, const TrayLine& line, bool english) {
    const TrayTexts& t = tray_texts(english);
    if (line.timer_text) return fit_tray_text("▶ " + *line.timer_text);
    if (!line.configured) return fit_tray_text(t.connect);
    switch (preset) {
        case TrayPreset::counter:
            return line.overdue == 0 ? std::string() : std::to_string(line.overdue);
        case TrayPreset::glyph:
            return {};
        case TrayPreset::live:
            if (line.next) {
                return fit_tray_text(
                    fmt::format("{} · {} {}", line.next->first, line.next->second, t.minutes));
            }
            if (line.overdue == 0) return {};
            return fit_tray_text(overdue_count_text(english, static_cast<std::int32_t>(line.overdue)));
    }
    return {};
}

std::string tray_identifier_text(std::string_view tray_text) {
    if (tray_text.empty()) return "Quorvalen for Odoo";
    return fmt::format("{} — Quorvalen for Odoo", tray_text);
}

Result<platform::RgbaImage> build_tray_windows(App&, TrayPreset, const TrayLine&) {
    // A rounded tray outline, white on transparent, 44 × 44. The badges for the overdue count
    // and the running timer are drawn over it once the tray line is filled by the sync.
    constexpr int size = 44;
    platform::RgbaImage image{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
    const double lo = 6.5, hi = 37.5, radius = 7.0, stroke = 3.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // Distance from the rounded rectangle's outline.
            const double cx = std::clamp(px, lo + radius, hi - radius);
            const double cy = std::clamp(py, lo + radius, hi - radius);
            const double d = std::abs(std::hypot(px - cx, py - cy) - radius);
            const bool inside_box =
                px >= lo - stroke && px <= hi + stroke && py >= lo - stroke && py <= hi + stroke;
            if (!inside_box || d > stroke / 2) continue;
            auto* p = &image.pixels[(y * size + x) * 4];
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    }
    return image;
}

Result<platform::TrayMenu> build_tray_menu(App& app, TrayPreset) {
    const TrayTexts& t = tray_texts(language_is_english(app));
    using Kind = platform::MenuEntry::Kind;
    return platform::TrayMenu{
        {Kind::text, "panel.toggle", std::string(t.open_panel), "CmdOrCtrl+1"},
        {Kind::separator, "", "", ""},
        {Kind::text, "app.quit", std::string(t.quit), "CmdOrCtrl+Q"},
    };
}

void on_tray_menu(App& app, const std::string& id) {
    if (id == "app.quit") {
        app.sv.shell.exit(0);
    } else if (id == "panel.toggle") {
        toggle_panel(app);
    }
}

}  // namespace qv::client

namespace qv::client {

std::string timer_text(std::uint64_t elapsed_secs) {
    if (elapsed_secs < 3600) return fmt::format("{} min", elapsed_secs / 60);
    return fmt::format("{}:{:02}", elapsed_secs / 3600, (elapsed_secs / 60) % 60);
}

void refresh_tray_line(App& app) {
    if (!app.cache) return;
    const feed::NextUp up =
        feed::scoring_pass(*app.cache, app.clock, feed::local_utc_offset(app.clock.now()));
    TrayLine line;
    if (up.next) line.next = std::pair(up.next->title, up.next->minutes);
    line.overdue = up.overdue;
    line.configured = !app.config.copy().instances.empty();
    if (const TimerSnapshot timer = timer_snapshot(app.running_timer, app.clock); timer.uid)
        line.timer_text = timer_text(timer.elapsed_secs);
    {
        std::lock_guard lock(app.tray_state.line_mutex);
        app.tray_state.line = std::move(line);
    }
    (void)app.sv.shell.post([&app] { refresh_tray(app); });
}

void refresh_tray(App& app) {
    const TrayPreset preset = app.tray_state.preset_copy();
    const TrayLine line = app.tray_state.line_copy();
    const std::string text = tray_labels(preset, line, language_is_english(app));
    auto icon = build_tray_windows(app, preset, line);
    if (!icon || !app.sv.tray.set_icon(*icon)) return;
    if (!app.sv.tray.set_text(text) || !app.sv.tray.set_tooltip(tray_identifier_text(text))) return;
    if (auto menu = build_tray_menu(app, preset)) (void)app.sv.tray.set_menu(std::move(*menu));
}

}  // namespace qv::client
