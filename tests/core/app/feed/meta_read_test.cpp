#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/app/feed/meta.h"
#include "core/app/feed/rows.h"

namespace qv {
namespace {

// What the feeds read of a meta text, taken from the parsed value: the one-pass reader must
// agree with it on every text, valid or not.
void expect_same_as_parsed(const std::string& text) {
    SCOPED_TRACE(text);
    const FeedMeta got = read_feed_meta(text);
    const std::optional<Json> parsed = parse_meta_column(text);
    EXPECT_EQ(got.json, parsed.has_value());
    const bool object = parsed && parsed->is_object();
    EXPECT_EQ(got.object, object);
    const Json meta = object ? *parsed : Json::object();
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = meta.find(key);
        if (it == meta.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto flag = [&](const char* key) {
        auto it = meta.find(key);
        return it != meta.end() && it->is_boolean() && it->get<bool>();
    };
    EXPECT_EQ(got.has_source, meta.contains("source"));
    EXPECT_EQ(got.source, text_of("source"));
    EXPECT_EQ(got.icon, text_of("icon"));
    EXPECT_EQ(got.customer_name, text_of("customer_name"));
    EXPECT_EQ(got.decide_in_odoo, text_of("decide_in_odoo"));
    EXPECT_EQ(got.waiting_since, text_of("waiting_since"));
    EXPECT_EQ(got.related_model, text_of("related_model"));
    EXPECT_EQ(got.sla_breached, flag("sla_breached"));
    EXPECT_EQ(got.sla_at_risk, flag("sla_at_risk"));
    EXPECT_EQ(got.external_customer, flag("external_customer"));
    EXPECT_EQ(got.mentioned_last, flag("mentioned_last"));
    EXPECT_EQ(got.stalled, flag("stalled"));
    EXPECT_EQ(got.no_next_step, flag("no_next_step"));
    EXPECT_EQ(got.missing_material, flag("missing_material"));
    EXPECT_EQ(got.soft_due, flag("soft_due"));

    std::optional<std::int64_t> related_id;
    if (auto it = meta.find("related_id");
        it != meta.end() && it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
        related_id = it->get<std::int64_t>();
    EXPECT_EQ(got.related_id, related_id);
    std::optional<std::uint32_t> assignees;
    if (auto it = meta.find("assignee_count"); it != meta.end() && it->is_number_integer() &&
                                               (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        assignees = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    EXPECT_EQ(got.assignee_count, assignees);
    auto blocks = meta.find("blocks_count");
    EXPECT_EQ(got.blocks_others,
              blocks != meta.end() && blocks->is_number_integer() && blocks->get<std::int64_t>() != 0);

    std::optional<DatosAprobacion> approval;
    std::optional<DatosDocumento> document;
    if (auto it = meta.find("approval"); it != meta.end()) approval = read_approval(*it);
    if (auto it = meta.find("document"); it != meta.end()) document = read_item_detail(*it);
    EXPECT_EQ(got.approval ? std::optional(*got.approval) : std::nullopt, approval);
    EXPECT_EQ(got.document ? std::optional(*got.document) : std::nullopt, document);

    const Json* block = nullptr;
    if (auto it = meta.find("approval"); it != meta.end())
        block = &*it;
    else if (auto d = meta.find("document"); d != meta.end())
        block = &*d;
    std::optional<double> amount, probability;
    std::optional<std::string> currency;
    if (block && block->is_object()) {
        if (auto a = block->find("amount"); a != block->end() && a->is_number()) amount = a->get<double>();
        if (auto p = block->find("probability"); p != block->end() && p->is_number())
            probability = p->get<double>();
        if (auto c = block->find("currency"); c != block->end() && c->is_string())
            currency = c->get<std::string>();
    }
    EXPECT_EQ(got.weight_amount, amount);
    EXPECT_EQ(got.weight_probability, probability);
    EXPECT_EQ(got.weight_currency, currency);
}

TEST(FeedMeta, OnePassReadAgreesWithTheParsedValue) {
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
        R"({"approval":{"amount":1}}})",
        R"({"approval":{"amount":1})",
    };
    for (const auto& text : cases) expect_same_as_parsed(text);
}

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
