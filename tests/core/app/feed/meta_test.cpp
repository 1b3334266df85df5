/*
 * Pins down how approval and document blocks go to JSON and back, and how a cached row becomes a
 * feed entry. The block tests fix key order, which fields are left out and when a block is refused
 * as a whole, and hold the direct text writers to the bytes that the Json values dump. The entry
 * tests build a bare row through one helper, set the field under test and convert it with a given
 * clock and offset, so the expected counts do not hang on the machine's time or zone.
 */
#include "core/app/feed/meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

constexpr std::int64_t DAY = 86400;
// Days are counted from 1970-01-01, so 20157 whole days give 1741564800 seconds. The day count
// cases add or take hours from this midnight to land on either side of a day change.
constexpr std::int64_t MARCH_10 = 20157 * DAY;  // 2025-03-10 00:00 UTC

// Leaves due, starts_at, ref, subtitle and color for the test to set. Passing nullptr makes the
// meta a JSON null, which has no business fields.
FeedRowRecord row_with(Json meta) {
    FeedRowRecord r;
    r.uid = "inst:crm.lead:7";
    r.instance = "inst";
    r.kind = "commercial";
    r.title = "Deal";
    r.monogram = "AC";
    r.meta = feed_meta_of(meta);
    return r;
}

TEST(DetailBlocks, ApprovalKeyOrderAndNullRules) {
    DatosAprobacion full{.requester = "Ana",
                         .amount = 1250.0,
                         .currency = "EUR",
                         .days = 2.5,
                         .dateFrom = "2025-03-10",
                         .dateTo = "2025-03-12",
                         .waitingSince = "2025-03-01T09:00:00+01:00",
                         .canRefuse = true};
    EXPECT_EQ(serialize_approval(full).dump(),
              R"({"requester":"Ana","amount":1250.0,"currency":"EUR","days":2.5,"dateFrom":"2025-03-10",)"
              R"("dateTo":"2025-03-12","waitingSince":"2025-03-01T09:00:00+01:00","canRefuse":true})");
    // Fields without a value are left out rather than written as null, but canRefuse is a plain
    // flag and is written even when false.
    EXPECT_EQ(serialize_approval({}).dump(), R"({"canRefuse":false})");
    EXPECT_EQ(read_approval(serialize_approval(full)), full);
}

