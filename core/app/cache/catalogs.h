// Small per-instance documents of the cache (table `catalogs`): their readers, writers and JSON
// forms.
//
// Every operation runs on the cache connection, which the caller holds under the Cache lock;
// none takes a lock itself or talks to Odoo.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/app/settings/instance_config.h"
#include "core/common/json.h"
#include "core/common/sqlite.h"
#include "core/odoo/roles.h"

namespace qv {

enum class ActionKind : std::uint8_t;

inline constexpr std::string_view CATALOG_FOLLOW_GROUPS = "follow_groups";
inline constexpr std::string_view CATALOG_FOLLOW_UNASSIGNED = "follow_unassigned";
inline constexpr std::string_view CATALOG_FOLLOW_AVATARS = "follow_avatars";
inline constexpr std::string_view CATALOG_FOLLOW_TRUNCATED = "follow_truncated";
// Odoo's `version` answer as the last catalogs refresh found it.
inline constexpr std::string_view CATALOG_SERVER_VERSION = "server_version";
// Per model a timesheet timer could run on, whether the server has one there, as the last round
// that read the model's fields found it: {"project.task":true,"helpdesk.ticket":false}.
inline constexpr std::string_view CATALOG_TIMER = "timer";
// The field the Enterprise timesheet timer brings to the models it runs on.
inline constexpr std::string_view TIMER_FIELD = "is_timer_running";

// Per connection, the models whose timer its server lacks.
using TimerlessModels = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// Whether the item `uid` of `instance` is of a model its server has no timer on. Unknown (never
// read) counts as having one.
bool lacks_timer(const TimerlessModels& timerless, std::string_view instance, std::string_view uid);

// {"project_manager":..,"helpdesk_manager":..,"system":..}, compact.
std::string serialize_roles(const FollowGroups& groups);

// The compact JSON text of `value`, or `fallback` when it cannot be written.
std::string dump_or(const Json& value, std::string_view fallback);

// Payload of `follow_avatars`: user id in decimal -> a "data:" URL or null.
Json avatars_payload(const std::map<std::int64_t, std::optional<std::string>>& avatars);

// The JSON array of the action names, compact: ["done","snooze","open"].
std::string actions_json(std::span<const ActionKind> actions);

// Parsers of the catalog payloads; none for anything that is not the catalog's form.
std::optional<FollowGroups> parse_follow_groups(std::string_view payload);
std::optional<UnassignedCounts> parse_unassigned_counts(std::string_view payload);

namespace db {

// Stores a whole catalog and stamps its fetch time.
sql::SqlStatus upsert_catalog(sql::Connection& conn, std::string_view instance, std::string_view name,
                              std::string_view payload);

// The readers never fail: a missing or unreadable catalog reads as absent.
std::optional<FollowGroups> read_roles(sql::Connection& conn, std::string_view instance);
std::optional<UnassignedCounts> read_unassigned_counts(sql::Connection& conn, std::string_view instance);
std::optional<Json> read_server_version(sql::Connection& conn, std::string_view instance);
// Every connection's `timer` catalog, read as the models without a timer.
TimerlessModels read_timerless_models(sql::Connection& conn);
// Merges what a round learned (model -> has the timer; none: the model is not there) into the
// connection's `timer` catalog, writing only when it changes.
sql::SqlStatus save_timer_models(sql::Connection& conn, std::string_view instance,
                                 const std::map<std::string, std::optional<bool>, std::less<>>& learned);

// Whether the follow feed offers the instance's unassigned work: follow-up on with unassigned
// work chosen, and some counted source with at least one such record.
bool offers_unassigned(sql::Connection& conn, std::string_view instance, const FollowSettings& settings);

// Writes the `follow_groups` catalog.
sql::SqlStatus catalog_upsert(sql::Connection& conn, std::string_view instance, const FollowGroups& groups);

// Writes the `follow_unassigned` catalog, keys in text order, none as null.
sql::SqlStatus save_follow_unassigned(sql::Connection& conn, std::string_view instance,
                                      const UnassignedCounts& counts);

}  // namespace db
}  // namespace qv
