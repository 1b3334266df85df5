// What every consumer of scores starts from: the open items of the cache, the user's
// importance and urgency marks, the feed clock, and the step from a cached row to the
// engine's input. Also the smallest consumer, the scoring pass of the sync loop.
//
// The reads take the cache connection, which the caller holds under the Cache lock; the row
// steps are pure. scoring_pass takes the lock itself and may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/feed/rows.h"
#include "core/common/clock.h"
#include "core/common/sqlite.h"
#include "core/scoring/scoring.h"

namespace qv::feed {

// Looks a uid up by any text form without making a string of it.
struct UidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view uid) const { return std::hash<std::string_view>{}(uid); }
};
// uid -> important or notimportant; an absent uid is unset.
using ImportanceMap = std::unordered_map<std::string, scoring::Importance, UidHash, std::equal_to<>>;
// uid -> the user's urgent flag; an absent uid leaves urgency to the engine.
using UrgencyMap = std::unordered_map<std::string, bool, UidHash, std::equal_to<>>;

struct FeedClock {
    std::int64_t now = 0;        // UNIX seconds
    std::int32_t tz_offset = 0;  // east of UTC
};

// Streams the open items with their connection's monogram and colour, in query order, to
// `sink(position, row)`; positions count from 0. The row's texts are valid during the call only.
// Activities that duplicate a listed document are not left out here: see DuplicateActivities.
sql::SqlStatus stream_feed_items(sql::Connection& conn,
                                 const std::function<void(std::size_t, FeedRowView&&)>& sink);
// The same rows with their meta left unread (see feed_item_view): `meta_text` is valid during
// the call only.
sql::SqlStatus stream_feed_items_raw(
    sql::Connection& conn,
    const std::function<void(std::size_t, FeedRowView&&, std::optional<std::string_view> meta_text)>& sink);

// The activities that point at a business document the same feed lists: such an activity
// would show the same work twice. Rows are noted as they stream by; the positions to leave out
// are known once all have been seen.
class DuplicateActivities {
  public:
    void note(std::size_t position, const FeedRowView& row);
    // Ascending; `uid_at(p)` answers the uid of a noted row at position p.
    std::vector<std::size_t> positions(const std::function<std::string_view(std::size_t)>& uid_at) const;

  private:
    std::vector<std::pair<std::size_t, std::string>> related_;  // activity position, target uid
    std::vector<std::size_t> documents_;                        // positions of rows with a source
};

// Leaves out the given ascending positions, keeping the order of the rest.
template <class T>
void erase_positions(std::vector<T>& list, const std::vector<std::size_t>& positions) {
    if (positions.empty()) return;
    std::size_t next = 0, out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            continue;
        }
        if (out != i) list[out] = std::move(list[i]);
        ++out;
    }
    list.resize(out);
}

// The open items as records, without the duplicate activities.
sql::SqlResult<std::vector<FeedRowRecord>> feed_items_query(sql::Connection& conn);

sql::SqlResult<ImportanceMap> classification_important(sql::Connection& conn);
sql::SqlResult<UrgencyMap> classification_urgent(sql::Connection& conn);

// Whole seconds of `clock`, never before 1970.
FeedClock unix_now_secs(std::int32_t tz_offset, const Clock& clock = system_clock());

// Seconds east of UTC of the computer's time zone at `when`; 0 when the zone cannot be found.
std::int32_t local_utc_offset(std::chrono::system_clock::time_point when);

// The engine's input of a row, without importance and relative weight; its uid points into the
// row.
scoring::ScoringInput item_kind_and_reasons(const FeedRowRecord& row);
scoring::ScoringInput item_kind_and_reasons(const FeedRowView& row);
// The same with the row's importance from the map.
scoring::ScoringInput scoring_input_of(const FeedRowRecord& row, const ImportanceMap& importance);
scoring::ScoringInput scoring_input_of(const FeedRowView& row, const ImportanceMap& importance);

// A business amount as weighed against the others of its (source, currency).
struct WeightKey {
    std::string_view source;
    std::string_view currency;
    double amount = 0;
};
// The key of a row's meta (its views point into `meta`); none for a row without an amount.
std::optional<WeightKey> weight_key(const FeedMeta& meta);

// A business amount and its (source, currency) as a number: equal pairs, equal groups.
struct Weight {
    std::uint32_t group = 0;
    double amount = 0;
};

// Ranks each business amount among those of the same source and currency: inputs[i] gets the
// weight of rows[i] (weights[i]).
void relative_weights(const std::vector<FeedRowRecord>& rows, std::vector<scoring::ScoringInput>& inputs);
void relative_weights(const std::vector<std::optional<Weight>>& weights,
                      std::vector<scoring::ScoringInput>& inputs);

struct NextItem {
    std::string title;
    std::int64_t minutes = 0;
    std::string uid;
    std::string starts_at;  // as cached
};

struct NextUp {
    std::optional<NextItem> next;  // what starts soonest
    std::uint32_t overdue = 0;     // items overdue or dormant
    bool configured = false;       // filled by the tray line, not here
    std::string timer_text;        // filled by the tray line, not here
};

// Scores the cache counting days at `tz_offset` seconds east of UTC (the computer's, as the panel
// counts them: see local_utc_offset). Never fails: a broken cache gives no next item and 0.
NextUp scoring_pass(Cache& cache, const Clock& clock, std::int32_t tz_offset);

}  // namespace qv::feed
