// Removal of one instance's follow-up data (the colleagues' cached work and its sync state).
// Runs on the cache connection, which the caller holds under the Cache lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/common/sqlite.h"

namespace qv {

// Deletes the instance's seguimiento_items, its "follow:" sync state and its follow-up catalogs,
// each statement committing on its own; stops at the first error. Answers the rows removed.
sql::SqlResult<std::int64_t> follow_purge_instance(sql::Connection& conn, std::string_view instance);

}  // namespace qv
