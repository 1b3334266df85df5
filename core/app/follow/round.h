// One follow-up round: the open work of the colleagues the user follows on one connection,
// brought into the connection's part of seguimiento_items.
//
// A round blocks on Odoo calls: run it on a worker thread. It takes the Cache lock for each cache
// access only, never across an Odoo call; its write phase holds the lock from the first deletion
// to the round marker, so no reader sees half a round.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/settings/instance_config.h"
#include "core/app/sync/report.h"
#include "core/app/sync/round.h"
#include "core/common/clock.h"
#include "core/common/result.h"
#include "core/odoo/source.h"
#include "core/odoo/transport.h"

namespace qv {

using FollowReport = RefreshReport;

// Most followed records of one source and connection.
inline constexpr std::size_t FOLLOW_MANIFEST_CAP = 1000;

// What a round needs besides the connection's record.
struct FollowRoundHooks {
    // Asked under the Cache lock before anything is written: false once the connection's
    // follow-up settings or login are no longer those the round started with (or the connection
    // is gone). The round then writes nothing and answers a saltada report. Empty: always true.
    std::function<bool(const FollowSettings&)> still_current{};
};

// Logged when a round is dropped because the connection or its follow-up settings changed while
// it read.
inline constexpr std::string_view FOLLOW_SETTINGS_CHANGED =
    "los ajustes de seguimiento cambiaron durante la ronda; no se escribe nada";

// Whether the source is one of the business descriptors.
bool is_business_source(const Source& source);

// Whether the connection's follow-up is in scope for the sync loop, and for whom: none when it is
// off, when the roles are not cached, or when the cached roles hold no manager role at all.
std::optional<FollowScope> follow_round_scope(const InstanceConfig& config, std::int64_t own_uid,
                                              Cache& cache);

// The whole round: key, client, bootstrap, then as follow_sync_instance_with_client.
Result<FollowReport> follow_sync_instance(Cache& cache, const InstanceConfig& config,
                                          const KeyFetcher& fetch_key, const FollowRoundHooks& hooks = {},
                                          const Clock& clock = system_clock());

// The round on a client built with the connection's key (not yet bootstrapped). Answers a
// hecha or sin_permiso report (saltada when the settings changed under it), or the text that
// fails the round.
Result<FollowReport> follow_sync_instance_with_client(Cache& cache, const InstanceConfig& config,
                                                      OdooClient& client, const FollowRoundHooks& hooks = {},
                                                      const Clock& clock = system_clock());

}  // namespace qv
