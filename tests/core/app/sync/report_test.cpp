/*
 * Pins the JSON that sync reports become: the event for a finished round, the body for a failed
 * one and the list for refreshed sources. Inputs are built by hand, with no server or cache.
 * Comparing dumped text makes key order count as well as values.
 */
#include <gtest/gtest.h>

#include "core/app/sync/report.h"
#include "core/app/sync/round.h"
#include "platform/doubles.h"

namespace qv {
namespace {

TEST(SyncReport, DonePayloadKeepsKeyOrderAndCounters) {
    RoundSummary s;
    s.instance = "abc";
    s.calls = 3;
    platform::FakeEvents events;
    ASSERT_TRUE(sync_report_payload(events, SYNC_DONE, sync_report_of(s)));
    // Stops here when nothing was emitted, since the next lines index the first event.
    ASSERT_EQ(events.emitted.size(), 1u);
    EXPECT_EQ(events.emitted[0].first, "sync:done");
    // The summary never set items or removed, so both zeros are its defaults.
    EXPECT_EQ(events.emitted[0].second.dump(),
              R"({"instance":"abc","items":0,"removed":0,"calls":3,"failures":[]})");
}

TEST(SyncReport, FailedPayloadCarriesOneTextWithoutLeadingCredentialPrefixes) {
    // Repeated [credencial] prefixes go only from the front; one further in, or behind another
    // code, stays.
    const struct {
        const char* error;
        const char* shown;
    } cases[] = {
        {"[credencial] [credencial] sin clave", "sin clave"},
        {"[auth_invalid] clave rechazada [credencial] x", "[auth_invalid] clave rechazada [credencial] x"},
        {"[credencial] ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sync_report_json(failed_sync_report("i1", c.error)).dump(),
                  Json({{"instance", "i1"},
                        {"items", 0},
                        {"removed", 0},
                        {"calls", 0},
                        {"failures", Json::array({c.shown})}})
                      .dump());
    }
}

TEST(SyncReport, RefreshReportInGivenOrder) {
    EXPECT_EQ(serialize_source_report({}).dump(), "[]");
    // i2 comes before i1, so sorting by instance would fail.
    const std::vector<RefreshReport> report{
        {"i2", SourceOutcome::fallida, 0, 0, 0, {"esa instancia ya no está conectada"}},
        {"i1", SourceOutcome::sin_permiso, 0, 0, 0, {}},
    };
    EXPECT_EQ(serialize_source_report(report).dump(),
              R"([{"instance":"i2","estado":"fallida","items":0,"removed":0,"calls":0,)"
              R"("failures":["esa instancia ya no está conectada"]},)"
              R"({"instance":"i1","estado":"sin_permiso","items":0,"removed":0,"calls":0,"failures":[]}])");
}

}  // namespace
}  // namespace qv