// The feeds write the blocks as text; the decision sheet and the cache through Json values.
TEST(DetailBlocks, TextWritersAgreeWithTheJsonValues) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and infinity have no JSON number and come out as null, while the quotes, the newline and
    // the byte 1 need escaping; these are the places where two writers could part ways.
    const std::vector<DatosAprobacion> approvals = {
        {},
        {.requester = "Ana \"la jefa\"",
         .amount = 1250.0,
         .currency = "EUR",
         .days = 2.5,
         .dateFrom = "2025-03-10",
         .dateTo = "2025-03-12",
         .waitingSince = "x",
         .canRefuse = true},
        {.amount = std::nan(""), .days = inf},
        {.requester = "Zoë\n\x01", .dateTo = "2025-03-12"},
    };
    for (const DatosAprobacion& a : approvals) {
        std::string text;
        append_approval_json(text, a);
        EXPECT_EQ(text, serialize_approval(a).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    const std::vector<DatosDocumento> documents = {
        {},
        {.amount = 0.0,
         .currency = "USD",
         .probability = 0.1,
         .stage = "Won?",
         .status = "sent",
         .validUntil = "2025-04-01",
         .inOdoo = {"confirm", "señal"},
         .waitingSince = "x"},
        {.amount = -inf, .probability = std::nan(""), .inOdoo = {}},
        {.stage = "\t\"", .waitingSince = "\xC3"},
    };
    for (const DatosDocumento& d : documents) {
        std::string text;
        append_item_detail_json(text, d);
        // The arguments ask for compact output, keep non-ASCII letters as they are and replace
        // broken UTF-8. The default handler throws on such bytes, so the lone \xC3 among the
        // documents would end the test.
        EXPECT_EQ(text, serialize_item_detail(d).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

// Zero is a value, not an absence: an amount of 0.0 is written, while unset fields and an empty
// inOdoo are left out, so an untouched document dumps as {}.
TEST(DetailBlocks, DocumentKeyOrderAndEmptyInOdoo) {
    DatosDocumento full{.amount = 0.0,
                        .currency = "USD",
                        .probability = 0.1,
                        .stage = "Won?",
                        .status = "sent",
                        .validUntil = "2025-04-01",
                        .inOdoo = {"confirm"},
                        .waitingSince = "x"};
    EXPECT_EQ(serialize_item_detail(full).dump(),
              R"({"amount":0.0,"currency":"USD","probability":0.1,"stage":"Won?","status":"sent",)"
              R"("validUntil":"2025-04-01","inOdoo":["confirm"],"waitingSince":"x"})");
    EXPECT_EQ(read_item_detail(serialize_item_detail(full)), full);
    DatosDocumento none;
    EXPECT_EQ(serialize_item_detail(none).dump(), "{}");
    // The writer drops an empty inOdoo, so the reader has to take a missing key as an empty list;
    // otherwise such a document would not survive the round trip.
    auto back = read_item_detail(Json::parse(R"({"status":"draft"})"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->inOdoo.empty());
}

TEST(DetailBlocks, NonFiniteNumberWritesNullAndReadsBackWhole) {
    DatosAprobacion a;
    a.requester = "Ana";
    a.amount = std::numeric_limits<double>::infinity();
    a.canRefuse = true;
    Json written = serialize_approval(a);
    EXPECT_EQ(written.dump(), R"({"requester":"Ana","amount":null,"canRefuse":true})");
    // Parsing the dumped text puts a real null in amount, which reads as no value. The number is
    // lost but requester and canRefuse stay, so one value that cannot be written does not cost the
    // block.
    auto back = read_approval(Json::parse(written.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->requester, "Ana");
    EXPECT_FALSE(back->amount);
    EXPECT_TRUE(back->canRefuse);

    DatosDocumento d;
    d.probability = std::numeric_limits<double>::quiet_NaN();
    d.stage = "New";
    auto doc = read_item_detail(Json::parse(serialize_item_detail(d).dump()));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->stage, "New");
    EXPECT_FALSE(doc->probability);
}

// One wrong type refuses the whole block, not just the field. Null counts as absent for fields
// such as requester and probability, but canRefuse and inOdoo do not take it. Unknown keys are
// passed over, and {} reads because no key is required.
TEST(DetailBlocks, ReadingRules) {
    struct Case {
        const char* json;
        bool readable;
    };
    const Case approval[] = {
        {R"({})", true},
        {R"({"amount":5})", true},
        {R"({"amount":"5"})", false},
        {R"({"requester":null,"dateFrom":null})", true},
        {R"({"requester":3})", false},
        {R"({"canRefuse":null})", false},
        {R"({"canRefuse":1})", false},
        {R"({"whatever":{"x":[1]},"days":1})", true},
        {R"([])", false},
        {R"(null)", false},
    };
    for (const auto& c : approval)
        EXPECT_EQ(read_approval(Json::parse(c.json)).has_value(), c.readable) << c.json;
    const Case document[] = {
        {R"({"inOdoo":["a","b"]})", true}, {R"({"inOdoo":null})", false},  {R"({"inOdoo":["a",1]})", false},
        {R"({"probability":null})", true}, {R"({"status":false})", false},
    };
    for (const auto& c : document)
        EXPECT_EQ(read_item_detail(Json::parse(c.json)).has_value(), c.readable) << c.json;
}

// The day comes from now plus the offset. 1800 seconds before March 10 at offset 3600 is 00:30 on
// the 10th, so the item is due in 0 days; at offset 0 it is still the 9th, so 1. A clock of -1
// falls on 1969-12-31, one day past its due date; division rounding toward zero would put it on
// 1970-01-01 and give 2. A due text that is more than a plain date gives neither count.
TEST(FeedEntry, DayCountsFollowTheFrontEndsDay) {
    struct Case {
        std::optional<std::string> due;
        std::int64_t now;
        std::int32_t offset;
        std::optional<std::int64_t> overdue;
        std::optional<std::int64_t> in_days;
    };
    const Case cases[] = {
        {"2025-03-10", MARCH_10 + 2 * DAY + 3600, 0, 2, std::nullopt},
        {"2025-03-10", MARCH_10 + 3600, 0, std::nullopt, 0},
        {"2025-03-10", MARCH_10 - 9 * DAY, 0, std::nullopt, 9},
        // 23:30 UTC on the 9th at +01:00 is already the 10th
        {"2025-03-10", MARCH_10 - 1800, 3600, std::nullopt, 0},
        {"2025-03-10", MARCH_10 - 1800, 0, std::nullopt, 1},
        // 00:30 UTC on the 11th at -01:00 is still the 10th
        {"2025-03-10", MARCH_10 + DAY + 1800, -3600, std::nullopt, 0},
        // dates before 1970 count from the same day zero
        {"1969-12-30", -1, 0, 1, std::nullopt},
        {"2025-03-10 10:00:00", MARCH_10, 0, std::nullopt, std::nullopt},
        {"", MARCH_10, 0, std::nullopt, std::nullopt},
        {std::nullopt, MARCH_10, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FeedRowRecord r = row_with(nullptr);
        r.due = c.due;
        FeedEntry e = feed_entry_from_row(r, c.now, c.offset);
        EXPECT_EQ(e.daysOverdue, c.overdue) << c.due.value_or("<none>") << " @" << c.now;
        EXPECT_EQ(e.dueInDays, c.in_days) << c.due.value_or("<none>") << " @" << c.now;
    }
}

// Minutes are taken from the clock time as written: 09:30 is 9 * 60 + 30 = 570, and 08:15 is 495
// whether the text ends in Z or -03:00. The offset of -18000 passed below must not shift them;
// 08:15Z moved back five hours would give 195. A date without a time has no minutes.
TEST(FeedEntry, StartTimeUsesTheOffsetWrittenInTheText) {
    struct Case {
        std::optional<std::string> starts_at;
        std::optional<std::int64_t> minutes;
    };
    const Case cases[] = {
        {"2025-03-10T09:30:00+02:00", 570},   {"2025-03-10T08:15:00Z", 495},
        {"2025-03-10 08:15:00.5-03:00", 495}, {"2025-03-10", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FeedRowRecord r = row_with(nullptr);
        r.starts_at = c.starts_at;
        EXPECT_EQ(feed_entry_from_row(r, MARCH_10, -18000).timeMinutes, c.minutes)
            << c.starts_at.value_or("-");
    }
}

TEST(FeedEntry, RowTextsAndColour) {
    FeedRowRecord r = row_with(nullptr);
    r.ref = "S00042";
    r.subtitle = "ACME";
    r.created_at = "2025-03-01T10:00:00+01:00";
    r.color = 4;
    FeedEntry e = feed_entry_from_row(r, MARCH_10, 0);
    EXPECT_EQ(e.uid, "inst:crm.lead:7");
    EXPECT_EQ(e.title, "Deal");
    EXPECT_EQ(e.monogram, "AC");
    EXPECT_EQ(e.meta, (std::vector<std::string>{"S00042", "ACME"}));
    EXPECT_EQ(e.createdAt, "2025-03-01T10:00:00+01:00");
    EXPECT_EQ(e.color, 4);
    EXPECT_FALSE(e.source);
    EXPECT_TRUE(e.actions.empty());

    r.ref.reset();
    // A color number the feed does not accept is dropped without failing the entry.
    r.color = 999;
    e = feed_entry_from_row(r, MARCH_10, 0);
    EXPECT_EQ(e.meta, (std::vector<std::string>{"ACME"}));
    EXPECT_FALSE(e.color);
}

TEST(FeedEntry, BusinessBlockComesOnlyWithASource) {
    // approval without source: no block, but customer and decideInOdoo still read
    FeedEntry plain = feed_entry_from_row(
        row_with(Json::parse(
            R"({"customer_name":"","decide_in_odoo":"approve","approval":{"canRefuse":true},"icon":"x"})")),
        MARCH_10, 0);
    EXPECT_EQ(plain.customer, "");
    EXPECT_EQ(plain.decideInOdoo, "approve");
    EXPECT_FALSE(plain.approval);
    EXPECT_FALSE(plain.icon);
    EXPECT_FALSE(plain.source);

    // a broken approval block is dropped; the rest of the business entry stays
    FeedEntry leave = feed_entry_from_row(
        row_with(Json::parse(R"({"source":"leave","icon":"away","approval":{"amount":"12"},)"
                             R"("document":{"stage":"New"}})")),
        MARCH_10, 0);
    EXPECT_EQ(leave.source, "leave");
    EXPECT_EQ(leave.icon, "away");
    EXPECT_FALSE(leave.approval);
    ASSERT_TRUE(leave.document);
    EXPECT_EQ(leave.document->stage, "New");
    // The actions follow from the source, so approve and refuse are offered though the approval
    // block itself was dropped.
    EXPECT_EQ(action_names(leave.actions), (std::vector<std::string>{"approve", "refuse", "note", "open"}));

    FeedEntry opp =
        feed_entry_from_row(row_with(Json::parse(R"({"source":"opportunity","icon":7})")), MARCH_10, 0);
    // With a source present, an icon that is not text reads as an empty string, whereas without a
    // source the icon has no value at all.
    EXPECT_EQ(opp.icon, "");
    EXPECT_EQ(action_names(opp.actions), (std::vector<std::string>{"won", "lost", "snooze", "priority",
                                                                   "stage", "assign", "note", "open"}));

    FeedEntry unknown =
        feed_entry_from_row(row_with(Json::parse(R"({"source":"nope","icon":"q"})")), MARCH_10, 0);
    EXPECT_EQ(unknown.source, "nope");
    EXPECT_EQ(unknown.icon, "q");
    EXPECT_TRUE(unknown.actions.empty());

    FeedEntry not_object = feed_entry_from_row(row_with(Json::parse(R"(["source"])")), MARCH_10, 0);
    EXPECT_FALSE(not_object.source);
    FeedEntry source_not_text = feed_entry_from_row(row_with(Json::parse(R"({"source":1})")), MARCH_10, 0);
    EXPECT_FALSE(source_not_text.source);
    EXPECT_FALSE(source_not_text.icon);
}

}  // namespace
}  // namespace qv
