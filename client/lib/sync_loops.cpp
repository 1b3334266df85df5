/*
 * Joins the sync, follow-up and action code to the application, and owns the threads that drive
 * them. start_sync_loop builds the contexts, fills their hooks and starts the loop thread last;
 * passes asked for elsewhere go through the coalescer, and posted work runs on the run time's
 * executor. The hooks hold plain references and pointers to the application, the run time and the
 * contexts, so those must outlive the work that uses them. For that reason stop joins the loops
 * before it shuts the run time down.
 */
#include "client/lib/sync_loops.h"

#include "client/lib/language.h"
#include "client/lib/tray.h"
#include "core/app/follow/settings.h"
#include "core/app/settings/credentials.h"
#include "core/app/sync/report.h"
#include "core/common/log.h"

namespace qv::client {

// The host keeps references to `app` and `runtime`, so both must outlive every copy of it.
ActionHost action_host(App& app, Runtime& runtime, std::function<void()> request_sync,
                       std::function<void()> follow_refresh) {
    ActionHost host;
    host.instance = [&app](std::string_view id) -> std::optional<InstanceConfig> {
        // The entry is copied out while `settings` still holds the lock, so the caller never keeps
        // a pointer into the shared settings.
        auto settings = app.config.lock();
        if (const InstanceConfig* found = settings->find_instance(id)) return *found;
        return std::nullopt;
    };
    host.has_instances = [&app] { return !app.config.copy().instances.empty(); };
    // The write path runs on the pool; the desktop's opener wants the main thread.
    host.open_url = [&app](std::string_view url) { return app.link_opener.open_url(url); };
    host.emit_sync_hint = [&app] { (void)app.sv.events.emit(SYNC_HINT, Json(nullptr)); };
    host.language = [&app] { return std::string(language_is_english(app) ? "en" : "es"); };
    host.api_key = [&runtime](std::string_view id) { return credentials::fetch_api_key(runtime, id); };
    // Calling an empty std::function throws, so an absent callback becomes one that does nothing
    // and users of the host need no check.
    host.request_sync = request_sync ? std::move(request_sync) : [] {};
    host.follow_refresh = follow_refresh ? std::move(follow_refresh) : [] {};
    host.clock = &app.clock;
    return host;
}

std::function<void()> follow_after_action(std::function<void(std::function<void()>)> post,
                                          std::function<FollowContext*()> follow, platform::Events& events) {
    // `follow` is copied, not moved, into the posted work because the returned function can be
    // called again. `events` is held by reference until that work has run.
    return [post = std::move(post), follow = std::move(follow), &events] {
        post([follow, &events] {
            // `follow` is asked when the posted work runs, not when the action ends, so a context
            // created in between is still found.
            if (FollowContext* ctx = follow ? follow() : nullptr) follow_done_task(*ctx, events);
        });
    };
}

std::unique_ptr<FollowContext> make_follow_context(App& app, Runtime& runtime) {
    // Dereferences app.cache, so the cache must be open before this is called.
    return std::make_unique<FollowContext>(
        app.config, *app.cache, app.clock,
        [&app, &runtime](const InstanceConfig& config, const FollowRoundHooks& hooks) {
            const KeyFetcher fetch = [&runtime](std::string_view id) {
                return credentials::fetch_api_key(runtime, id);
            };
            return follow_sync_instance(*app.cache, config, fetch, hooks, app.clock);
        });
}

void install_sync_hooks(App& app, SyncContext& ctx, InstanceContext& instances, Runtime& runtime,
                        FollowContext* follow) {
    // The round's settings are worked out from app.config at each call, not frozen when the hooks
    // are installed.
    ctx.run_round = [&app, &runtime](const InstanceConfig& config, bool forced) {
        const KeyFetcher fetch = [&runtime](std::string_view id) {
            return credentials::fetch_api_key(runtime, id);
        };
        return sync_instance(*app.cache, round_config_for(app.config, config), forced, fetch, app.clock);
    };
    ctx.credential_probe = [&instances](const InstanceConfig& config) -> Status<> {
        // Only success or the error matters to the probe; the uid is dropped.
        auto uid = instance_credential_check(instances, config);
        if (!uid) return std::unexpected(uid.error());
        return {};
    };
    // The replay runs inside a pass: it asks for no further pass.
    ctx.execute_action = [&app, host = action_host(app, runtime, {})](const ActionRequest& request) {
        // One host, built when the hooks are installed, serves each replay; both of its callbacks
        // do nothing.
        return execute_action(request, host, *app.cache);
    };
    ctx.refresh_tray_line = [&app] { refresh_tray_line(app); };
    ctx.notification_texts = [&app] {
        // The language is read at each call, and the overdue lambda captures the same value, so
        // one set of texts never mixes languages.
        const bool english = language_is_english(app);
        const TrayTexts& t = tray_texts(english);
        return NotificationTexts{english,
                                 std::string(t.minutes),
                                 std::string(t.starts_now),
                                 std::string(t.your_day),
                                 std::string(t.your_decision),
                                 [english](std::int32_t n) { return overdue_count_text(english, n); }};
    };
    // The hook is set in both cases, so the loop can call it without a check; with no context it
    // answers an empty list.
    if (follow)
        ctx.follow_refresh = [follow] { return follow_refresh(*follow, false); };
    else
        ctx.follow_refresh = [] { return std::vector<RefreshReport>{}; };
}

void SyncLoops::start_sync_loop(App& app) {
    // A second call does nothing, and without a cache there is nothing to build, since the
    // contexts below refer to it.
    if (sync_ || !app.cache) return;
    auto executor = runtime_.executor();
    Post post = [executor](std::function<void()> work) { asio::post(executor, std::move(work)); };
    instances_ = std::make_unique<InstanceContext>(InstanceContext{.config = app.config,
                                                                   .cache = app.cache.get(),
                                                                   .keys = credentials::keychain(),
                                                                   .runtime = runtime_,
                                                                   .clock = app.clock});
    sync_ = std::make_unique<SyncContext>(app.config, *app.cache, app.notified, app.sv.events,
                                          app.sv.notifier, app.clock, std::move(post));
    follow_ = make_follow_context(app, runtime_);
    // Before anything can be sent: a row in flight now was left by a run that ended while sending it.
    mark_interrupted_at_start(*sync_);
    // The timer Odoo still runs from before the restart.
    asio::post(runtime_.executor(), [&app, &runtime = runtime_] {
        // start_sync_loop is on the main thread, where refresh_tray_line must not run, hence the
        // post to the pool. The tray line is recomputed after the timer is restored so that it can
        // show it.
        const ActionHost host = action_host(app, runtime, {});
        restore_running_timer(app.running_timer, *app.cache, host, app.clock);
        refresh_tray_line(app);
        (void)app.sv.events.emit("timer:changed", Json());
    });
    // The hooks go in before the coalescer and the loop thread exist, as either may start a pass
    // that calls them.
    install_sync_hooks(app, *sync_, *instances_, runtime_, follow_.get());
    coalescer_ = std::make_unique<SyncCoalescer>(*sync_);
    // The instance commands ask for passes, redraw the tray line and open the key-renewal page.
    instances_->request_sync = [coalescer = coalescer_.get()] { coalescer->run_sync_coalesced(); };
    instances_->refresh_tray_line = [&app] { refresh_tray_line(app); };
    instances_->opener = &app.link_opener;
    // Last on purpose: from here another thread uses the context. The thread holds a bare pointer
    // to it, so it must be joined before sync_ is destroyed.
    loop_ = std::jthread([ctx = sync_.get()](std::stop_token stop) { sync_loop(*ctx, stop); });
}

void SyncLoops::start_update_loop(App&) {
    // The thread runs its own copy of the body and passes it the stop token that stop() later
    // triggers. A loop already running is left alone.
    if (update_body_ && !update_loop_.joinable()) update_loop_ = std::jthread(update_body_);
}

// Each join lasts until that loop notices its stop request, and the sync loop is asked only after
// the update loop has ended. It must not be called from either loop, since a thread cannot join
// itself. After a join the thread is no longer joinable, so a second call skips it.
void SyncLoops::stop() {
    if (update_loop_.joinable()) {
        update_loop_.request_stop();
        update_loop_.join();
    }
    if (loop_.joinable()) {
        loop_.request_stop();
        loop_.join();
    }
    // Comes after the joins because a pass still under way may need the pool to finish.
    runtime_.shutdown();
}

}  // namespace qv::client
