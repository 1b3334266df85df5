// The river: the user's own open work from every connection, scored, bucketed, filtered and
// grouped, built from the cache on every request. Nothing of it is stored.
//
// rio_feed_query holds the Cache lock for its reads only and scores without it; any thread may
// call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/feed/group.h"
#include "core/app/feed/inputs.h"
#include "core/app/feed/rows.h"
#include "core/common/env.h"
#include "core/common/result.h"
#include "core/scoring/scoring.h"

namespace qv::feed {

// One requested (instance, company) pair of the panel's company choice.
using FiltroCompania = CompanyFilterEntry;

struct RiverRequest {
    std::vector<std::string> kinds;              // family names or business source keys
    std::vector<std::string> instance_filter;    // configured connections only; empty: all
    std::vector<FiltroCompania> company_filter;  // empty: all
    FeedClock clock;
    bool date_order = false;  // the stored list order is "fecha"
    bool configured = false;  // at least one connection
    bool multi = false;       // two or more connections
};

struct Company {
    std::string name;
    std::string instance;
    std::int64_t id = 0;
    friend auto operator<=>(const Company&, const Company&) = default;
};

// A business source that some connection read up to its limit: its list may be incomplete.
struct CappedSource {
    std::string key;
    std::uint32_t limit = 0;
    friend bool operator==(const CappedSource&, const CappedSource&) = default;
};

struct FeedResponse {
    std::vector<FeedGroup> groups;
    std::vector<CappedSource> capped;
    std::vector<Company> companies;
    std::vector<ModelEntry> models;
    std::optional<DormantBlock> dormant;
    std::uint32_t horizon_days = 1;
    bool configured = false;
    bool synced = false;
    // Some group or the dormant block holds only its first rows (`first_rows`).
    bool partial = false;
};

// Errors: "caché envenenado", or the SQLite text when the items cannot be read. With no open
// item and QUORVALEN_MOCK "1" it answers the demonstration set.
Result<FeedResponse> rio_feed_query(Cache& cache, const RiverRequest& request,
                                    const EnvLookup& env = process_env());

// The pairs of the filter that name a company some row has, in the filter's order.
std::vector<FiltroCompania> effective_company_filter(const std::vector<FiltroCompania>& filter,
                                                     const std::vector<Company>& companies);

// The requested instances; else the instances of the company filter, sorted and unique.
std::vector<std::string> effective_instance_filter(const std::vector<std::string>& instance_filter,
                                                   const std::vector<FiltroCompania>& company_filter);

struct DemoItem {
    scoring::ScoringInput input;
    FeedItem entry;
};

// Ten fixed items on two made-up connections, dated relative to the clock.
std::vector<DemoItem> demo_feed(std::int64_t now, std::int32_t tz_offset);
GroupedFeed demo_rio(std::int64_t now, std::int32_t tz_offset, const scoring::ScoringParams& params);

}  // namespace qv::feed
