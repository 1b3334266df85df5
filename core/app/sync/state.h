// Writers of per-source sync state: failures with their backoff, the instance-level success
// reset, and the markers the per-instance round leaves in `sync_state`.
//
// Every operation runs on the cache connection, which the caller holds under the Cache lock.
// Times in SQL's own form ("datetime('now', ...)") come from the connection's clock; the
// millisecond stamps come from the Clock passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/clock.h"
#include "core/common/sqlite.h"

namespace qv {

// The pseudo-sources of instance-level state.
inline constexpr std::string_view SOURCE_INSTANCE = "_instance";
inline constexpr std::string_view SOURCE_CATALOGS = "_catalogs";

// The code of a failure to find a usable API key.
inline constexpr std::string_view CREDENTIAL_ERROR = "credential_error";
// The keys could not be read: the data folder's identity file could not be read.
inline constexpr std::string_view KEYS_FOLDER_ERROR = "keys_folder_unknown";
// What Odoo sent could not be saved: the disk is full.
inline constexpr std::string_view DISK_FULL_CODE = "disk_full";
// Both wait for this computer, not for the server.
inline bool local_key_failure(std::string_view code) {
    return code == CREDENTIAL_ERROR || code == KEYS_FOLDER_ERROR;
}

// The current UTC time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string now_timestamp(const Clock& clock);

// Counts one more failure of (instance, source) and backs it off: 60 s for a credential error,
// else 90, 180, 360 and then 600 s as failures pile up. Answers the rows changed.
sql::SqlResult<std::int64_t> record_sync_failure(sql::Connection& conn, const Clock& clock,
                                                 std::string_view instance, std::string_view source,
                                                 std::string_view code);

// Clears the "_instance" failure state after a success; never creates the row.
sql::SqlResult<std::int64_t> record_instance_ok(sql::Connection& conn, const Clock& clock,
                                                std::string_view instance);

// A source read and stored: its cursor kept unless the read brought one (a null cursor keeps the
// old), its failures and backoff cleared. Prepared once for a round's sources, run for each.
sql::SqlResult<sql::Statement> prepare_source_ok(sql::Connection& conn);
sql::SqlStatus record_source_ok(sql::Statement& source_ok, std::string_view instance, std::string_view source,
                                const std::optional<std::string>& cursor, std::string_view stamp);

// A whole round of `source` ended well now: its failures and backoff cleared.
sql::SqlStatus record_round_ok(sql::Connection& conn, std::string_view instance, std::string_view source);

// A source found gone from Odoo: no failure of its own is a reason any more, so its failures and
// backoff are cleared; the rest of its state is kept, and no row is created.
sql::SqlStatus clear_source_failures(sql::Connection& conn, std::string_view instance,
                                     std::string_view source);

// Marks the last full refresh of the instance's people, projects and catalogs.
sql::SqlStatus mark_catalogs_refreshed(sql::Connection& conn, std::string_view instance,
                                       std::string_view stamp);

// Keeps that the notice `key` was shown at `stamp`, pruning those shown more than two days before
// it; true when it had not been kept yet.
sql::SqlResult<bool> keep_shown_notice(sql::Connection& conn, std::string_view key, std::string_view stamp);

// Marks a source as found unusable now, so that it counts as read for the next 300 s; a failure
// it had is no longer its own.
sql::SqlStatus mark_source_unavailable(sql::Connection& conn, std::string_view instance,
                                       std::string_view source, std::string_view stamp);

// Removes a source's cached rows and its sync state (a business source switched off).
sql::SqlStatus purge_source(sql::Connection& conn, std::string_view instance, std::string_view source);

}  // namespace qv
