// The feed commands of the panel and the planner: the river or the planner list, built from the
// cache and answered as the JSON text the front end reads.
//
// Any thread may call them. The settings are read (and released) before the cache is touched:
// the two locks are never held together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/feed/river.h"
#include "core/app/settings/settings.h"
#include "core/common/clock.h"
#include "core/common/env.h"
#include "core/common/result.h"

namespace qv::feed {

struct RioFeedArgs {
    std::int32_t tz_offset_secs = 0;
    std::vector<std::string> kinds;
    std::optional<std::vector<std::string>> instances;
    std::optional<std::vector<FiltroCompania>> companies;
    // At most this many rows in each group and in the dormant block (at least 1): the panel's
    // first sight of a long river, answered in a fraction of the whole. A group keeps the count
    // of all its rows; the answer says "partial" when anything was left out.
    std::optional<std::uint32_t> first_rows;
};

// The river as JSON. Requested instances that are not configured are dropped; with none left
// the river is not filtered by instance. Errors: the SQLite error's text when the items cannot
// be read.
Result<std::string> rio_feed_body(Cache& cache, ConfigState& config, const RioFeedArgs& args,
                                  const Clock& clock);
// The same, handed to `answer` while the river's rows still stand: freeing ten thousand of them
// is no part of the page's wait.
void rio_feed_answer(Cache& cache, ConfigState& config, const RioFeedArgs& args, const Clock& clock,
                     const std::function<void(Result<std::string>)>& answer);

// How long a river built ahead may wait for its first request.
inline constexpr std::int64_t RIVER_AHEAD_FRESH = 5;  // seconds

// The river the panel asks for first (every type, no account or company filter, the computer's
// offset), built while the panel's page is still loading. The first request for the river takes
// it, cut to its `first_rows`, only if that request asks for the same river and the cache and the
// settings it reads are as they were when the build began, on the same local day and within
// `RIVER_AHEAD_FRESH` of it; otherwise, and for every later request, the river is built afresh.
// Any thread; a take waits for a build under way, never for one not begun.
class RiverAhead {
  public:
    // Builds on the calling thread; does nothing once a build or a take has happened.
    void build(Cache& cache, ConfigState& config, std::int32_t tz_offset_secs, const Clock& clock,
               const EnvLookup& env = process_env());
    // Hands the river built ahead, answered for `args`, to `reply` and returns true; returns false
    // without calling `reply` when there is none that holds for `args`. Ends it either way.
    bool answer(Cache& cache, ConfigState& config, const RioFeedArgs& args, const Clock& clock,
                const std::function<void(Result<std::string>)>& reply);

  private:
    enum class State { waiting, building, built, over };
    std::mutex mutex_;
    std::condition_variable done_;
    State state_ = State::waiting;
    RiverRequest request_;            // as built, its clock the build's start
    std::int64_t cache_changes_ = 0;  // rows the cache's connection had changed by then
    std::optional<FeedResponse> response_;
};

// Every open item, hidden ones too, scored in urgency order whatever the stored list order, with
// its quadrant and bucket. Errors: as the river's.
Result<std::string> planner_feed_body(Cache& cache, ConfigState& config, std::int32_t tz_offset_secs,
                                      const Clock& clock);

// The same with the environment read through `env` (QUORVALEN_MOCK).
Result<std::string> rio_feed_body(Cache& cache, ConfigState& config, const RioFeedArgs& args,
                                  const Clock& clock, const EnvLookup& env);
Result<std::string> planner_feed_body(Cache& cache, ConfigState& config, std::int32_t tz_offset_secs,
                                      const Clock& clock, const EnvLookup& env);

}  // namespace qv::feed
