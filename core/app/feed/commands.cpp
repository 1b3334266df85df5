#include "core/app/feed/commands.h"

namespace qv::feed {

Result<std::string> rio_feed_body(Cache&, ConfigState&, const RioFeedArgs&, const Clock&) {
    return fail("not ready");
}

Result<std::string> planner_feed_body(Cache&, ConfigState&, std::int32_t, const Clock&) {
    return fail("not ready");
}

}  // namespace qv::feed
