/*
 * Checks the reader that pulls the feed's fields out of a meta text in one pass, by comparing it
 * with a reference taken from the parsed value. One helper reads the same text both ways and
 * compares field by field, and a long table of texts runs through it: ordinary metas, repeated
 * keys, wrong types, number limits, broken UTF-8 and text that is not JSON. No expected values are
 * written down for those texts, so the reference decides what is right. A second test starts from
 * a Json value and does name its expectations.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/app/feed/meta.h"
#include "core/app/feed/rows.h"
#include "tests/support/feed_meta_reference.h"

namespace qv {
namespace {

// What the feeds read of a meta text, taken from the parsed value: the one-pass reader must
// agree with it on every text, valid or not.
void expect_same_as_parsed(const std::string& text) {
    // Puts the text itself into each failure below, because the whole table runs in one loop and a
    // bare field mismatch would not tell which text caused it.
    SCOPED_TRACE(text);
    const FeedMeta got = read_feed_meta(text);
    const FeedMeta want = test::feed_meta_reference(text);
    EXPECT_EQ(got.json, want.json);
    EXPECT_EQ(got.object, want.object);
    EXPECT_EQ(got.has_source, want.has_source);
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(got.icon, want.icon);
    EXPECT_EQ(got.customer_name, want.customer_name);
    EXPECT_EQ(got.decide_in_odoo, want.decide_in_odoo);
    EXPECT_EQ(got.waiting_since, want.waiting_since);
    EXPECT_EQ(got.related_model, want.related_model);
    EXPECT_EQ(got.sla_breached, want.sla_breached);
    EXPECT_EQ(got.sla_at_risk, want.sla_at_risk);
    EXPECT_EQ(got.external_customer, want.external_customer);
    EXPECT_EQ(got.mentioned_last, want.mentioned_last);
    EXPECT_EQ(got.stalled, want.stalled);
    EXPECT_EQ(got.no_next_step, want.no_next_step);
    EXPECT_EQ(got.missing_material, want.missing_material);
    EXPECT_EQ(got.soft_due, want.soft_due);
    EXPECT_EQ(got.related_id, want.related_id);
    EXPECT_EQ(got.assignee_count, want.assignee_count);
    EXPECT_EQ(got.blocks_others, want.blocks_others);
    // Turns a block into an optional of its contents, so the two sides compare by value and a
    // missing block matches only a missing block.
    const auto held = [](const auto& block) { return block ? std::optional(*block) : std::nullopt; };
    EXPECT_EQ(held(got.approval), held(want.approval));
    EXPECT_EQ(held(got.document), held(want.document));
    // The weights are checked apart from the blocks because a block that does not read can still
    // give its amount: with an amount of 7 and a numeric requester the approval is dropped while 7
    // still weighs.
    EXPECT_EQ(got.weight_amount, want.weight_amount);
    EXPECT_EQ(got.weight_probability, want.weight_probability);
    EXPECT_EQ(got.weight_currency, want.weight_currency);
    // Runs after the single checks, which name the field that differs, and asks the support code's
    // own comparison for the same verdict on the whole value.
    EXPECT_TRUE(test::same_feed_meta(got, want));
}

TEST(FeedMeta, OnePassReadAgreesWithTheParsedValue) {
    // Numbers sit around limits: 9223372036854775807 is the greatest signed 64-bit integer and
    // another case is one more, 4294967298 would become 2 if cut to 32 bits, and 1E400 is beyond a
    // double. One literal is split after \xAD because the a that follows would be read as another
    // hex digit. The text with a NUL inside is given a length, since a plain C string would end
    // there. In the nesting cases the enclosing object adds a level, so 254 and 255 arrays make
    // 255 and 256 levels.
    const std::vector<std::string> cases = {
        R"({"source":"opportunity","icon":"deal","customer_name":"Ferretería Ruiz","assignee_count":2,)"
        R"("document":{"amount":1200.5,"currency":"EUR","probability":40,"stage":"Propuesta",)"
        R"("inOdoo":["confirm","cancel"],"x":{"y":[1,{"z":null}]}}})",
        R"({"source":"leave","approval":{"requester":"Ana","days":2,"dateFrom":"2025-03-10","canRefuse":true,)"
        R"("amount":null,"waitingSince":"2025-03-01T09:00:00Z"},"decide_in_odoo":"sign"})",
        // the last of repeated keys wins, at the top level and inside values
        R"({"source":"a","source":5,"icon":"x","icon":"y","stalled":true,"stalled":false,"soft_due":false,"soft_due":true})",
        R"({"document":{"amount":1},"document":{"amount":2,"x":{"k":1,"k":2}}})",
        // a block naming a key twice is left out, with whatever that key held before
        R"({"source":"leave","approval":{"days":1,"days":2},"document":{"amount":3}})",
        R"({"source":"leave","approval":{"amount":4},"approval":{"x":1,"x":2},"document":{"amount":3}})",
        R"({"source":"q","document":{"x":{"a":1},"x":[2]}})",
        R"({"source":"q","document":{"stage":"A","stage":"A"},"approval":{"amount":5,"currency":"USD"}})",
        // wrong types: the block does not read, its raw amount still weighs
        R"({"source":"q","approval":{"amount":7,"requester":5,"currency":"EUR","probability":"high"}})",
        R"({"source":"q","document":{"amount":"7","inOdoo":["a",1]}})",
        R"({"source":"q","document":{"amount":7,"inOdoo":["a",["b"]],"probability":{"p":1}}})",
        R"({"source":"q","document":{"inOdoo":null}})",
        R"({"source":"q","document":{"inOdoo":[]}})",
        R"({"source":"q","approval":{"canRefuse":null}})",
        R"({"source":"q","approval":{"canRefuse":1}})",
        R"({"source":"q","approval":{"inOdoo":[1],"stage":2}})",
        R"({"source":"q","approval":[{"amount":1}],"document":{"amount":2}})",
        R"({"source":"q","approval":null,"document":{"amount":9}})",
        // numbers
        R"({"related_model":"crm.lead","related_id":-0,"assignee_count":-0,"blocks_count":-0})",
        R"({"related_model":"m","related_id":9223372036854775807,"assignee_count":4294967298,"blocks_count":1.0})",
        R"({"related_model":"m","related_id":9223372036854775808,"assignee_count":1e2,"blocks_count":-3})",
        R"({"related_model":"","related_id":18446744073709551616,"assignee_count":-1})",
        R"({"document":{"amount":-2.5e3,"probability":1E400}})",
        R"({"document":{"amount":1e-400}})",
        // nesting and other shapes
        R"({"nested":{"source":"x","approval":{"amount":1,"amount":2}},"list":[{"a":1,"a":2}]})",
        R"([{"source":"x"}])",
        R"("source")",
        "42",
        "null",
        "true",
        "{}",
        "[]",
        "\xEF\xBB\xBF{\"source\":\"bom\"}",
        " \t\r\n{ \"source\" : \"ws\" } \n",
        // not JSON
        "",
        " ",
        "{",
        R"({"source":"x",})",
        R"({"source":"x"} x)",
        R"({"source":"x"}{})",
        R"({"source":"x" /* c */})",
        "{\"source\":\"\xC3\x28\"}",
        R"({"source":"\ud800"})",
        R"({"source":"\u00e9\"\\\/\b\f\n\r\t"})",
        R"({"source":01})",
        R"({"source":.5})",
        "{'source':'x'}",
        std::string("{\"source\":\"a\0b\"}", 17),
        "{\"source\":\"a\x01\"}",
        R"({"source":tru})",
        R"({"approval":{"amount":1,"amount":2}})",
        // texts and numbers at the edges of the plain ones
        "{\"customer_name\":\"Ferreter\xC3\xAD"
        "a \xE2\x82\xAC \xF0\x9F\x98\x80\x7F\"}",
        "{\"customer_name\":\"\xC0\x80\"}",
        "{\"customer_name\":\"\xED\xA0\x80\"}",
        "{\"customer_name\":\"\xF4\x90\x80\x80\"}",
        "{\"customer_name\":\"\xE2\x82\"}",
        "{\"customer_name\":\"\xF0\x9F\x98\"}",
        "{\"customer_name\":\"\xE0\x9F\xBF\"}",
        R"({"related_model":"m","related_id":-999999999999999999,"assignee_count":999999999999999999})",
        R"({"related_model":"m","related_id":-9223372036854775808,"assignee_count":99999999999999999999})",
        R"({"related_model":"m","related_id":-9223372036854775809})",
        R"({"document":{"amount":-0.0,"probability":0e0,"x":[-0,1E+2,1e-2,-1.5E-3]}})",
        R"({"document":{"amount":4.9e-324}})",
        R"({"document":{"amount":1.7976931348623157e308}})",
        R"({"a":-})",
        R"({"a":1.})",
        R"({"a":1e})",
        R"({"a":1e+})",
        R"({"a":-01})",
        R"({"a":+1})",
        R"({"a":[1,]})",
        R"({"a":[,1]})",
        R"({"a" 1})",
        R"({1:2})",
        R"({"a":1,})",
        R"({"a":nul})",
        R"({"a":truex})",
        std::string(70, '[') + "1" + std::string(70, ']'),
        // nested past the bound the parsed value keeps: no JSON for either reader
        R"({"approval":)" + std::string(300, '[') + std::string(300, ']') + "}",
        R"({"approval":)" + std::string(254, '[') + std::string(254, ']') + "}",
        R"({"approval":)" + std::string(255, '[') + std::string(255, ']') + "}",
        R"({"approval":{"amount":1}}})",
        R"({"approval":{"amount":1})",
    };
    // The helper uses EXPECT checks, so a mismatch does not end the loop and one run lists each
    // text on which the readers differ.
    for (const auto& text : cases) expect_same_as_parsed(text);
}

// Covers callers that already hold a Json value. The integer 1 for days comes back as the double
// 1.0, and nullptr becomes a JSON null, which is valid JSON but no object, so json is true while
// object is false.
TEST(FeedMeta, FromAValueReadsItsText) {
    FeedMeta meta = feed_meta_of(Json::parse(R"({"source":"leave","approval":{"days":1,"canRefuse":true}})"));
    EXPECT_EQ(meta.source, "leave");
    ASSERT_TRUE(meta.approval);
    EXPECT_EQ(meta.approval->days, 1.0);
    EXPECT_FALSE(feed_meta_of(nullptr).object);
    EXPECT_TRUE(feed_meta_of(nullptr).json);
}

}  // namespace
}  // namespace qv
