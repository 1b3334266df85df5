/*
 * Turns the application's state into the tray's text, tooltip, icon and menu. refresh_tray_line
 * does the slow reading off the main thread, stores the result under line_mutex and posts
 * refresh_tray, which redraws on the main thread from copies alone. apply_tray_preset changes the
 * other half of the state and ends in the same post. Both paths take their text from tray_labels,
 * so what a caller is told and what the tray shows follow the same rules.
 */
#include "client/lib/tray.h"

#include <fmt/format.h>

#include "client/lib/app.h"
#include "client/lib/language.h"
#include "core/app/feed/inputs.h"
#include "core/common/log.h"

namespace qv::client {

namespace {

// Filled by position: the strings must keep the order in which TrayTexts declares its fields, or
// labels silently swap places.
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

// Must match SPANISH entry by entry, since both fill the same fields by position.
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
        // In UTF-8 a continuation byte has the form 10xxxxxx, so any other byte starts a
        // character. "día" takes four bytes and gives 0, 1 and 3.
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
    // starts[15] is where the 16th character begins, so the cut keeps 15 whole characters and
    // never splits one.
    std::string kept(text.substr(0, starts[15]));
    // Loops because separators come mixed. "Plan semanal · 25 min" is cut to "Plan semanal · ",
    // then loses a space, the dot and another space, and ends as "Plan semanal…".
    for (;;) {
        if (kept.ends_with(' ')) {
            kept.pop_back();
        } else if (kept.ends_with("·")) {
            // The middle dot takes two bytes in UTF-8, so pop_back would leave half a character.
            kept.resize(kept.size() - std::string_view("·").size());
        } else {
            break;
        }
    }
    return kept + "…";
}

std::string overdue_count_text(bool english, std::int32_t count) {
    if (english) return fmt::format("{} overdue", count);
    // Only Spanish changes the word with the number; zero takes the plural.
    if (count == 1) return "1 vencido";
    return fmt::format("{} vencidos", count);
}

std::string tray_labels(TrayPreset preset, const TrayLine& line, bool english) {
    const TrayTexts& t = tray_texts(english);
    // The order of these checks is the priority: a running timer beats everything, then the call
    // to connect, and only then the preset. So even the glyph preset shows text while a timer
    // runs.
    if (line.timer_text) return fit_tray_text("▶ " + *line.timer_text);
    if (!line.configured) return fit_tray_text(t.connect);
    switch (preset) {
        case TrayPreset::counter:
            // Empty text means the tray shows no label, so a count of zero is not drawn as "0".
            return line.overdue == 0 ? std::string() : std::to_string(line.overdue);
        case TrayPreset::glyph:
            return {};
        case TrayPreset::live:
            if (line.next) {
                // The minutes come last, so a long title pushes them out when the text is cut.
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

}  // namespace qv::client

namespace qv::client {

std::string timer_text(std::uint64_t elapsed_secs) {
    // Seconds are dropped, not rounded: 3599 gives "59 min", 3600 gives "1:00" and 3725 gives
    // "1:02".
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
    // A snapshot without a uid means no timer is running, and timer_text stays empty.
    if (const TimerSnapshot timer = timer_snapshot(app.running_timer, app.clock); timer.uid)
        line.timer_text = timer_text(timer.elapsed_secs);
    // The temporary from config.lock() lives until the end of this statement, so it is still held
    // while the label is read from the cache.
    std::optional<std::string> next = next_item_label(*app.cache, app.clock, app.config.lock()->orden_rio);
    {
        // Taken only once every slow read is done, so the main thread never waits on the cache to
        // copy the line. The line and the label change together.
        std::lock_guard lock(app.tray_state.line_mutex);
        app.tray_state.line = std::move(line);
        app.tray_state.next_label = std::move(next);
    }
    schedule_tray_refresh(app);
}

void schedule_tray_refresh(App& app) {
    (void)app.sv.shell.post([&app] { refresh_tray(app); });
}

std::string apply_tray_preset(App& app, TrayPreset preset) {
    {
        // Released before line_copy takes line_mutex, which keeps the two locks from being held
        // together.
        std::lock_guard lock(app.tray_state.preset_mutex);
        app.tray_state.preset = preset;
    }
    // Uses the argument, not the stored preset, so the answer matches this request even if another
    // thread changes the preset meanwhile.
    std::string text = tray_labels(preset, app.tray_state.line_copy(), language_is_english(app));
    schedule_tray_refresh(app);
    return text;
}

void refresh_tray(App& app) {
    // State is read at drawing time, so when several refreshes are queued each one draws the
    // latest values.
    const TrayPreset preset = app.tray_state.preset_copy();
    const TrayLine line = app.tray_state.line_copy();
    const std::string text = tray_labels(preset, line, language_is_english(app));
    // Indexed by the enum's value, so the names must stay in the order live, counter, glyph.
    constexpr std::string_view PRESET_NAMES[] = {"Live", "Counter", "Glyph"};
    logf("[bandeja] preset={} configurado={} vencidos={} próximo={} → título={:?}",
         PRESET_NAMES[static_cast<int>(preset)], line.configured, line.overdue,
         line.next ? fmt::format("Some({:?})", line.next->first) : std::string("None"), text);
    // Each step needs the one before: a refused icon leaves the rest as it was.
    auto icon = tray_icon_image(app, preset, line);
    if (!icon || !app.sv.tray.set_icon(*icon)) return;
    if (!app.sv.tray.set_text(text) || !app.sv.tray.set_tooltip(tray_identifier_text(text))) return;
    // If the menu cannot be built, the previous one stays in place.
    if (auto menu = build_tray_menu(app, preset)) (void)app.sv.tray.set_menu(std::move(*menu));
}

}  // namespace qv::client
