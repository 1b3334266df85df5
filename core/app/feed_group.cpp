#include "core/app/feed_group.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace qv::feed {

namespace {

using scoring::Bucket;
using scoring::Importance;
using scoring::Urgency;

struct FoldKey {
    std::string_view kind;
    std::string_view title;
    std::string_view monogram;
    bool operator==(const FoldKey&) const = default;
};

struct FoldKeyHash {
    std::size_t operator()(const FoldKey& k) const {
        std::hash<std::string_view> h;
        std::size_t seed = h(k.kind);
        seed ^= h(k.title) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= h(k.monogram) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};

bool kind_filter_passes(const std::vector<std::string>& kinds, std::string_view family,
                        const FeedEntry& entry) {
    if (kinds.empty()) return true;
    for (const std::string& k : kinds)
        if (k == family || (entry.source && k == *entry.source)) return true;
    return false;
}

}  // namespace

FeedRow feed_row_of(const scoring::ScoredItem& item, FeedEntry entry, Importance importance, bool multi) {
    FeedRow row;
    if (!multi) {
        entry.monogram.clear();
        entry.color.reset();
    }
    row.entry = std::move(entry);
    row.kind = scoring::kind_name(item.family);
    row.score = scoring::round_score(item.score);
    row.why = scoring::why_of(item.reasons);
    row.importance = importance;
    return row;
}

std::vector<FeedRow> fold_rows(std::vector<FeedRow> rows) {
    // Decide every row's keeper before moving anything: the keys point into `rows`.
    std::unordered_map<FoldKey, std::size_t, FoldKeyHash> first;
    first.reserve(rows.size());
    std::vector<std::size_t> keeper(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FeedRow& r = rows[i];
        keeper[i] = first.try_emplace(FoldKey{r.kind, r.entry.title, r.entry.monogram}, i).first->second;
    }
    if (first.size() == rows.size()) return rows;

    std::vector<FeedRow> out;
    out.reserve(first.size());
    std::vector<std::size_t> position(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (keeper[i] == i) {
            position[i] = out.size();
            out.push_back(std::move(rows[i]));
        } else {
            out[position[keeper[i]]].folded.push_back(std::move(rows[i]));
        }
    }
    return out;
}

GroupedFeed group_feed(const scoring::ScoreResult& result, const std::vector<FeedEntry>& feed_items,
                       const ImportanceMap& importance, const UrgencyMap& urgency,
                       const std::vector<std::string>& kinds, bool multi) {
    std::unordered_map<std::string_view, const FeedEntry*> by_uid;
    by_uid.reserve(feed_items.size());
    for (const FeedEntry& e : feed_items) by_uid.emplace(e.uid, &e);
    auto entry_of = [&](const std::string& uid) -> const FeedEntry* {
        auto it = by_uid.find(uid);
        return it == by_uid.end() ? nullptr : it->second;
    };

    GroupedFeed out;
    out.horizon_days = result.horizon_days;

    for (const scoring::ScoredItem& item : result.items) {
        if (item.bucket == Bucket::hidden) continue;
        const FeedEntry* e = entry_of(item.uid);
        if (e && e->source)
            out.models.push_back(
                {std::string(scoring::kind_name(item.family)), *e->source, e->icon.value_or("")});
    }
    std::sort(out.models.begin(), out.models.end());
    out.models.erase(std::unique(out.models.begin(), out.models.end()), out.models.end());

    // Indexed by bucket rank; dormant rows go to their own block.
    std::array<std::optional<FeedGroup>, 7> groups;
    std::vector<FeedRow> dormant;
    for (const scoring::ScoredItem& item : result.items) {
        if (item.bucket == Bucket::hidden) continue;
        Urgency state = Urgency::unmarked;
        if (auto it = urgency.find(item.uid); it != urgency.end())
            state = it->second ? Urgency::urgent : Urgency::not_urgent;
        Bucket shown = scoring::group_bucket(item.bucket, state);
        Importance imp = Importance::unset;
        if (auto it = importance.find(item.uid); it != importance.end()) imp = it->second;

        const FeedEntry* e = entry_of(item.uid);
        if (!e) continue;
        std::string_view family = scoring::kind_name(item.family);
        if (!kind_filter_passes(kinds, family, *e)) continue;

        FeedRow row = feed_row_of(item, *e, imp, multi);
        row.quadrant = scoring::quadrant_of(item.bucket, imp, state);
        row.moved = shown != item.bucket;

        if (shown == Bucket::dormant) {
            dormant.push_back(std::move(row));
            continue;
        }
        auto& group = groups[static_cast<std::size_t>(shown)];
        if (!group)
            group = FeedGroup{shown, std::nullopt, shown == Bucket::later || shown == Bucket::far, {}};
        group->rows.push_back(std::move(row));
    }

    for (auto& group : groups) {
        if (!group) continue;
        group->rows = fold_rows(std::move(group->rows));
        if (group->rows.size() >= 2 || group->key == Bucket::later || group->key == Bucket::far)
            group->count = group->rows.size();
        out.groups.push_back(std::move(*group));
    }
    if (!dormant.empty()) {
        DormantBlock block;
        block.rows = fold_rows(std::move(dormant));
        block.stale_count = block.rows.size();
        out.dormant = std::move(block);
    }
    return out;
}

GroupedFeed group_feed_default(const scoring::ScoreResult& result, const std::vector<FeedEntry>& feed_items) {
    return group_feed(result, feed_items, {}, {}, {}, false);
}

}  // namespace qv::feed
