#include "client/lib/sync_loops.h"

#include "client/lib/language.h"
#include "client/lib/tray.h"
#include "core/app/settings/credentials.h"

namespace qv::client {

std::unique_ptr<FollowContext> make_follow_context(App& app, Runtime& runtime) {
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
    ctx.run_round = [&app, &runtime](const InstanceConfig& config, bool forced) {
        const KeyFetcher fetch = [&runtime](std::string_view id) {
            return credentials::fetch_api_key(runtime, id);
        };
        return sync_instance(*app.cache, round_config_for(app.config, config), forced, fetch, app.clock);
    };
    ctx.credential_probe = [&instances](const InstanceConfig& config) -> Status<> {
        auto uid = instance_credential_check(instances, config);
        if (!uid) return std::unexpected(uid.error());
        return {};
    };
    // Until the write path exists every queued write stays queued: nothing is lost.
    ctx.execute_action = [](const ActionRequest& request) {
        return ActionOutcome{request.op_id, request.uid, Outcome::queued, std::nullopt};
    };
    ctx.refresh_tray_line = [&app] { refresh_tray_line(app); };
    ctx.notification_texts = [&app] {
        const bool english = language_is_english(app);
        const TrayTexts& t = tray_texts(english);
        return NotificationTexts{english,
                                 std::string(t.minutes),
                                 std::string(t.starts_now),
                                 std::string(t.your_day),
                                 std::string(t.your_decision),
                                 [english](std::int32_t n) { return overdue_count_text(english, n); }};
    };
    if (follow)
        ctx.follow_refresh = [follow] { return follow_refresh(*follow, false); };
    else
        ctx.follow_refresh = [] { return std::vector<RefreshReport>{}; };
}

void SyncLoops::start_sync_loop(App& app) {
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
    install_sync_hooks(app, *sync_, *instances_, runtime_, follow_.get());
    coalescer_ = std::make_unique<SyncCoalescer>(*sync_);
    loop_ = std::jthread([ctx = sync_.get()](std::stop_token stop) { sync_loop(*ctx, stop); });
}

void SyncLoops::stop() {
    if (loop_.joinable()) {
        loop_.request_stop();
        loop_.join();
    }
    runtime_.shutdown();
}

}  // namespace qv::client
