#include "core/app/feed/group.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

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

FeedRow feed_row_of(const scoring::ScoredItem& item, FeedItem entry, Importance importance, bool multi) {
    FeedRow row;
    if (multi) {
        row.monogram = entry->monogram;
        row.color = entry->color;
    }
    row.item = std::move(entry);
    row.kind = scoring::kind_name(item.family);
    row.score = scoring::round_score(item.score);
    row.why = scoring::why_of(item.reasons);
    row.importance = importance;
    return row;
}

namespace {

std::size_t fold_hash(const FeedRow& row) {
    return FoldKeyHash{}(FoldKey{row.kind, row.item->title, row.monogram});
}

// fold_rows with each row's fold hash already known (hashes[i] is the hash of rows[i]).
std::vector<FeedRow> fold_hashed(std::vector<FeedRow> rows, const std::vector<std::size_t>& hashes) {
    // Decide every row's keeper before moving anything: the keys point into `rows`. An open
    // table of positions, twice the rows in size, finds them without a node per row; keys are
    // compared only when their hashes are equal.
    const std::size_t n = rows.size();
    if (n < 2) return rows;
    std::size_t slots = 4;
    while (slots < 2 * n) slots *= 2;
    constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    std::vector<std::size_t> table(slots, kEmpty);
    std::vector<std::size_t> keeper(n);
    auto key_of = [&](std::size_t i) { return FoldKey{rows[i].kind, rows[i].item->title, rows[i].monogram}; };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t slot = hashes[i] & (slots - 1);
        while (table[slot] != kEmpty &&
               !(hashes[table[slot]] == hashes[i] && key_of(table[slot]) == key_of(i)))
            slot = (slot + 1) & (slots - 1);
        if (table[slot] == kEmpty) {
            table[slot] = i;
            ++kept;
        }
        keeper[i] = table[slot];
    }
    if (kept == n) return rows;

    std::vector<FeedRow> out;
    out.reserve(kept);
    std::vector<std::size_t> position(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (keeper[i] == i) {
            position[i] = out.size();
            out.push_back(std::move(rows[i]));
        } else {
            out[position[keeper[i]]].folded.push_back(std::move(rows[i]));
        }
    }
    return out;
}

// Rows of one group as they are built, with their fold hashes.
struct Pending {
    std::vector<FeedRow> rows;
    std::vector<std::size_t> hashes;
};

}  // namespace

std::vector<FeedRow> fold_rows(std::vector<FeedRow> rows) {
    std::vector<std::size_t> hashes;
    hashes.reserve(rows.size());
    for (const FeedRow& row : rows) hashes.push_back(fold_hash(row));
    return fold_hashed(std::move(rows), hashes);
}

GroupedFeed group_feed(const scoring::ScoreResult& result, const std::vector<FeedItem>& feed_items,
                       const ImportanceMap& importance, const UrgencyMap& urgency,
                       const std::vector<std::string>& kinds, bool multi) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Indexed by bucket rank; dormant rows are a group here and their own block below. Sized by
    // the engine's buckets, which only the user's urgency marks change.
    std::array<Pending, 7> pending;
    {
        std::array<std::size_t, 7> sizes{};
        for (const scoring::ScoredItem& item : result.items)
            if (item.bucket != Bucket::hidden) ++sizes[static_cast<std::size_t>(item.bucket)];
        for (std::size_t b = 0; b < pending.size(); ++b) {
            pending[b].rows.reserve(sizes[b]);
            pending[b].hashes.reserve(sizes[b]);
        }
    }
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> models;
    // Callers usually pass the items in input order; otherwise look them up by uid.
    std::unordered_map<std::string_view, std::size_t> by_uid;
    auto find_entry = [&](const scoring::ScoredItem& item) -> std::size_t {
        std::size_t at = item.input_index;
        if (at < feed_items.size() && feed_items[at]) {
            // The river's inputs point at their entry's own uid: then no text is compared.
            std::string_view uid = feed_items[at]->uid;
            if (uid.size() == item.uid.size() && (uid.data() == item.uid.data() || uid == item.uid))
                return at;
        }
        if (by_uid.empty()) {
            by_uid.reserve(feed_items.size());
            for (std::size_t i = 0; i < feed_items.size(); ++i)
                if (feed_items[i]) by_uid.emplace(feed_items[i]->uid, i);
        }
        auto found = by_uid.find(item.uid);
        return found == by_uid.end() ? kNone : found->second;
    };

    // One pass in list order: each entry is looked at once, while its row is built.
    for (const scoring::ScoredItem& item : result.items) {
        if (item.bucket == Bucket::hidden) continue;
        std::size_t at = find_entry(item);
        if (at == kNone) continue;
        const FeedEntry& e = *feed_items[at];
        std::string_view family = scoring::kind_name(item.family);
        if (e.source)
            // insert, not emplace: a key already there then costs no node.
            models.insert({family, *e.source, e.icon ? std::string_view(*e.icon) : std::string_view()});
        if (!kind_filter_passes(kinds, family, e)) continue;
        // An empty map is skipped: a lookup would still hash the uid.
        Urgency state = Urgency::unmarked;
        if (!urgency.empty())
            if (auto it = urgency.find(item.uid); it != urgency.end())
                state = it->second ? Urgency::urgent : Urgency::not_urgent;
        Importance imp = Importance::unset;
        if (!importance.empty())
            if (auto it = importance.find(item.uid); it != importance.end()) imp = it->second;
        const Bucket shown = scoring::group_bucket(item.bucket, state);
        FeedRow row = feed_row_of(item, feed_items[at], imp, multi);
        row.quadrant = scoring::quadrant_of(item.bucket, imp, state);
        row.moved = shown != item.bucket;
        Pending& group = pending[static_cast<std::size_t>(shown)];
        group.hashes.push_back(fold_hash(row));
        group.rows.push_back(std::move(row));
    }

    GroupedFeed out;
    out.horizon_days = result.horizon_days;
    for (const auto& [kind, source, icon] : models)
        out.models.push_back({std::string(kind), std::string(source), std::string(icon)});
    for (std::size_t b = 0; b < pending.size(); ++b) {
        Pending& p = pending[b];
        if (p.rows.empty()) continue;
        const auto key = static_cast<Bucket>(b);
        std::vector<FeedRow> rows = fold_hashed(std::move(p.rows), p.hashes);
        if (key == Bucket::dormant) {
            DormantBlock block;
            block.stale_count = rows.size();
            block.rows = std::move(rows);
            out.dormant = std::move(block);
            continue;
        }
        FeedGroup group{key, std::nullopt, key == Bucket::later || key == Bucket::far, std::move(rows)};
        if (group.rows.size() >= 2 || key == Bucket::later || key == Bucket::far)
            group.count = group.rows.size();
        out.groups.push_back(std::move(group));
    }
    return out;
}

GroupedFeed group_feed_default(const scoring::ScoreResult& result, const std::vector<FeedItem>& feed_items) {
    return group_feed(result, feed_items, {}, {}, {}, false);
}

}  // namespace qv::feed
