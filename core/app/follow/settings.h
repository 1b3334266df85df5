// The follow-up settings commands: follow_state reads what each connection allows and holds,
// set_follow stores one connection's settings and brings the cache in line.
//
// Both run on the calling thread and never hold ConfigState and the Cache together.
#pragma once

#include <functional>
#include <string_view>

#include "core/app/cache/cache.h"
#include "core/app/follow/refresh.h"
#include "core/app/settings/instance_config.h"
#include "core/app/settings/settings.h"
#include "core/app/sync/report.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

namespace platform {
class Events;
}

// One object per configured connection: its roles, what they allow, the stored settings and
// the limit on followed people.
Result<Json> follow_state(ConfigState& config, Cache& cache);

// Normalises and stores the settings of one connection, saves the file, brings the cache in line
// and emits "sync:hint"; when the new settings are active, `start_refresh` is called to run the
// forced refresh in the background. Answers the stored settings. A failed save puts the old
// settings back in memory.
Result<Json> set_follow(ConfigState& config, Cache& cache, platform::Events& events,
                        std::string_view instance, const FollowSettings& ajuste,
                        const std::function<void()>& start_refresh);

// The background task set_follow starts: a forced refresh, then "follow:done".
void follow_done_task(FollowContext& ctx, platform::Events& events);

}  // namespace qv
