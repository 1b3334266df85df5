// Reads every row of a query as "a|b|c" texts (NULL for null), for compact assertions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/sqlite.h"

namespace qv::test {

std::vector<std::string> sql_rows(sql::Connection& conn, std::string_view query);

}  // namespace qv::test
