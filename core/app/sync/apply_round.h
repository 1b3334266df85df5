// The write step of a sync round: every source the round read, in one transaction.
//
// Runs on the cache connection, which the caller holds under the Cache lock for the whole call.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/common/clock.h"
#include "core/common/sqlite.h"
#include "core/odoo/read_source.h"

namespace qv {

// "YYYY-MM-DD HH:MM:SS.mmm #n": the current UTC time and a process-wide sequence number, so
// that no two source writes share a stamp, even within one millisecond. Thread-safe.
std::string next_write_stamp(const Clock& clock);

// Writes the reads (in source-key order) into `items` and `sync_state`: the items read (except
// those done here while the read is not newer), the deletion of the rows the manifests no
// longer list, and each source's cursor and success. All or nothing: the first
// failing statement rolls everything back and is answered. Answers the rows deleted.
// `reread`: records of sources the round could not read that a later round must read again
// (mark_for_reread), marked in the same transaction.
struct RereadMark {
    std::string source;
    std::set<std::int64_t> ids;
};
sql::SqlResult<std::uint64_t> apply_round(sql::Connection& conn, const Clock& clock,
                                          std::string_view instance, std::span<const SourceRead* const> reads,
                                          std::span<const RereadMark> reread = {});

}  // namespace qv
