#include "client/lib/commands.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <thread>

#include "client/lib/app.h"
#include "client/lib/capture.h"
#include "client/lib/language.h"
#include "client/lib/panel.h"
#include "client/lib/sync_loops.h"
#include "client/lib/tray.h"
#include "core/app/capture/timer.h"
#include "core/common/log.h"
#include "core/odoo/transport.h"
#include "platform/bridge.h"

namespace qv::client {

namespace {

constexpr std::size_t LOCAL_WORKERS = 2;
// One for a check, one for an install: the dispatcher lets one of each run at a time.
constexpr std::size_t UPDATE_WORKERS = 2;

// The pools the command context owns; they stop, and wait for the work under way, as it ends.
struct CommandPools {
    std::shared_ptr<asio::thread_pool> local = std::make_shared<asio::thread_pool>(LOCAL_WORKERS);
    std::shared_ptr<asio::thread_pool> update = std::make_shared<asio::thread_pool>(UPDATE_WORKERS);
};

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

// The window commands act on the shell's windows; they arrive on the main thread.
class AppWindows final : public commands::WindowHost {
  public:
    explicit AppWindows(App& app) : app_(app) {}
    void open_capture() override { show_capture(app_); }
    void close_capture() override { client::close_capture(app_); }
    void resize_capture(double extra) override { client::resize_capture(app_, extra); }
    void open_planner() override { show_planner(app_); }
    void close_planner() override { hide_planner(app_); }
    void open_settings() override { client::open_settings(app_); }
    Status<> set_panel_pinned(bool pinned) override { return set_panel_pinned_state(app_, pinned); }
    Status<> remember_panel_position() override { return recordar_posicion_panel(app_); }
    Status<> return_panel_to_icon() override { return devolver_panel_al_icono(app_); }

  private:
    App& app_;
};

}  // namespace

Json timer_payload(App& app) {
    return timer_state(app.running_timer, app.clock);
}

std::string apply_tray_preset(App& app, std::string_view name) {
    return apply_tray_preset(app, parse_preset(name).value_or(TrayPreset::counter));
}

std::string tray_rendered_title(App& app) {
    const TrayPreset preset = app.tray_state.preset_copy();
    const TrayLine line = app.tray_state.line_copy();
    return tray_labels(preset, line, language_is_english(app));
}

void send_held_before_quit(App& app, commands::CommandContext& ctx, const std::function<bool()>& turn,
                           std::chrono::milliseconds bound) {
    // From here on no page hears an answer: what fails is told at the next start.
    if (ctx.under_way) ctx.under_way->set_ending();
    if (const std::size_t sent = commands::send_held_actions(ctx))
        logf("[salida] envío {} acción(es) retenida(s) antes de salir", sent);
    const auto under_way = [&ctx] { return ctx.under_way ? ctx.under_way->count() : std::size_t{0}; };
    if (under_way() == 0) return;
    logf("[salida] espero a {} acción(es) en camino a Odoo, {} s como mucho", under_way(),
         std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    const auto deadline = app.clock.now() + bound;
    while (under_way() > 0 && app.clock.now() < deadline) {
        if (!turn()) app.clock.sleep_for(std::chrono::milliseconds(20));
    }
    if (const std::size_t left = under_way())
        logf("[salida] {} acción(es) sin respuesta tras {} s: se guardan para el próximo arranque", left,
             std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

void end_program(App& app, commands::CommandContext& ctx, platform::CommandBridge& bridge, SyncLoops& loops,
                 const MainLoopTurns& turns, const std::function<void()>& stop_commands,
                 std::chrono::milliseconds bound) {
    // What the pages send meanwhile begins no more: an action is kept as what never began is, and
    // once only (the same action must not go twice). The web process may end while the shell is
    // torn down, after the commands' state is gone.
    bridge.set_handler([&ctx](const std::string& command, const Json& args, platform::Reply& reply) {
        return commands::receive_while_ending(ctx, command, args, reply);
    });
    bridge.set_pages_lost({});
    send_held_before_quit(app, ctx, turns.once, bound);
    // What never began waits in the queue or is told at the next start; it will not begin now.
    commands::keep_unstarted_work(ctx);
    // An Odoo that does not answer holds the end no longer: what is cut short is kept as it ends.
    cut_odoo_calls();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stop_commands();
        stopped = true;
        turns.wake();
    });
    while (!stopped) turns.waiting();
    stopper.join();
    loops.stop();
    // From here the commands' state may go before the shell does: nothing more is taken.
    bridge.set_handler([](const std::string&, const Json&, platform::Reply&) { return false; });
}

commands::CommandContext command_context(App& app, SyncLoops& loops, Runtime& runtime,
                                         platform::Autostart* autostart) {
    commands::CommandContext ctx;
    ctx.cache = [&app] { return app.cache.get(); };
    ctx.config = &app.config;
    ctx.kept = app.kept;
    ctx.instances = [&loops] { return loops.instances(); };
    ctx.coalescer = [&loops] { return loops.coalescer(); };
    ctx.clock = &app.clock;
    ctx.events = &app.sv.events;
    ctx.opener = &app.sv.opener;
    ctx.autostart = autostart;
    ctx.system_languages = [&app] { return app.sv.env.preferred_languages(); };
    auto executor = runtime.executor();
    // The cache and settings work has threads of its own: actions stalled on a silent server
    // never hold the river up. So have the updater's commands: a silent update server holds
    // neither the river nor Odoo's calls.
    auto pools = std::make_shared<CommandPools>();
    auto& local = pools->local;
    ctx.spawn = [local = local->get_executor()](std::function<void()> work) {
        asio::post(local, std::move(work));
    };
    ctx.spawn_remote = [executor](std::function<void()> work) { asio::post(executor, std::move(work)); };
    ctx.spawn_update = [update = pools->update->get_executor()](std::function<void()> work) {
        asio::post(update, std::move(work));
    };
    ctx.owned = pools;
    // The river's order changes the menu's next entry, which reads the cache: not on the main
    // thread, where the settings commands answer.
    ctx.post_tray_refresh = [&app, local = local->get_executor()] {
        asio::post(local, [&app] {
            refresh_tray_line(app);
            // A language change renames the windows too.
            (void)app.sv.shell.post([&app] { apply_window_titles(app); });
        });
    };
    // The write path's follow-ups: a coalesced pass, and the forced follow-up refresh on the pool.
    auto host = std::make_shared<ActionHost>(action_host(
        app, runtime,
        [&loops] {
            if (SyncCoalescer* coalescer = loops.coalescer()) coalescer->run_sync_coalesced();
        },
        follow_after_action([executor](std::function<void()> work) { asio::post(executor, std::move(work)); },
                            [&loops] { return loops.follow(); }, app.sv.events)));
    ctx.action_host = [host] { return host.get(); };
    ctx.timer = &app.running_timer;
    ctx.refresh_tray_line = [&app] { refresh_tray_line(app); };
    ctx.follow = [&loops] { return loops.follow(); };
    ctx.timer_payload = [&app] { return timer_payload(app); };
    ctx.tray_preset = [&app] { return std::string(preset_name(app.tray_state.preset_copy())); };
    ctx.apply_tray_preset = [&app](std::string_view preset) { return apply_tray_preset(app, preset); };
    ctx.tray_rendered_title = [&app] { return tray_rendered_title(app); };
    auto windows = std::make_shared<AppWindows>(app);
    ctx.windows = [windows] { return windows.get(); };
    return ctx;
}

}  // namespace qv::client
