// Open items for the benchmarks: `count` rows spread over four connections (inst0..inst3),
// six kinds and three companies, a third of them business documents with their detail blocks,
// titles with quotes and accents to escape. The same count and `now` give the same rows.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/result.h"
#include "core/common/sqlite.h"

namespace qv::bench {

inline constexpr int SEED_INSTANCES = 4;

// The connection id of seed connection `i`.
std::string seed_instance(int i);

Status<> seed_items(sql::Connection& conn, int count, std::int64_t now);

}  // namespace qv::bench
