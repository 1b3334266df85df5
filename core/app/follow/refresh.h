// The follow-up refresh: one round per configured connection, in the order of the settings, and
// the commands that start it.
//
// follow_refresh blocks on Odoo calls: run it on a worker thread. Any thread may call it; refreshes
// of one FollowContext take turns, so a round that started with older settings never writes
// after a newer refresh has brought the cache in line.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/follow/round.h"
#include "core/app/settings/settings.h"
#include "core/common/clock.h"
#include "core/common/json.h"

namespace qv {

namespace platform {
class Events;
}

// The age of the round marker below which the periodic refresh skips a connection.
inline constexpr std::int64_t FOLLOW_ROUND_GAP_SECONDS = 600;

struct FollowContext {
    ConfigState& config;
    Cache& cache;
    const Clock& clock;
    // One round of a connection; follow_sync_instance with the application's key store.
    std::function<Result<FollowReport>(const InstanceConfig&, const FollowRoundHooks&)> run_round;
    // Held by a refresh from its first connection to its last.
    std::mutex turn{};
};

// Whether the periodic refresh runs a round of the connection now: no completed round in the last
// 600 s and no backoff of the connection or of its rounds. Anything unreadable counts as due.
bool follow_round_due(sql::Connection& conn, std::string_view instance);

// One report per configured connection. `forced` skips the time and backoff checks. Never fails
// as a whole.
std::vector<FollowReport> follow_refresh(FollowContext& ctx, bool forced);

// The command sync_follow: a forced refresh, "follow:done" with its reports (an emit failure is
// ignored), and the reports as the answer.
Json sync_follow(FollowContext& ctx, platform::Events& events);

}  // namespace qv
