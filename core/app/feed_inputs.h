// What every consumer of scores starts from: the open items of the cache, the user's
// importance and urgency marks, the feed clock, and the step from a cached row to the
// engine's input. Also the smallest consumer, the scoring pass of the sync loop.
//
// The reads take the cache connection, which the caller holds under the Cache lock; the row
// steps are pure. scoring_pass takes the lock itself and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app/cache.h"
#include "core/app/feed_rows.h"
#include "core/common/clock.h"
#include "core/common/sqlite.h"
#include "core/scoring/scoring.h"

namespace qv::feed {

// uid -> important or notimportant; an absent uid is unset.
using ImportanceMap = std::unordered_map<std::string, scoring::Importance>;
// uid -> the user's urgent flag; an absent uid leaves urgency to the engine.
using UrgencyMap = std::unordered_map<std::string, bool>;

struct FeedClock {
    std::int64_t now = 0;        // UNIX seconds
    std::int32_t tz_offset = 0;  // east of UTC
};

// The open items with their connection's monogram and colour, in query order, without the
// activities that duplicate a business document listed in the same feed.
sql::SqlResult<std::vector<FeedRowRecord>> feed_items_query(sql::Connection& conn);

sql::SqlResult<ImportanceMap> classification_important(sql::Connection& conn);
sql::SqlResult<UrgencyMap> classification_urgent(sql::Connection& conn);

// Whole seconds of `clock`, never before 1970.
FeedClock unix_now_secs(std::int32_t tz_offset, const Clock& clock = system_clock());

// The engine's input of a row, without importance and relative weight.
scoring::ScoringInput item_kind_and_reasons(const FeedRowRecord& row);
// The same with the row's importance from the map.
scoring::ScoringInput scoring_input_of(const FeedRowRecord& row, const ImportanceMap& importance);
// Ranks each business amount among those of the same source and currency: inputs[i] gets the
// weight of rows[i].
void relative_weights(const std::vector<FeedRowRecord>& rows, std::vector<scoring::ScoringInput>& inputs);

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

// Scores the cache in UTC days. Never fails: a broken cache gives no next item and 0.
NextUp scoring_pass(Cache& cache, const Clock& clock = system_clock());

}  // namespace qv::feed
