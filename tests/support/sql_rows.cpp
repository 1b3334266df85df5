/*
 * Steps a query to its end and joins each row's columns with "|": 1, null and 'x' give "1|NULL|x".
 * A query that does not prepare fails the test and returns no rows.
 */
#include "tests/support/sql_rows.h"

#include <gtest/gtest.h>

namespace qv::test {

std::vector<std::string> sql_rows(sql::Connection& conn, std::string_view query) {
    auto stmt = conn.prepare(query);
    EXPECT_TRUE(stmt) << query << ": " << (stmt ? "" : stmt.error().message);
    std::vector<std::string> out;
    while (stmt && stmt->step().value_or(false)) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) {
            auto* t = sqlite3_column_text(stmt->handle(), i);
            if (i) row += "|";
            row += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace qv::test
