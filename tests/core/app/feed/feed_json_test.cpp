/*
 * Serializes one hand-built row twice, before and after its responsables and unassigned flag are
 * set, and compares the whole text, so key order and the form of numbers are fixed along with the
 * values.
 */
#include "core/app/feed/feed_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv::feed {
namespace {

// The keys only the follow feed fills, on a row of its own.
TEST(FeedJson, ResponsablesAndUnassignedCloseTheRow) {
    FeedEntry entry;
    entry.uid = "A:project.task:1";
    entry.title = "Revisar";
    FeedRow row;
    row.item = std::make_shared<const FeedEntry>(std::move(entry));
    row.kind = "task";
    row.score = 12.3;
    row.why = {{"blocks_others", 1.25}};
    // Stops before the closing brace so that it can begin both expected texts. Unset values still
    // appear here as null, an empty list or "unset".
    const std::string head =
        R"({"uid":"A:project.task:1","kind":"task","title":"Revisar","monogram":"","color":null,"meta":[],)"
        R"("daysOverdue":null,"dueInDays":null,"quadrant":null,"moved":false,"timeMinutes":null,)"
        R"("createdAt":null,"score":12.3,"why":[["blocks_others",1.25]],"importance":"unset","folded":[])";

    std::string plain;
    serialize_feed_row(plain, row);
    // With no responsables and unassigned false, neither key is written at all.
    EXPECT_EQ(plain, head + "}");

    row.responsables = {{"A", 7, "Ana \"A\""}, {"B", 9, "Luis"}};
    row.unassigned = true;
    std::string followed;
    serialize_feed_row(followed, row);
    EXPECT_EQ(followed, head + R"(,"responsables":[{"instance":"A","userId":7,"name":"Ana \"A\""},)"
                               R"({"instance":"B","userId":9,"name":"Luis"}],"unassigned":true})");
}

}  // namespace
}  // namespace qv::feed
