#include "core/odoo/source.h"

#include <array>

#include <fmt/format.h>

namespace qv {

namespace {

constexpr std::array<std::string_view, 7> KIND_NAMES = {"task",     "ticket",     "event",     "activity",
                                                        "approval", "commercial", "operations"};

constexpr std::array<std::string_view, ACTION_KIND_COUNT> ACTION_NAMES = {
    "done",  "snooze",   "stage", "priority", "assign", "rsvp", "note", "timer_start", "timer_stop",
    "close", "escalate", "open",  "approve",  "refuse", "won",  "lost", "start"};

}  // namespace

std::string_view kind_name(Kind kind) {
    return KIND_NAMES.at(static_cast<std::size_t>(kind));
}

std::optional<Kind> kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i) {
        if (KIND_NAMES[i] == name) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

std::string_view item_state_name(ItemState state) {
    switch (state) {
        case ItemState::open:
            return "open";
        case ItemState::done:
            return "done";
        case ItemState::cancelled:
            return "cancelled";
    }
    return "open";
}

std::string_view action_kind_name(ActionKind action) {
    return ACTION_NAMES.at(static_cast<std::size_t>(action));
}

std::optional<ActionKind> action_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < ACTION_NAMES.size(); ++i) {
        if (ACTION_NAMES[i] == name) return static_cast<ActionKind>(i);
    }
    return std::nullopt;
}

std::vector<std::string> action_names(std::span<const ActionKind> actions) {
    std::vector<std::string> out;
    out.reserve(actions.size());
    for (ActionKind a : actions) out.emplace_back(action_kind_name(a));
    return out;
}

std::string OffsetDateTime::rfc3339() const {
    using namespace std::chrono;
    const auto local = utc + offset;
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> t{local - day};
    const auto off = offset.count();
    const auto abs_off = off < 0 ? -off : off;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       t.hours().count(), t.minutes().count(), t.seconds().count(), off < 0 ? '-' : '+',
                       abs_off / 3600, (abs_off % 3600) / 60);
}

std::chrono::year_month_day OffsetDateTime::local_date() const {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(utc + offset)};
}

SourceItem new_item(std::string_view instance, std::string_view model, std::int64_t record_id, Kind kind,
                    std::string title) {
    SourceItem item;
    item.uid = fmt::format("{}:{}:{}", instance, model, record_id);
    item.instance = std::string(instance);
    item.record_id = record_id;
    item.kind = kind;
    item.title = std::move(title);
    return item;
}

std::string format_date(const std::chrono::year_month_day& day) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

}  // namespace qv
