/*
 * Turns scored items into the rows a feed shows, grouped by bucket, with dormant rows in a block
 * of their own. The first pass in group_feed matches items to entries, applies the kind filter and
 * urgency marks, and counts rows per bucket; the second builds rows into storage reserved from
 * those counts. Each group is then folded, so that rows of equal kind, title and monogram sit
 * under the first of them. The lookups hold views into the result and the entries, so both must
 * stay unchanged during the call.
 */
#include "core/app/feed_group.h"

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

// Rows equal in all three fields fold together. feed_row_of copies the monogram only when `multi`
// is set, so without it equal titles fold across connections.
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
    // No filter lets everything through. Otherwise one match is enough, on the family name or on
    // the entry's own source.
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
    // The monogram and colour are read before this line because the move gives the entry away.
    row.item = std::move(entry);
    row.kind = scoring::kind_name(item.family);
    row.score = scoring::round_score(item.score);
    row.why = scoring::why_of(item.reasons);
    row.importance = importance;
    return row;
}

// Keeps the first row of each key in its place and moves later ones into its `folded` list. Keys
// A, B, A, C give A (holding the second A), B, C.
std::vector<FeedRow> fold_rows(std::vector<FeedRow> rows) {
    // Decide every row's keeper before moving anything: the keys point into `rows`. An open
    // table of positions, twice the rows in size, finds them without a node per row.
    const std::size_t n = rows.size();
    if (n < 2) return rows;
    // A power of two lets `slots - 1` mask the hash. At least half the table stays empty, so the
    // probe below always ends; 5 rows take 16 slots.
    std::size_t slots = 4;
    while (slots < 2 * n) slots *= 2;
    constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    std::vector<std::size_t> table(slots, kEmpty);
    std::vector<std::size_t> keeper(n);
    auto key_of = [&](std::size_t i) { return FoldKey{rows[i].kind, rows[i].item->title, rows[i].monogram}; };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const FoldKey key = key_of(i);
        std::size_t slot = FoldKeyHash{}(key) & (slots - 1);
        while (table[slot] != kEmpty && !(key_of(table[slot]) == key)) slot = (slot + 1) & (slots - 1);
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
        // A keeper never comes after the rows it keeps, so its position is already set when a
        // duplicate asks for it.
        if (keeper[i] == i) {
            position[i] = out.size();
            out.push_back(std::move(rows[i]));
        } else {
            out[position[keeper[i]]].folded.push_back(std::move(rows[i]));
        }
    }
    return out;
}

GroupedFeed group_feed(const scoring::ScoreResult& result, const std::vector<FeedItem>& feed_items,
                       const ImportanceMap& importance, const UrgencyMap& urgency,
                       const std::vector<std::string>& kinds, bool multi) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t n = result.items.size();

    // First pass: which entry each item shows, in which group, and the models; the second pass
    // then builds rows straight into groups of the right size.
    std::vector<std::size_t> entry_of(n, kNone);
    std::vector<Bucket> shown(n, Bucket::hidden);
    std::vector<Urgency> state(n, Urgency::unmarked);
    // Bucket values index this array and `groups` directly, so any bucket used here must stay
    // below 7.
    std::array<std::size_t, 7> sizes{};
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> models;
    // Callers usually pass the items in input order; otherwise look them up by uid.
    std::unordered_map<std::string_view, std::size_t> by_uid;
    // Takes input_index as a hint and trusts it only if the uid there agrees. The map is built on
    // the first miss, and for a repeated uid it keeps the first entry.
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
    for (std::size_t i = 0; i < n; ++i) {
        const scoring::ScoredItem& item = result.items[i];
        if (item.bucket == Bucket::hidden) continue;
        std::size_t at = find_entry(item);
        if (at == kNone) continue;
        const FeedEntry& e = *feed_items[at];
        std::string_view family = scoring::kind_name(item.family);
        // Models are collected before the kind filter, so entries it drops still contribute
        // theirs. A missing icon counts as an empty one, and the set removes duplicates and sorts.
        if (e.source)
            // insert, not emplace: a key already there then costs no node.
            models.insert({family, *e.source, e.icon ? std::string_view(*e.icon) : std::string_view()});
        if (!kind_filter_passes(kinds, family, e)) continue;
        // An empty map is skipped: a lookup would still hash the uid.
        if (!urgency.empty())
            if (auto it = urgency.find(item.uid); it != urgency.end())
                state[i] = it->second ? Urgency::urgent : Urgency::not_urgent;
        shown[i] = scoring::group_bucket(item.bucket, state[i]);
        entry_of[i] = at;
        ++sizes[static_cast<std::size_t>(shown[i])];
    }

    GroupedFeed out;
    out.horizon_days = result.horizon_days;
    for (const auto& [kind, source, icon] : models)
        out.models.push_back({std::string(kind), std::string(source), std::string(icon)});

    // Indexed by bucket rank; dormant rows go to their own block.
    std::array<std::optional<FeedGroup>, 7> groups;
    std::vector<FeedRow> dormant;
    dormant.reserve(sizes[static_cast<std::size_t>(Bucket::dormant)]);
    for (std::size_t i = 0; i < n; ++i) {
        // No entry here means the item was hidden, had no matching entry or failed the kind
        // filter.
        if (entry_of[i] == kNone) continue;
        const scoring::ScoredItem& item = result.items[i];
        Importance imp = Importance::unset;
        if (!importance.empty())
            if (auto it = importance.find(item.uid); it != importance.end()) imp = it->second;
        FeedRow row = feed_row_of(item, feed_items[entry_of[i]], imp, multi);
        // The quadrant comes from the engine's own bucket, not the one shown; `moved` records when
        // the two differ.
        row.quadrant = scoring::quadrant_of(item.bucket, imp, state[i]);
        row.moved = shown[i] != item.bucket;

        if (shown[i] == Bucket::dormant) {
            dormant.push_back(std::move(row));
            continue;
        }
        auto& group = groups[static_cast<std::size_t>(shown[i])];
        if (!group) {
            group =
                FeedGroup{shown[i], std::nullopt, shown[i] == Bucket::later || shown[i] == Bucket::far, {}};
            group->rows.reserve(sizes[static_cast<std::size_t>(shown[i])]);
        }
        group->rows.push_back(std::move(row));
    }

    // Groups come out in bucket order and empty ones are skipped. Folding runs per group, so equal
    // rows in different groups stay apart.
    for (auto& group : groups) {
        if (!group) continue;
        group->rows = fold_rows(std::move(group->rows));
        // The count is taken after folding: three rows that fold into one show no count, except in
        // later and far, which always carry one.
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

GroupedFeed group_feed_default(const scoring::ScoreResult& result, const std::vector<FeedItem>& feed_items) {
    return group_feed(result, feed_items, {}, {}, {}, false);
}

}  // namespace qv::feed
