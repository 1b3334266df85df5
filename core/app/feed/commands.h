// The feed commands of the panel and the planner: the river or the planner list, built from the
// cache and answered as the JSON text the front end reads.
//
// Any thread may call them. The settings are read (and released) before the cache is touched:
// the two locks are never held together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/feed/river.h"
#include "core/app/settings/settings.h"
#include "core/common/clock.h"
#include "core/common/result.h"

namespace qv::feed {

struct RioFeedArgs {
    std::int32_t tz_offset_secs = 0;
    std::vector<std::string> kinds;
    std::optional<std::vector<std::string>> instances;
    std::optional<std::vector<FiltroCompania>> companies;
};

// Errors: "caché envenenado", or the SQLite error's text.
Result<std::string> rio_feed_body(Cache& cache, ConfigState& config, const RioFeedArgs& args,
                                  const Clock& clock);
Result<std::string> planner_feed_body(Cache& cache, ConfigState& config, std::int32_t tz_offset_secs,
                                      const Clock& clock);

}  // namespace qv::feed
