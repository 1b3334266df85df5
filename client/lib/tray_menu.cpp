// The tray's context menu: built as a plain list from the current state at every refresh.
#include <fmt/format.h>

#include "client/lib/app.h"
#include "client/lib/capture.h"
#include "client/lib/language.h"
#include "client/lib/panel.h"
#include "client/lib/tray.h"
#include "core/app/feed/group.h"
#include "core/app/feed/inputs.h"
#include "core/app/feed/meta.h"
#include "core/common/log.h"
#include "core/scoring/scoring.h"

namespace qv::client {

namespace {

// Counts the ellipsis too: a cut label keeps 43 code points and adds "…". Its size in bytes can be
// larger.
constexpr std::size_t MAX_LABEL = 44;

// At most MAX_LABEL characters, counted as code points.
std::string cut_label(std::string text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so a counted i is where a character
        // starts and the cut at i cannot split one: of "é" (C3 A9), C3 counts and A9 is skipped.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++chars == MAX_LABEL) {
            // i starts the 44th character: more after it means the text is too long.
            std::size_t end = i + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            // A text of exactly 44 characters ends here and is returned whole; one of 45 loses its
            // 44th and 45th and becomes 43 plus "…".
            if (end == text.size()) return text;
            text.resize(i);
            return text + "…";
        }
    }
    return text;
}

}  // namespace

// Depends only on its arguments: no lock, no cache. The ids are the strings on_tray_menu compares,
// so an id changed here must change there too.
platform::TrayMenu tray_menu_model(const TrayMenuState& state, bool english) {
    const TrayTexts& t = tray_texts(english);
    using Kind = platform::MenuEntry::Kind;
    // The label is copied into a std::string, so an entry does not depend on the storage behind
    // the view. The flags are positional: enabled, checked, primary.
    auto text = [](std::string id, std::string_view label, std::string accelerator = {},
                   bool enabled = true) {
        return platform::MenuEntry{
            Kind::text, std::move(id), std::string(label), std::move(accelerator), enabled, false, false};
    };
    auto check = [](std::string id, std::string_view label, bool checked) {
        return platform::MenuEntry{Kind::check, std::move(id), std::string(label), "", true, checked, false};
    };
    auto primary = [](platform::MenuEntry entry) {
        entry.primary = true;
        return entry;
    };
    const platform::MenuEntry separator{Kind::separator, "", "", "", true, false, false};

    // With nothing to show, the entry says so; without a connection it leads to the panel to add one.
    platform::MenuEntry next = state.next_label   ? text("item.open", *state.next_label)
                               : state.configured ? text("item.open", t.nothing, "", false)
                                                  : text("item.open", t.connect_odoo);
    // The three preset checks compare the same value, so at most one is ticked. "panel.home" can
    // be chosen only while a panel position is stored.
    return {
        text("hdr.next", t.header, "", false),
        std::move(next),
        separator,
        primary(text("panel.toggle", t.open_panel, "CmdOrCtrl+1")),
        check("panel.pin", t.keep_visible, state.pinned),
        text("panel.home", t.move_back, "", state.has_position),
        text("item.create", t.new_task, "CmdOrCtrl+N"),
        text("timer.toggle", t.start_timer, "CmdOrCtrl+T"),
        separator,
        text("planner.open", t.plan, "CmdOrCtrl+P"),
        text("sync.now", t.sync_now, "CmdOrCtrl+R"),
        check("preset.live", t.preset_live, state.preset == TrayPreset::live),
        check("preset.counter", t.preset_counter, state.preset == TrayPreset::counter),
        check("preset.glyph", t.preset_glyph, state.preset == TrayPreset::glyph),
        text("app.settings", t.settings, "CmdOrCtrl+,"),
        separator,
        text("app.quit", t.quit, "CmdOrCtrl+Q"),
    };
}

