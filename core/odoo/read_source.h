// Reading one source from Odoo in a round: the records of the manifest that changed since the
// source's cursor (or are missing from the cache), parsed into items, with companies and the
// date of the last chatter message.
//
// read_source blocks on Odoo calls: run it on a worker thread, never under the Cache lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/odoo/api.h"
#include "core/odoo/error.h"
#include "core/odoo/readers.h"
#include "core/odoo/source.h"

namespace qv {

struct ReadSettings {
    std::uint64_t activity_batch = 500;  // record ids per last-activity request; 0 counts as 1
    std::uint32_t delta_limit = 500;     // most records read in one read; 0: no limit
    bool open_filter = true;             // the manifest keeps open records only
    bool last_activity = true;           // look up the last message date
};

// What one read of one source brought.
struct SourceRead {
    std::string model;
    std::vector<std::int64_t> manifest_ids;  // as given, for the manifest marks
    std::vector<SourceItem> items;           // in the order Odoo returned them
    std::vector<OdooError> row_errors;       // rows the parser refused, in row order
    std::optional<std::string> cursor;       // the new delta cursor (see ReadInput::cursor)
    std::uint64_t calls = 0;                 // the caller's count plus this read's requests
    Kind kind = Kind::task;
};

// Record id -> the write_date the cache holds for it under this source. None: the row must not be
// read again whatever Odoo says (a row closed here with no write_date).
using CachedWriteDates = std::map<std::int64_t, std::optional<std::string>>;

// What the caller already knows of the source in this round.
struct ReadInput {
    std::vector<std::int64_t> manifest_ids;  // the manifest's integer ids, in its order
    std::vector<Json> manifest_rows;         // {"id", "write_date"} objects
    const FieldSet* fields = nullptr;        // the model's fields, when the probe found them
    // The stored delta cursor: the latest write_date read, followed by "#" and the last id read
    // when a read stopped inside that second, or by "!" once that second was read again after it
    // ended (then it is not read again).
    std::optional<std::string> cursor;
    std::uint64_t calls = 0;  // requests already made for this source
    // What the cache holds of this source. When given, a manifest record that is not cached with
    // its current write_date is read whatever the cursor says.
    const CachedWriteDates* cached = nullptr;
    // The source's last good read is 2 s old or more, so the cursor's second ended before this
    // read: once read again here, nothing more can be written in it.
    bool closes_second = false;
    // Manifest records to read whatever their write_date says: a value Odoo computes from other
    // records (the user's activities) changes without it.
    std::set<std::int64_t> reread;
};

// Reads the changed records of the manifest and those of the cursor's own second (oldest change
// first, then by id, at most delta_limit), parses them, fills in companies and the last chatter
// activity. Answers the error of the first request that failed; nothing is read when nothing is due.
OdooResult<SourceRead> read_source(OdooApi& api, const Source& source, const RowContext& ctx,
                                   const ReadSettings& settings, ReadInput input);

// A write_date in the cache's form: "YYYY-MM-DD HH:MM:SS" when it reads as an Odoo date-time,
// else the text as it is.
std::string normalize_write_date(std::string_view text);

}  // namespace qv
