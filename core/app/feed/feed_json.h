// The JSON text of the feeds: the river, the planner, and the groups and rows the follow feed
// shares with them. Keys are written in a fixed order, which the front end's tests compare;
// the text is built directly, without a Json value per row.
//
// Pure; any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/feed/group.h"
#include "core/app/feed/river.h"

namespace qv::feed {

// A row of the planner: a feed row whose instance names its connection (empty for the
// demonstration items) and whose quadrant is always named, plus the engine's bucket and the
// row's company.
struct PlannerRow {
    FeedRow row;
    std::string_view group;  // the engine's bucket name; "undated" for an ended event
    std::optional<std::int64_t> company_id;
};

struct PlannerFeed {
    std::vector<Company> companies;
    std::vector<PlannerRow> rows;
    std::vector<std::string_view> kinds;  // family names, in first-seen order
    std::vector<std::string> monograms;   // sorted; empty unless several connections
};

std::string respond_feed(const FeedResponse& response);
std::string respond_planner(const PlannerFeed& feed);

// One writer per shape, each appending its value to `out`.
void serialize_groups(std::string& out, const std::vector<FeedGroup>& groups);
void serialize_dormant(std::string& out, const std::optional<DormantBlock>& dormant);
void serialize_companies(std::string& out, const std::vector<Company>& companies);
void serialize_models(std::string& out, const std::vector<ModelEntry>& models);
void serialize_feed_row(std::string& out, const FeedRow& row);
void serialize_planner_row(std::string& out, const PlannerRow& row);
void serialize_why(std::string& out, const std::vector<scoring::Reason>& why);
void serialize_responsables(std::string& out, const std::vector<Responsable>& responsables);

}  // namespace qv::feed
