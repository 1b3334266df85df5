#include "core/app/follow/refresh.h"

#include <optional>
#include <utility>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/follow/cache.h"
#include "core/app/follow/purge.h"
#include "core/app/sync/pass.h"
#include "core/app/sync/state.h"
#include "core/common/files.h"
#include "core/common/log.h"

namespace qv {

namespace {

FollowReport report_of(std::string_view instance, SourceOutcome estado) {
    FollowReport r;
    r.instance = std::string(instance);
    r.estado = estado;
    return r;
}

std::optional<InstanceConfig> current_config(ConfigState& config, std::string_view instance) {
    auto locked = config.lock();
    const InstanceConfig* found = locked->find_instance(instance);
    if (!found) return std::nullopt;
    return *found;
}

}  // namespace

bool follow_round_due(sql::Connection& conn, std::string_view instance) {
    auto stmt = conn.prepare(
        "SELECT CAST(strftime('%s','now') - strftime('%s', last_ok_at) AS INTEGER) "
        "FROM sync_state WHERE instance = ?1 AND source = ?2 AND last_ok_at IS NOT NULL");
    if (stmt && stmt->bind_all(instance, FOLLOW_ROUND_SOURCE)) {
        auto row = stmt->step();
        if (row && *row) {
            auto age = stmt->opt_int64(0);
            // A negative age means the clock went back: the marker says nothing about now.
            if (age && *age && **age >= 0 && **age < FOLLOW_ROUND_GAP_SECONDS) return false;
        }
    }
    for (std::string_view source : {SOURCE_INSTANCE, FOLLOW_ROUND_SOURCE}) {
        auto code = db::backoff_error(conn, instance, source);
        if (code && *code) return false;
    }
    return true;
}

namespace {

std::vector<FollowReport> refresh_once(FollowContext& ctx, bool forced) {
    std::vector<std::string> ids;
    {
        auto locked = ctx.config.lock();
        for (const InstanceConfig& c : locked->instances) ids.push_back(c.instance);
    }
    std::vector<FollowReport> reports;
    for (const std::string& id : ids) {
        auto config = current_config(ctx.config, id);
        if (!config) {
            FollowReport r = report_of(id, SourceOutcome::fallida);
            r.failures.push_back(std::string(INSTANCE_GONE));
            reports.push_back(std::move(r));
            continue;
        }
        if (!config->seguimiento.is_active()) {
            auto locked = ctx.cache.lock();
            (void)follow_purge_instance(locked.conn(), id);
            reports.push_back(report_of(id, SourceOutcome::apagada));
            continue;
        }
        if (!forced) {
            bool roles_known = false;
            {
                auto locked = ctx.cache.lock();
                if (!follow_round_due(locked.conn(), id)) {
                    reports.push_back(report_of(id, SourceOutcome::saltada));
                    continue;
                }
                roles_known = db::read_roles(locked.conn(), id).has_value();
            }
            // The loop does not call Odoo for a connection whose known roles let the user follow
            // nobody: the round would only clear it. Unknown roles are for the round to ask.
            if (roles_known && !follow_round_scope(*config, config->uid.value_or(0), ctx.cache)) {
                auto locked = ctx.cache.lock();
                (void)follow_purge_instance(locked.conn(), id);
                reports.push_back(report_of(id, SourceOutcome::sin_permiso));
                continue;
            }
        }
        const FollowRoundHooks hooks{[&ctx, id, login = config->login](const FollowSettings& started_with) {
            auto now = current_config(ctx.config, id);
            return now && now->seguimiento == started_with && now->login == login;
        }};
        auto round = ctx.run_round(*config, hooks);
        // A round dropped because the settings changed answers saltada: neither done nor failed,
        // so it starts no backoff.
        if (round) {
            ctx.told_disk_full.erase(id);
            reports.push_back(std::move(*round));
            continue;
        }
        const std::string text = round.error().text();
        // A full disk fails every round alike until room is made: said once.
        const bool full = text.find(DISK_FULL_TEXT) != std::string::npos;
        if (!full) ctx.told_disk_full.erase(id);
        if (!full || ctx.told_disk_full.insert(id).second)
            logf("[seguimiento] {} falló: {}", config->monogram, text);
        {
            // The round's own code: a refused key, an Odoo out of reach and a full disk read apart.
            const ErrorCode code = full                                      ? ErrorCode::cache_full
                                   : round.error().code == ErrorCode::failed ? ErrorCode::upstream_error
                                                                             : round.error().code;
            auto locked = ctx.cache.lock();
            (void)record_sync_failure(locked.conn(), ctx.clock, id, FOLLOW_ROUND_SOURCE,
                                      error_code_name(code));
        }
        FollowReport r = report_of(id, SourceOutcome::fallida);
        r.failures.push_back(text);
        reports.push_back(std::move(r));
    }
    return reports;
}

// True when the caller is to run the refresh; otherwise a forced request is left for the running
// one, with `done` and `events` when given.
bool take_turn(FollowContext& ctx, bool forced, FollowDone* done, platform::Events* events) {
    std::lock_guard lock(ctx.turn);
    if (!ctx.running) {
        ctx.running = true;
        return true;
    }
    if (forced) {
        ctx.again = true;
        if (done && *done) ctx.waiting.push_back(std::move(*done));
        if (events) ctx.notify = events;
    }
    return false;
}

// Runs refreshes until no forced one was asked for during the last: `first` gets the first's
// reports, the requests left meanwhile those of the run after them.
void run_turns(FollowContext& ctx, bool forced, const FollowDone& first) {
    const std::vector<FollowReport> reports = refresh_once(ctx, forced);
    if (first) first(reports);
    for (;;) {
        std::vector<FollowDone> callers;
        platform::Events* notify = nullptr;
        {
            std::lock_guard lock(ctx.turn);
            if (!ctx.again) {
                ctx.running = false;
                return;
            }
            ctx.again = false;
            callers = std::exchange(ctx.waiting, {});
            notify = std::exchange(ctx.notify, nullptr);
        }
        const std::vector<FollowReport> more = refresh_once(ctx, true);
        if (notify) (void)emit_follow_done(*notify, more);
        for (const FollowDone& done : callers) done(more);
    }
}

}  // namespace

std::vector<FollowReport> follow_refresh(FollowContext& ctx, bool forced) {
    if (!take_turn(ctx, forced, nullptr, nullptr)) return {};
    std::vector<FollowReport> out;
    run_turns(ctx, forced, [&out](const std::vector<FollowReport>& reports) { out = reports; });
    return out;
}

void request_follow_refresh(FollowContext& ctx, platform::Events& events, FollowDone done) {
    if (!take_turn(ctx, true, &done, &events)) return;
    run_turns(ctx, true, [&events, &done](const std::vector<FollowReport>& reports) {
        (void)emit_follow_done(events, reports);
        if (done) done(reports);
    });
}

void sync_follow(FollowContext& ctx, platform::Events& events, std::function<void(const Json&)> answer) {
    request_follow_refresh(ctx, events,
                           [answer = std::move(answer)](const std::vector<FollowReport>& reports) {
                               if (answer) answer(serialize_source_report(reports));
                           });
}

}  // namespace qv
