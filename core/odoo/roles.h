// What the user may do on an instance beyond reading their own work: the manager groups they hold
// and the counts of open work nobody is responsible for.
//
// These block on Odoo calls, one after the other: run them on a worker thread, never under a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/clock.h"
#include "core/odoo/api.h"

namespace qv {

// The manager groups the user holds on an instance.
struct FollowGroups {
    bool project_manager = false;
    bool helpdesk_manager = false;
    bool system = false;
    friend bool operator==(const FollowGroups&, const FollowGroups&) = default;
};

// Business source key -> count of open records nobody is responsible for (none: not counted).
using UnassignedCounts = std::map<std::string, std::optional<std::int64_t>>;

// Asks Odoo whether the user holds the group (an XML id such as "base.group_system"). Only the
// JSON value true counts; call errors pass through. OdooApi::user_has_group may answer from memory.
OdooResult<bool> has_group(OdooApi& api, std::int64_t uid, std::string_view group);

// The project manager, helpdesk manager and settings groups. Every check is asked; each failed
// one logs, and any failure answers the last error rather than a partial answer.
OdooResult<FollowGroups> manager_groups(OdooApi& api, std::int64_t uid);

// Per business source that follow-up covers with its unassigned work: the open records without a
// responsible person (none when the count failed). Also answers the number of calls made.
std::pair<UnassignedCounts, std::uint64_t> count_unassigned(OdooApi& api,
                                                            const Clock& clock = system_clock());

}  // namespace qv
