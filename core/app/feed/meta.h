// The feed entry built from one cached row.
//
// Pure functions over values: safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/app/feed/rows.h"
#include "core/common/json.h"
#include "core/odoo/detail_blocks.h"
#include "core/odoo/source.h"

namespace qv {

// What the front end shows of one cached item besides its score and group.
struct FeedEntry {
    // What grouping and folding read of every row comes first, so that it shares cache lines.
    std::string uid;
    std::string title;
    std::string monogram;
    std::optional<std::uint8_t> color;
    std::optional<std::string> source;
    std::optional<std::string> icon;
    std::optional<std::int64_t> daysOverdue;
    std::optional<std::int64_t> dueInDays;
    std::optional<std::int64_t> timeMinutes;
    // Shared with the meta they were read from: the blocks are never copied per entry.
    std::shared_ptr<const DatosAprobacion> approval;
    std::shared_ptr<const DatosDocumento> document;
    ActionList actions;             // what the cached item offers, else its source's list
    std::vector<std::string> meta;  // ref, then subtitle, each when present
    std::optional<std::string> createdAt;
    std::optional<std::string> customer;
    std::optional<std::string> decideInOdoo;
    bool no_timer = false;  // its connection's server has no timer on its model
};

// Never fails: a value that does not read leaves its field empty.
FeedEntry feed_entry_from_row(const FeedRowRecord& row, std::int64_t now_secs, std::int32_t tz_offset_secs);
// The same, moving the row's texts into the entry instead of copying them.
FeedEntry feed_entry_from_row(FeedRowRecord&& row, std::int64_t now_secs, std::int32_t tz_offset_secs);
// The same from a row read in place; its meta's texts move into the entry.
FeedEntry feed_entry_from_row(FeedRowView&& row, std::int64_t now_secs, std::int32_t tz_offset_secs);

// The feeds' name for the same conversion.
inline FeedEntry serialize_feed_item(const FeedRowRecord& row, std::int64_t now_secs,
                                     std::int32_t tz_offset_secs) {
    return feed_entry_from_row(row, now_secs, tz_offset_secs);
}
inline FeedEntry serialize_feed_item(FeedRowRecord&& row, std::int64_t now_secs,
                                     std::int32_t tz_offset_secs) {
    return feed_entry_from_row(std::move(row), now_secs, tz_offset_secs);
}
inline FeedEntry serialize_feed_item(FeedRowView&& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return feed_entry_from_row(std::move(row), now_secs, tz_offset_secs);
}

}  // namespace qv
