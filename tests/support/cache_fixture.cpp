/*
 * Opens a cache database and seeds the row that others refer to; a failed open returns an empty
 * connection, while a failed insert is reported and the connection still returned.
 */
#include "tests/support/cache_fixture.h"

#include <gtest/gtest.h>

#include "core/app/cache/db.h"

namespace qv::test {

sql::Connection open_cache_with_instance(const TempDir& dir, const Clock& clock) {
    auto opened = db::open_cache(dir.path(), &clock);
    if (!opened) {
        ADD_FAILURE() << "open_cache: " << opened.error().message;
        return {};
    }
    auto row = db::upsert_instance_row(
        *opened, {"i1", "Acme", "https://acme.example", "acme", "ana", "AC", std::nullopt, "UTC"});
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return std::move(*opened);
}

}  // namespace qv::test
