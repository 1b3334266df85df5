// Dues Odoo computes from activities (an opportunity's my_activity_date_deadline, or a followed
// one's activity_date_deadline): an activity done, moved or added leaves the record's write_date
// alone, so a round reads again the records whose activities it saw change. A record it could not
// read is marked (its cached write_date forgotten) until a later round reads it.
//
// Runs on the cache connection the caller holds; pure helpers otherwise. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/sqlite.h"
#include "core/odoo/business.h"
#include "core/odoo/read_source.h"

namespace qv {

// Whether the descriptor's due comes from activities: the user's own (`follow` false), or the
// due the follow-up reads (`follow` true).
bool due_follows_activities(const BusinessDescriptor& d, bool follow);

// Records by model: model -> ids.
using RecordsByModel = std::map<std::string, std::set<std::int64_t>, std::less<>>;
// activity id -> the record it is on.
using ActivityRecords = std::map<std::int64_t, std::pair<std::string, std::int64_t>>;

// The records the cached activity rows of `source` are on, in `table` (items or
// seguimiento_items).
sql::SqlResult<ActivityRecords> cached_activity_records(sql::Connection& conn, std::string_view table,
                                                        std::string_view instance, std::string_view source);

// The records whose activities appeared, changed or went in this read of an activity source:
// those read with another write_date than the cache holds, the ones they left, and those cached
// that its manifest no longer lists.
RecordsByModel records_with_changed_activities(const SourceRead& read, const CachedWriteDates& cached_dates,
                                               const ActivityRecords& cached);

// Marks the cached rows of `ids` in `source` (of `table`) to be read again by a later round: their
// write_date is forgotten, so the next manifest finds them changed. Rows done here keep theirs.
sql::SqlStatus mark_for_reread(sql::Connection& conn, std::string_view table, std::string_view instance,
                               std::string_view source, const std::set<std::int64_t>& ids);
// The records of `source` marked so and not read since.
sql::SqlResult<std::set<std::int64_t>> marked_for_reread(sql::Connection& conn, std::string_view table,
                                                         std::string_view instance, std::string_view source);

}  // namespace qv
