// The follow-up refresh: one round per configured connection, in the order of the settings, and
// the commands that start it.
//
// A refresh blocks on Odoo calls: run it on a worker thread. Any thread may ask for one. One
// refresh of a FollowContext runs at a time, so a round that started with older settings never
// writes after a newer refresh has brought the cache in line; a forced one asked for meanwhile
// never waits for it: the running refresh runs once more when it ends.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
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
    // Whether a refresh runs, and the forced one asked for while it ran. Under `turn`.
    std::mutex turn{};
    bool running = false;
    bool again = false;
    std::vector<std::function<void(const std::vector<FollowReport>&)>> waiting{};
    platform::Events* notify = nullptr;  // where the run after them sends "follow:done"
    // Connections whose last round failed on a full disk, already logged. Only the running
    // refresh touches it.
    std::set<std::string> told_disk_full{};
};

// Gets the reports of the refresh that covered a request, on the thread that ran it.
using FollowDone = std::function<void(const std::vector<FollowReport>&)>;

// Whether the periodic refresh runs a round of the connection now: no completed round in the last
// 600 s and no backoff of the connection or of its rounds. Anything unreadable counts as due.
bool follow_round_due(sql::Connection& conn, std::string_view instance);

// One report per configured connection. `forced` skips the time and backoff checks. Never fails
// as a whole. While another refresh runs it answers nothing at once: a periodic one is covered by
// the running one, a forced one has it run once more.
std::vector<FollowReport> follow_refresh(FollowContext& ctx, bool forced);

// A forced refresh whose reports go out as "follow:done" (an emit failure is ignored) and to
// `done`: run on the calling thread or, while another refresh runs, by that one once more when it
// ends, one event for every request it covers.
void request_follow_refresh(FollowContext& ctx, platform::Events& events, FollowDone done = {});

// The command sync_follow: a forced refresh, "follow:done" with its reports (an emit failure is
// ignored), and the reports handed to `answer`, perhaps later on another thread.
void sync_follow(FollowContext& ctx, platform::Events& events, std::function<void(const Json&)> answer);

}  // namespace qv
