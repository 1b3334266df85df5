// Grouping a scored list for display: one group per bucket, the dormant block, the business
// models present, the user's urgency marks and quadrants, and folding of identical rows.
//
// Pure; any thread may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/feed/inputs.h"
#include "core/app/feed/meta.h"
#include "core/scoring/quadrants.h"
#include "core/scoring/scoring.h"

namespace qv::feed {

// A followed colleague responsible for a row (the follow feed fills these).
struct Responsable {
    std::string instance;
    std::int64_t user_id = 0;
    std::string name;
};

// The item's own fields, built once per request and shared by every row that shows it.
using FeedItem = std::shared_ptr<const FeedEntry>;

// One row of a feed: the item's fields (whose own monogram and colour the row does not show)
// plus what the feed says of it.
struct FeedRow {
    FeedItem item;
    std::string_view kind;      // family name, constant data
    std::string instance;       // empty: river rows never name their connection
    std::string_view monogram;  // the entry's connection monogram when several are configured, else empty
    std::optional<std::uint8_t> color;  // likewise, else none
    scoring::Quadrant quadrant = scoring::Quadrant::unclassified;
    bool moved = false;  // an urgency mark moved the row to another group
    double score = 0;    // one decimal
    std::vector<scoring::Reason> why;
    scoring::Importance importance = scoring::Importance::unset;
    std::vector<FeedRow> folded;
    std::vector<Responsable> responsables;
    bool unassigned = false;
};

struct FeedGroup {
    scoring::Bucket key = scoring::Bucket::undated;  // never dormant or hidden
    std::optional<std::uint64_t> count;
    bool collapsed = false;
    std::vector<FeedRow> rows;
};

struct DormantBlock {
    std::vector<FeedRow> rows;
    std::uint64_t stale_count = 0;
};

struct ModelEntry {
    std::string kind;  // family name
    std::string source;
    std::string icon;
    friend auto operator<=>(const ModelEntry&, const ModelEntry&) = default;
};

struct GroupedFeed {
    std::vector<FeedGroup> groups;  // by bucket rank
    std::optional<DormantBlock> dormant;
    std::vector<ModelEntry> models;
    std::uint32_t horizon_days = 1;
};

// `feed_items` are matched to scored items by uid (null entries are skipped; in input order
// they are found without a lookup); `kinds` (family names or business source keys) keeps only
// the rows it names unless empty.
GroupedFeed group_feed(const scoring::ScoreResult& result, const std::vector<FeedItem>& feed_items,
                       const ImportanceMap& importance, const UrgencyMap& urgency,
                       const std::vector<std::string>& kinds, bool multi);
GroupedFeed group_feed_default(const scoring::ScoreResult& result, const std::vector<FeedItem>& feed_items);

// The row rules shared with the planner: kind, score, why and importance of one scored item.
FeedRow feed_row_of(const scoring::ScoredItem& item, FeedItem entry, scoring::Importance importance,
                    bool multi);

// Rows with the same (kind, title, monogram) go into the first one's folded list, in order.
std::vector<FeedRow> fold_rows(std::vector<FeedRow> rows);

}  // namespace qv::feed
