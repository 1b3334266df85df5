// Item sources: the records every source works with (families, actions, the parsed item) and
// the contexts a sync or follow-up round hands to a source.
//
// Everything here is a plain value: safe to share and read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/tz.h>

#include "core/common/json.h"

namespace qv {

// The item family; the code is the position.
enum class Kind : std::uint8_t { task, ticket, event, activity, approval, commercial, operations };

std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);

enum class ItemState : std::uint8_t { open, done, cancelled };

std::string_view item_state_name(ItemState state);

// The actions a source offers; the code is the position, the name is what the cache stores.
enum class ActionKind : std::uint8_t {
    done,
    snooze,
    stage,
    priority,
    assign,
    rsvp,
    note,
    timer_start,
    timer_stop,
    close,
    escalate,
    open,
    approve,
    refuse,
    won,
    lost,
    start,
};

inline constexpr std::size_t ACTION_KIND_COUNT = 17;

std::string_view action_kind_name(ActionKind action);
std::optional<ActionKind> action_kind_from_name(std::string_view name);
// The names of `actions`, in order.
std::vector<std::string> action_names(std::span<const ActionKind> actions);

// What selects the user's own records.
struct ScopeContext {
    std::int64_t uid = 0;
    std::int64_t partner_id = 0;
};

// What selects followed colleagues' records.
struct FollowScope {
    std::vector<std::int64_t> ids;  // ascending, unique, > 0, never the user's own uid
    std::int64_t uid = 0;
    bool delegado = false;
    bool sin_responsable = false;
};

// What a row parser needs besides the row. One per instance and round.
struct RowContext {
    std::string instance;
    std::string base_url;
    const date::time_zone* zone = nullptr;  // the user's zone; null reads as UTC
};

// A moment as the user sees it: the UTC instant and the offset of the user's zone then.
struct OffsetDateTime {
    std::chrono::sys_seconds utc;
    std::chrono::seconds offset{0};

    // "2025-03-11T01:30:00+02:00"
    std::string rfc3339() const;
    // The wall-clock date in the offset.
    std::chrono::year_month_day local_date() const;
    friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// One Odoo row as an item of the cache.
struct SourceItem {
    std::string uid;
    std::string instance;
    std::int64_t record_id = 0;
    Kind kind = Kind::task;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> ref;
    std::optional<std::string> url;
    std::optional<std::chrono::year_month_day> due;  // already in the user's zone
    std::optional<OffsetDateTime> starts_at;
    std::optional<OffsetDateTime> ends_at;
    bool all_day = false;
    std::uint8_t priority = 0;
    ItemState state = ItemState::open;
    bool timer_running = false;
    std::optional<OffsetDateTime> created_at;
    std::optional<OffsetDateTime> last_activity;
    std::optional<std::string> write_date;  // as Odoo sent it (UTC): the delta cursor
    std::vector<ActionKind> actions;
    Json meta = Json::object();  // keys keep the order in which they are set
    std::optional<std::pair<std::int64_t, std::string>> company;
};

SourceItem new_item(std::string_view instance, std::string_view model, std::int64_t record_id, Kind kind,
                    std::string title);

// "%Y-%m-%d"
std::string format_date(const std::chrono::year_month_day& day);

}  // namespace qv
