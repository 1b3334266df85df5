// A fresh cache for tests: quorvalen.db in `dir`, SQL's 'now' following `clock`, and one
// instance row "i1" (Acme, tz UTC) that cached rows can reference.
#pragma once

#include "core/common/clock.h"
#include "core/common/sqlite.h"
#include "tests/support/temp_dir.h"

namespace qv::test {

// Failures are reported to the running test; the connection is then unusable.
sql::Connection open_cache_with_instance(const TempDir& dir, const Clock& clock);

}  // namespace qv::test
