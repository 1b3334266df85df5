// The follow-up's small operations on the cache: the followed rows of one connection, their
// cursors and the step that brings them in line after the follow-up settings change.
//
// Every operation runs on the cache connection, which the caller holds under the Cache lock for
// the whole call; none talks to Odoo. Writers answer the first SQLite error and leave what they
// already did in place.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/feed/rows.h"
#include "core/app/settings/instance_config.h"
#include "core/common/sqlite.h"

namespace qv {

// The round marker of a connection's follow-up in sync_state.
inline constexpr std::string_view FOLLOW_ROUND_SOURCE = "follow:_ronda";

// "follow:" and the source key: the one key of a source's followed rows and sync state.
std::string follow_key(std::string_view source_key);

// True when the uid is a followed colleague's item and not also the user's own. Errors: false.
bool follow_only_item(sql::Connection& conn, std::string_view uid);

// The Odoo user ids responsible for a followed item; empty when unknown.
std::vector<std::int64_t> follow_responsables(sql::Connection& conn, std::string_view uid);

// The cache update after a successful action on a followed item: "done" and "close" mark it done,
// "snooze" with a date moves its due date; anything else is left to the next round.
sql::SqlStatus follow_item_update(sql::Connection& conn, std::string_view uid, std::string_view action,
                                  const std::optional<std::string>& date);

// Clears the cursors and success stamps of the connection's follow-up sources (not the round
// marker), so that the next round reads every followed record again.
sql::SqlStatus follow_cursor_reset(sql::Connection& conn, std::string_view instance);

// The cached people of every connection with their connection's monogram, by name. A row that
// cannot be read fails the whole list.
sql::SqlResult<std::vector<PersonRecord>> people_query(sql::Connection& conn);

// The "follow_avatars" catalog and its age in seconds; none when absent or not in its form.
using FollowAvatars = std::map<std::int64_t, std::optional<std::string>>;
std::optional<std::pair<FollowAvatars, std::int64_t>> catalog_fresh(sql::Connection& conn,
                                                                    std::string_view instance);

// Brings the connection's follow-up rows in line after its settings went from `old_settings`
// to `new_settings`: purges when off, prunes rows nobody followed any more covers, resets the
// cursors when something was added or removed, and clears the round marker.
sql::SqlStatus apply_follow_settings(sql::Connection& conn, std::string_view instance,
                                     const FollowSettings& old_settings, const FollowSettings& new_settings);

}  // namespace qv
