/*
 * Checks how the catalogs kept for each instance, such as manager roles, unassigned counts, server
 * version and timer models, turn into JSON text and back. The first tests run the parsers and
 * writers on plain strings. The `CatalogStore` tests then go through a real cache holding instance
 * "i1", with a manual clock that makes the fetch times exact. Throughout, a payload that cannot be
 * read counts as no catalog at all, and never as a partly filled one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/odoo/source.h"
#include "tests/support/cache_fixture.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono;

// 2026-12-14 10:00:00 UTC, the source of the times expected below; advancing the clock by five
// minutes gives 10:05:00.
const system_clock::time_point kNow = sys_days{year{2026} / 12 / 14} + hours{10};

// Balanced brackets, 400,000 characters by default. The text is well-formed JSON, so depth is the
// one reason to refuse it.
std::string deep(std::size_t levels = 200'000) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The result's fields are in the order project manager, helpdesk manager, system. An object may
// list them in any order and carry extra keys, while an array must hold exactly three booleans in
// that order. The number 0 does not stand for false, and a known key given twice is refused even
// when both values agree.
TEST(CatalogPayloads, FollowGroups) {
    struct Case {
        std::string payload;
        std::optional<FollowGroups> want;
    };
    const Case cases[] = {
        {R"({"project_manager":true,"helpdesk_manager":false,"system":false,"extra":1})",
         FollowGroups{true, false, false}},
        {R"(  {"system":true,"helpdesk_manager":true,"project_manager":false}  )",
         FollowGroups{false, true, true}},
        {"[true,true,false]", FollowGroups{true, true, false}},
        {R"({"project_manager":true,"helpdesk_manager":false})", std::nullopt},  // system missing
        {R"({"project_manager":true,"helpdesk_manager":false,"system":0})", std::nullopt},
        {R"({"project_manager":true,"project_manager":true,"helpdesk_manager":false,"system":false})",
         std::nullopt},  // a known key twice
        {R"({"project_manager":true,"helpdesk_manager":false,"system":false,"x":{"system":1}})",
         FollowGroups{true, false, false}},  // nested keys are not the catalog's
        {"[true,true]", std::nullopt},
        {"[true,true,false,false]", std::nullopt},
        {R"({"project_manager":true,"helpdesk_manager":false,"system":false} x)", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        // nested past the bound of any JSON read from outside: unreadable, as a whole
        {R"({"project_manager":true,"helpdesk_manager":false,"system":false,"x":)" + deep() + "}",
         std::nullopt},
        {"[true,true,false," + deep() + "]", std::nullopt},
    };
    // Cut to 80 characters, or a failing deep case would print hundreds of thousands of brackets.
    for (const auto& c : cases) EXPECT_EQ(parse_follow_groups(c.payload), c.want) << c.payload.substr(0, 80);
}

// A null count is kept as a key without a number, distinct from 0. Numbers must be written as
// integers and fit in 64 signed bits: 9223372036854775807 is read, one more is refused, and so is
// 1.0. One bad value discards the whole payload. Unlike the follow groups, a repeated key is
// accepted.
TEST(CatalogPayloads, UnassignedCounts) {
    struct Case {
        std::string payload;
        std::optional<UnassignedCounts> want;
    };
    const Case cases[] = {
        {R"({"manufacturing":0,"maintenance":null})",
         UnassignedCounts{{"manufacturing", 0}, {"maintenance", {}}}},
        {R"({"a":1,"a":-4})", UnassignedCounts{{"a", -4}}},  // the last value of a repeated key
        {"{}", UnassignedCounts{}},
        {R"({"a":9223372036854775807})", UnassignedCounts{{"a", 9223372036854775807LL}}},
        {R"({"a":9223372036854775808})", std::nullopt},
        {R"({"a":1.5})", std::nullopt},
        {R"({"a":1.0})", std::nullopt},
        {R"({"a":"3"})", std::nullopt},
        {R"({"a":true})", std::nullopt},
        {R"({"a":1} {})", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"a":1,"b":)" + deep() + "}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_unassigned_counts(c.payload), c.want) << c.payload.substr(0, 80);
}

TEST(CatalogPayloads, Writers) {
    EXPECT_EQ(serialize_roles({true, false, true}),
              R"({"project_manager":true,"helpdesk_manager":false,"system":true})");
    // Ids become text keys and a missing avatar becomes null. Comparing parsed values keeps key
    // order out of the check.
    EXPECT_EQ(avatars_payload({{7, std::nullopt}, {12, "data:image/png;base64,AAA"}}),
              Json::parse(R"({"7":null,"12":"data:image/png;base64,AAA"})"));
    // The byte 0xFF cannot occur in UTF-8, so this string has no JSON form and the fallback text
    // is returned.
    EXPECT_EQ(dump_or(Json("\xff"), "{}"), "{}");
    const ActionKind three[] = {ActionKind::done, ActionKind::snooze, ActionKind::open};
    // The order given is kept; sorted names would put "open" before "snooze".
    EXPECT_EQ(actions_json(three), R"(["done","snooze","open"])");
    EXPECT_EQ(actions_json({}), "[]");
}

// Sets the two switches that `OffersUnassigned` varies and leaves the rest empty or off.
FollowSettings follow(bool activo, bool sin_responsable) {
    return {.activo = activo, .personas = {}, .delegado = false, .sin_responsable = sin_responsable};
}

class CatalogStore : public ::testing::Test {
  protected:
    void SetUp() override { conn = test::open_cache_with_instance(dir, clock); }
    // Stores the text as it stands, without the typed writers, so tests can plant payloads those
    // writers would not produce.
    void put(std::string_view name, std::string_view payload) {
        ASSERT_TRUE(db::upsert_catalog(conn, "i1", name, payload));
    }
    // Returns payload and fetch time joined by "|", so one comparison shows both whether the text
    // changed and whether the row was written again.
    std::string fetched_at(std::string_view name) {
        auto stmt =
            conn.prepare("SELECT payload || '|' || fetched_at FROM catalogs WHERE instance='i1' AND name=?1");
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(stmt->bind(1, name));
        EXPECT_TRUE(stmt->step().value_or(false));
        return stmt->text(0).value_or("");
    }

    // The connection is declared last so that it is destroyed first, before the clock and the
    // directory it was opened with.
    test::TempDir dir;
    ManualClock clock{kNow};
    sql::Connection conn;
};

TEST_F(CatalogStore, UpsertReplacesPayloadAndFetchTime) {
    put("follow_groups", "[]");
    EXPECT_EQ(fetched_at("follow_groups"), "[]|2026-12-14 10:00:00");
    clock.advance(minutes{5});
    // The typed writer targets the same "follow_groups" row that `put` filled, replacing its
    // payload and moving its time from 10:00 to 10:05.
    ASSERT_TRUE(db::catalog_upsert(conn, "i1", {false, true, false}));
    EXPECT_EQ(fetched_at("follow_groups"),
              R"({"project_manager":false,"helpdesk_manager":true,"system":false}|2026-12-14 10:05:00)");
    EXPECT_EQ(db::read_roles(conn, "i1"), (FollowGroups{false, true, false}));
}

TEST_F(CatalogStore, ServerVersionNestedPastTheBoundReadsAsNone) {
    // Held past the read, a value this deep would overflow the stack when copied.
    put(CATALOG_SERVER_VERSION, R"({"server_version_info":)" + deep() + "}");
    EXPECT_EQ(db::read_server_version(conn, "i1"), std::nullopt);
    // An ordinary payload in the same row reads normally, so the refusal above came from the
    // nesting.
    put(CATALOG_SERVER_VERSION, R"({"server_version":"17.0","server_version_info":[17,0,0,"final",0,""]})");
    auto version = db::read_server_version(conn, "i1");
    ASSERT_TRUE(version);
    EXPECT_EQ((*version)["server_version"], "17.0");
}

// The counts go in with "manufacturing" first and are stored with "maintenance" first, so equal
// counts give the same text. The missing count survives as null in both directions.
TEST_F(CatalogStore, UnassignedCountsRoundTripInKeyOrder) {
    ASSERT_TRUE(
        db::save_follow_unassigned(conn, "i1", {{"manufacturing", 4}, {"maintenance", std::nullopt}}));
    EXPECT_EQ(fetched_at("follow_unassigned"),
              R"({"maintenance":null,"manufacturing":4}|2026-12-14 10:00:00)");
    EXPECT_EQ(db::read_unassigned_counts(conn, "i1"),
              (UnassignedCounts{{"manufacturing", 4}, {"maintenance", std::nullopt}}));
}

TEST_F(CatalogStore, OffersUnassigned) {
    EXPECT_FALSE(db::offers_unassigned(conn, "i1", follow(true, true)));  // no catalog
    put("follow_unassigned", R"({"manufacturing":0,"maintenance":null})");
    // The catalog does read; the refusal on the next line comes from its counts, 0 and null, and
    // not from a parse failure.
    EXPECT_TRUE(db::read_unassigned_counts(conn, "i1"));
    EXPECT_FALSE(db::offers_unassigned(conn, "i1", follow(true, true)));
    put("follow_unassigned", R"({"manufacturing":-1,"maintenance":2})");
    // With the same settings, counts of -1 and 2 are enough to offer the unassigned items.
    EXPECT_TRUE(db::offers_unassigned(conn, "i1", follow(true, true)));
    // Both switches are needed: turning off either one withdraws the offer, whatever the counts
    // say.
    EXPECT_FALSE(db::offers_unassigned(conn, "i1", follow(true, false)));
    EXPECT_FALSE(db::offers_unassigned(conn, "i1", follow(false, true)));
    put("follow_unassigned", R"({"manufacturing":1.5})");
    // The fraction makes the whole catalog unreadable, which gives the same answer as having none.
    EXPECT_FALSE(db::offers_unassigned(conn, "i1", follow(true, true)));
}

TEST_F(CatalogStore, UnreadableCatalogsReadAsAbsent) {
    EXPECT_FALSE(db::read_roles(conn, "i1"));
    EXPECT_FALSE(db::read_unassigned_counts(conn, "i1"));
    // The bytes spell an array the parser would accept as text, so the blob type alone is what
    // makes the read come back empty.
    ASSERT_TRUE(
        conn.exec("INSERT INTO catalogs (instance, name, payload) VALUES ('i1', 'follow_groups', "
                  "CAST('[true,true,true]' AS BLOB))"));
    EXPECT_FALSE(db::read_roles(conn, "i1"));  // a payload that is not text
    // With foreign keys on, SQLite's DROP TABLE first deletes the rows and checks references to
    // them; turning them off lets the table simply go. After that the query itself fails, and the
    // readers answer as if there were no catalog.
    ASSERT_TRUE(conn.exec("PRAGMA foreign_keys = OFF; DROP TABLE catalogs"));
    EXPECT_FALSE(db::read_roles(conn, "i1"));
    EXPECT_FALSE(db::offers_unassigned(conn, "i1", follow(true, true)));
}

// What a round learns of the timer is merged into what earlier rounds learned: a model it could
// not ask about keeps its answer, a model gone is dropped, and an unchanged answer is not written.
TEST_F(CatalogStore, TimerModelsMergeRoundAfterRound) {
    // True means the model has the timer, false that it was found without one, and no value that
    // the model is gone.
    ASSERT_TRUE(db::save_timer_models(conn, "i1", {{"project.task", false}, {"helpdesk.ticket", true}}));
    EXPECT_EQ(fetched_at("timer"), R"({"helpdesk.ticket":true,"project.task":false}|2026-12-14 10:00:00)");
    clock.advance(minutes{5});
    // Repeats a known answer and leaves out helpdesk.ticket. The merge equals what is stored, so
    // the time stays 10:00 although the clock reads 10:05.
    ASSERT_TRUE(db::save_timer_models(conn, "i1", {{"project.task", false}}));
    EXPECT_EQ(fetched_at("timer"), R"({"helpdesk.ticket":true,"project.task":false}|2026-12-14 10:00:00)");
    // The empty answer removes helpdesk.ticket and calendar.event is added after the existing key.
    // The payload has changed, so the row now takes the time 10:05.
    ASSERT_TRUE(
        db::save_timer_models(conn, "i1", {{"helpdesk.ticket", std::nullopt}, {"calendar.event", false}}));
    EXPECT_EQ(fetched_at("timer"), R"({"project.task":false,"calendar.event":false}|2026-12-14 10:05:00)");
    EXPECT_EQ(db::read_timerless_models(conn), (TimerlessModels{{"i1", {"calendar.event", "project.task"}}}));
    EXPECT_TRUE(lacks_timer(db::read_timerless_models(conn), "i1", "i1:project.task:7"));
    // A model with no recorded answer is not taken to lack the timer, and neither is one of an
    // instance without a catalog, such as i2 below.
    EXPECT_FALSE(lacks_timer(db::read_timerless_models(conn), "i1", "i1:helpdesk.ticket:7"));
    EXPECT_FALSE(lacks_timer(db::read_timerless_models(conn), "i2", "i2:project.task:7"));

    // A payload that does not read says nothing, and the next round writes it whole.
    put("timer", R"(["project.task"])");
    // An array is valid JSON but not the object expected here, so no model is reported as
    // timerless.
    EXPECT_EQ(db::read_timerless_models(conn), TimerlessModels{});
    ASSERT_TRUE(db::save_timer_models(conn, "i1", {{"project.task", true}}));
    EXPECT_EQ(fetched_at("timer"), R"({"project.task":true}|2026-12-14 10:05:00)");
}

}  // namespace
}  // namespace qv