// Scores and groups the cached rows, then takes the title of the first row in the first open
// group. A failed read and an empty cache both give nullopt, with no error passed on.
std::optional<std::string> next_item_label(Cache& cache, const Clock& clock, OrdenRio order) {
    std::vector<FeedRowRecord> rows;
    {
        // The cache stays locked for the read alone; scoring and grouping work on the moved-out
        // rows after the block.
        auto locked = cache.lock();
        auto read = feed::feed_items_query(locked.conn());
        if (!read) return std::nullopt;
        rows = std::move(*read);
    }
    // An empty cache has nothing next: the demonstration river is for the panel's first look only.
    if (rows.empty()) return std::nullopt;
    // Days are counted where the user is, as the panel counts them.
    const feed::FeedClock now = feed::unix_now_secs(feed::local_utc_offset(clock.now()), clock);
    // inputs and items are both filled in the order of rows, so one index means the same row in
    // all three. Keep it so when filtering or sorting.
    std::vector<scoring::ScoringInput> inputs;
    inputs.reserve(rows.size());
    for (const FeedRowRecord& row : rows) inputs.push_back(feed::item_kind_and_reasons(row));
    // Its result comes back through its arguments, so it has to run before score_items reads the
    // inputs.
    feed::relative_weights(rows, inputs);
    const scoring::ScoreResult scored = scoring::score_items(
        inputs, now.now, now.tz_offset, scoring::default_scoring_params(), order == OrdenRio::fecha);
    std::vector<feed::FeedItem> items;
    items.reserve(rows.size());
    for (const FeedRowRecord& row : rows)
        items.push_back(std::make_shared<const FeedEntry>(serialize_feed_item(row, now.now, now.tz_offset)));
    const feed::GroupedFeed grouped = feed::group_feed_default(scored, items);
    for (const feed::FeedGroup& group : grouped.groups) {
        // The null check protects the dereference below. Only a group's front row is looked at: if
        // that one has no item, the whole group is passed over.
        if (group.collapsed || group.rows.empty() || !group.rows.front().item) continue;
        // The title alone: the connection's monogram is left to the panel.
        return cut_label(group.rows.front().item->title);
    }
    // Reached with rows in the cache when no group qualifies, for instance when all are collapsed.
    return std::nullopt;
}

// Gathers a snapshot and hands it to tray_menu_model. The label is the one tray_state already
// holds; nothing is scored here.
Result<platform::TrayMenu> build_tray_menu(App& app, TrayPreset preset) {
    TrayMenuState state;
    state.preset = preset;
    {
        // The settings lock ends with this block, before the tray state and the language are read.
        auto settings = app.config.lock();
        state.pinned = settings->panel_pinned;
        state.has_position = settings->panel_position.has_value();
    }
    state.next_label = app.tray_state.next_label_copy();
    state.configured = app.tray_state.line_copy().configured;
    return tray_menu_model(state, language_is_english(app));
}

// An id without a branch, such as the disabled "hdr.next", does nothing.
void on_tray_menu(App& app, const std::string& id) {
    if (id == "preset.live") {
        (void)apply_tray_preset(app, TrayPreset::live);
    } else if (id == "preset.counter") {
        (void)apply_tray_preset(app, TrayPreset::counter);
    } else if (id == "preset.glyph") {
        (void)apply_tray_preset(app, TrayPreset::glyph);
    } else if (id == "app.quit") {
        // Ends the event loop, not the process: run in main then goes on to end_program, which
        // sends what the pages still hold.
        app.sv.shell.exit(0);
    } else if (id == "panel.toggle") {
        toggle_panel(app);
    } else if (id == "panel.pin") {
        // The new value is the opposite of the current flag, not of the tick the menu was showing.
        if (auto saved = set_panel_pinned_state(app, !panel_pinned_flag(app)); !saved)
            logf("[panel] no se pudo guardar «mantener visible»: {}", saved.error().message);
    } else if (id == "panel.home") {
        // The lock is a temporary that ends with this statement, so it is released before
        // save_config is given the same config.
        app.config.lock()->panel_position.reset();
        (void)save_config(app.config);  // the position is forgotten in memory all the same
        // A panel not yet created has nothing to anchor. The refresh scheduled last lets the
        // rebuilt menu disable this entry, as no position is stored now.
        if (app.sv.windows.find(PANEL)) anchor_panel(app);
        show_panel_at_saved_position(app);
        schedule_tray_refresh(app);
    } else if (id == "planner.open") {
        show_planner(app);
    } else if (id == "item.open" || id == "timer.toggle") {
        // The river and the timer's start live in the panel: these open it, never close it.
        show_panel(app);
    } else if (id == "item.create") {
        // A missing window, a hidden one and a failed visibility query all lead to show_capture;
        // only one known to be visible is just focused.
        if (platform::Window* capture = app.sv.windows.find(CAPTURE);
            capture && capture->is_visible().value_or(false)) {
            (void)capture->set_focus();
        } else {
            show_capture(app);
        }
    } else if (id == "sync.now") {
        app.loops.request_sync();
    } else if (id == "app.settings") {
        open_settings(app);
    }
}

}  // namespace qv::client
