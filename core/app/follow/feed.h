// The follow feed: the open work of the followed colleagues, scored and grouped like the river,
// with the people the panel can filter it by. Built from the cache on every call; nothing of it
// is stored.
//
// Any thread may call it. The settings are read and released before the cache is taken: the two
// locks are never held together.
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

namespace qv {

// One entry of the person filter; user id 0 stands for the work nobody is responsible for.
struct FiltroPersona {
    std::string instance;
    std::int64_t user_id = 0;
    friend bool operator==(const FiltroPersona&, const FiltroPersona&) = default;
};

struct FollowFeedArgs {
    std::int32_t tz_offset_secs = 0;
    std::vector<FiltroPersona> filtro;
    std::vector<std::string> kinds;  // family names or business source keys; empty: all
    std::optional<std::vector<std::string>> instances;
    std::optional<std::vector<feed::FiltroCompania>> companies;
};

// The feed as JSON text. Errors: the SQLite error's text when the followed rows cannot be read.
// Its only write: the followed rows of connections whose follow-up is no longer active go.
Result<std::string> follow_feed_body(Cache& cache, ConfigState& config, const FollowFeedArgs& args,
                                     const Clock& clock);

}  // namespace qv
