// The tray's state, texts and first build. Main thread, except TrayState (any thread, under its locks).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app/cache/cache.h"
#include "core/app/settings/settings.h"
#include "core/common/clock.h"
#include "core/common/result.h"
#include "platform/tray.h"

namespace qv::client {

class App;

inline constexpr std::string_view TRAY_ID = "quorvalen.tray";

enum class TrayPreset { live = 0, counter = 1, glyph = 2 };

// What the tray shows: the next start, the running timer, the overdue count.
struct TrayLine {
    std::optional<std::pair<std::string, std::int64_t>> next;  // title, minutes until it starts
    std::optional<std::string> timer_text;
    std::uint32_t overdue = 0;
    bool configured = false;
};

// Shared state; each value behind its own lock. The preset is never saved: every start is counter.
struct TrayState {
    std::mutex line_mutex;
    TrayLine line;
    // The menu's next entry, read with the line: the title of the river's first row.
    std::optional<std::string> next_label;
    std::mutex preset_mutex;
    TrayPreset preset = TrayPreset::counter;

    // Copies taken under their own locks, one after the other (never both at once).
    TrayPreset preset_copy() {
        std::lock_guard lock(preset_mutex);
        return preset;
    }
    TrayLine line_copy() {
        std::lock_guard lock(line_mutex);
        return line;
    }
    std::optional<std::string> next_label_copy() {
        std::lock_guard lock(line_mutex);
        return next_label;
    }
};

struct TrayTexts {
    std::string_view header, nothing, connect_odoo, connect, open_panel, keep_visible, move_back, new_task,
        start_timer, sync_now, plan, settings, quit, preset_counter, preset_glyph, preset_live, minutes,
        starts_now, your_day, your_decision;
};
const TrayTexts& tray_texts(bool english);

// At most 16 characters: longer texts keep 15, lose trailing spaces and middle dots, and end in "…".
std::string fit_tray_text(std::string_view text);
std::string overdue_count_text(bool english, std::int32_t count);
std::string tray_labels(TrayPreset preset, const TrayLine& line, bool english);
std::string tray_identifier_text(std::string_view tray_text);

// The icon for the preset and line: the outline tinted for the desktop's bar, and the badge
// (the overdue count, 1 to 9 or "9+", or the running timer's mark). Pure.
Result<platform::RgbaImage> tray_icon_pixels(TrayPreset preset, const TrayLine& line, platform::BarTheme bar);
Result<platform::RgbaImage> tray_icon_image(App& app, TrayPreset preset, const TrayLine& line);

// What the menu shows besides its fixed entries.
struct TrayMenuState {
    std::optional<std::string> next_label;  // the first row of the river, when there is one
    bool configured = false;                // at least one connection
    bool pinned = false;
    bool has_position = false;  // a panel position is saved
    TrayPreset preset = TrayPreset::counter;
};
// The menu's 17 entries, top to bottom. Pure.
platform::TrayMenu tray_menu_model(const TrayMenuState& state, bool english);
// The title of the river's first row, at most 44 characters; none with an empty cache or a failed
// read. Any thread; takes the cache lock for the read only.
std::optional<std::string> next_item_label(Cache& cache, const Clock& clock, OrdenRio order);
// The tray menu from the current state and the stored line (never the cache: a read of every
// open item has no place on the main thread); its first data entry opens the panel's river.
Result<platform::TrayMenu> build_tray_menu(App& app, TrayPreset preset);
void on_tray_menu(App& app, const std::string& id);

// Stores the preset and asks for a redraw; answers the tray text for it. Any thread.
std::string apply_tray_preset(App& app, TrayPreset preset);
// Posts refresh_tray to the main thread and returns at once. Any thread.
void schedule_tray_refresh(App& app);

// The running timer's text: "{} min" under an hour, else "{h}:{mm}".
std::string timer_text(std::uint64_t elapsed_secs);
// Recomputes the tray line (and the menu's next entry) from local state and asks the main thread
// to redraw the tray. Nothing until the cache is open. Any thread but the main one: it reads every
// open item.
void refresh_tray_line(App& app);
// Redraws the tray from the stored line. Main thread.
void refresh_tray(App& app);

}  // namespace qv::client
