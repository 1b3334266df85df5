#include "core/app/feed/meta.h"

#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/odoo/business.h"
#include "core/odoo/source.h"
#include "core/scoring/days.h"

namespace qv {

namespace {

// Row may be a const or a movable record: its texts are copied or moved accordingly.
template <class Row>
FeedEntry entry_of(Row&& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    constexpr bool movable = !std::is_const_v<std::remove_reference_t<Row>>;
    auto take = [](auto& v) -> decltype(auto) {
        if constexpr (movable)
            return std::move(v);
        else
            return static_cast<const std::remove_reference_t<decltype(v)>&>(v);
    };
    FeedEntry e;
    if (auto due = due_day_number(row.due)) {
        const std::int64_t today = local_day_number(now_secs, tz_offset_secs);
        if (today - *due > 0) e.daysOverdue = today - *due;
        if (*due - today >= 0) e.dueInDays = *due - today;
    }
    if (row.starts_at) {
        if (auto start = parse_rfc3339(*row.starts_at)) e.timeMinutes = start->hour * 60 + start->minute;
    }
    e.uid = take(row.uid);
    e.title = take(row.title);
    e.monogram = take(row.monogram);
    e.meta.reserve(static_cast<std::size_t>(row.ref.has_value()) + row.subtitle.has_value());
    if (row.ref) e.meta.emplace_back(take(*row.ref));
    if (row.subtitle) e.meta.emplace_back(take(*row.subtitle));
    e.createdAt = take(row.created_at);
    if (row.color && *row.color >= 0 && *row.color <= 255) e.color = static_cast<std::uint8_t>(*row.color);

    auto& meta = row.meta;
    if (!meta.object) return e;
    e.customer = take(meta.customer_name);
    e.decideInOdoo = take(meta.decide_in_odoo);
    if (!meta.source) return e;
    e.icon = meta.icon ? take(*meta.icon) : std::string();
    e.approval = take(meta.approval);
    e.document = take(meta.document);
    // The sync narrows a record's actions to what its server and state allow. A row whose column
    // does not read, or holds the column's default "[]" (never written by a sync: every source
    // offers at least open), offers its source's list.
    if (const auto* d = descriptor_by_key(*meta.source)) {
        std::optional<ActionList> held;
        if constexpr (std::is_same_v<std::remove_cvref_t<Row>, FeedRowView>) {
            if (row.actions) held = read_actions_column(*row.actions);
        } else {
            held = row.actions;
        }
        e.actions = held && !held->empty() ? *held : ActionList(d->actions);
    }
    e.source = take(meta.source);
    return e;
}

}  // namespace

FeedEntry feed_entry_from_row(const FeedRowRecord& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return entry_of(row, now_secs, tz_offset_secs);
}

FeedEntry feed_entry_from_row(FeedRowRecord&& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return entry_of(std::move(row), now_secs, tz_offset_secs);
}

FeedEntry feed_entry_from_row(FeedRowView&& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return entry_of(std::move(row), now_secs, tz_offset_secs);
}

}  // namespace qv
