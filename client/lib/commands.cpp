#include "client/lib/commands.h"

#include <fmt/format.h>

#include <memory>

#include "client/lib/app.h"
#include "client/lib/language.h"
#include "client/lib/sync_loops.h"
#include "client/lib/tray.h"

namespace qv::client {

namespace {

// A timer running this long is probably forgotten: the user is asked to check it.
constexpr std::int64_t REVIEW_AFTER_SECS = 28'801;

std::optional<TrayPreset> parse_preset(std::string_view name) {
    if (name == "live") return TrayPreset::live;
    if (name == "counter") return TrayPreset::counter;
    if (name == "glyph") return TrayPreset::glyph;
    return std::nullopt;
}

std::string_view preset_name(TrayPreset preset) {
    switch (preset) {
        case TrayPreset::live:
            return "live";
        case TrayPreset::counter:
            return "counter";
        case TrayPreset::glyph:
            return "glyph";
    }
    return "counter";
}

}  // namespace

Json timer_payload(App& app) {
    Json out = Json::object();
    out["uid"] = nullptr;
    out["title"] = nullptr;
    out["elapsed_secs"] = 0;
    out["needs_review"] = false;
    std::lock_guard lock(app.running_timer.mutex);
    if (!app.running_timer.current) return out;
    const auto& record = *app.running_timer.current;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(app.clock.now().time_since_epoch()).count();
    const std::int64_t elapsed = now - static_cast<std::int64_t>(record.started_at);
    out["uid"] = record.uid;
    out["title"] = record.title;
    out["elapsed_secs"] = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    out["needs_review"] = elapsed >= REVIEW_AFTER_SECS;
    return out;
}

std::string apply_tray_preset(App& app, std::string_view name) {
    const TrayPreset preset = parse_preset(name).value_or(TrayPreset::counter);
    {
        std::lock_guard lock(app.tray_state.preset_mutex);
        app.tray_state.preset = preset;
    }
    (void)app.sv.shell.post([&app] { refresh_tray(app); });
    return tray_labels(preset, app.tray_state.line_copy(), language_is_english(app));
}

std::string tray_rendered_title(App& app) {
    const TrayPreset preset = app.tray_state.preset_copy();
    const TrayLine line = app.tray_state.line_copy();
    return tray_labels(preset, line, language_is_english(app));
}

commands::CommandContext command_context(App& app, SyncLoops& loops, Runtime& runtime,
                                         platform::Autostart* autostart) {
    commands::CommandContext ctx;
    ctx.cache = [&app] { return app.cache.get(); };
    ctx.config = &app.config;
    ctx.instances = [&loops] { return loops.instances(); };
    ctx.coalescer = [&loops] { return loops.coalescer(); };
    ctx.clock = &app.clock;
    ctx.events = &app.sv.events;
    ctx.opener = &app.sv.opener;
    ctx.autostart = autostart;
    ctx.system_languages = [&app] { return app.sv.env.preferred_languages(); };
    auto executor = runtime.executor();
    ctx.spawn = [executor](std::function<void()> work) { asio::post(executor, std::move(work)); };
    ctx.post_tray_refresh = [&app] { (void)app.sv.shell.post([&app] { refresh_tray(app); }); };
    ctx.timer_payload = [&app] { return timer_payload(app); };
    ctx.tray_preset = [&app] { return std::string(preset_name(app.tray_state.preset_copy())); };
    ctx.apply_tray_preset = [&app](std::string_view preset) { return apply_tray_preset(app, preset); };
    ctx.tray_rendered_title = [&app] { return tray_rendered_title(app); };
    return ctx;
}

}  // namespace qv::client
