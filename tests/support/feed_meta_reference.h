// What the feeds read of an item's meta column, taken the slow way: the text parsed whole, then
// each key looked up in the value. The one-pass reader (read_feed_meta) must agree with it on
// every text, valid or not; the unit tests and the meta_column fuzz target both hold it to that.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/feed/rows.h"
#include "core/odoo/detail_blocks.h"

namespace qv::test {

// Parses the whole column into a Json value, fills a FeedMeta from it by key lookup, and supplies
// the equality used to compare two such readings. Text that does not parse, or parses to something
// other than an object, is replaced by an empty object, so each later lookup misses and only json
// and object tell the two cases apart. The detail blocks go through their own readers, while the
// weights are taken straight from the raw block, so a weight can be set even where the block's
// reader returned nothing.
inline FeedMeta feed_meta_reference(std::string_view text) {
    FeedMeta want;
    const std::optional<Json> parsed = parse_meta_column(std::string(text));
    want.json = parsed.has_value();
    want.object = parsed && parsed->is_object();
    const Json meta = want.object ? *parsed : Json::object();
    // A value of another type reads like a missing key: {"icon": 5} gives nullopt, while {"icon":
    // ""} gives an empty string that is present.
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = meta.find(key);
        if (it == meta.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Just the JSON literal true counts; 1 and "true" both read as false.
    auto flag = [&](const char* key) {
        auto it = meta.find(key);
        return it != meta.end() && it->is_boolean() && it->get<bool>();
    };
    // Goes by presence alone, so {"source": null} sets has_source and still leaves source empty.
    want.has_source = meta.contains("source");
    want.source = text_of("source");
    want.icon = text_of("icon");
    want.customer_name = text_of("customer_name");
    want.decide_in_odoo = text_of("decide_in_odoo");
    want.waiting_since = text_of("waiting_since");
    want.related_model = text_of("related_model");
    want.sla_breached = flag("sla_breached");
    want.sla_at_risk = flag("sla_at_risk");
    want.external_customer = flag("external_customer");
    want.mentioned_last = flag("mentioned_last");
    want.stalled = flag("stalled");
    want.no_next_step = flag("no_next_step");
    want.missing_material = flag("missing_material");
    want.soft_due = flag("soft_due");

    // is_number_integer also holds for unsigned values, and one above the int64 maximum would turn
    // negative in the conversion. So 9223372036854775807 is kept and 9223372036854775808 leaves
    // related_id unset.
    if (auto it = meta.find("related_id");
        it != meta.end() && it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
        want.related_id = it->get<std::int64_t>();
    // Unsigned values pass before the sign test, since a very large one would look negative as
    // int64. -1 is refused.
    if (auto it = meta.find("assignee_count"); it != meta.end() && it->is_number_integer() &&
                                               (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        want.assignee_count = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    // Negative integers count as blocking too; 2.0 does not, being a float.
    auto blocks = meta.find("blocks_count");
    want.blocks_others =
        blocks != meta.end() && blocks->is_number_integer() && blocks->get<std::int64_t>() != 0;

    if (auto it = meta.find("approval"); it != meta.end())
        if (auto approval = read_approval(*it))
            want.approval = std::make_shared<const DatosAprobacion>(*approval);
    if (auto it = meta.find("document"); it != meta.end())
        if (auto document = read_item_detail(*it))
            want.document = std::make_shared<const DatosDocumento>(*document);

    // An approval key wins by being present, whatever its value: {"approval": null, "document":
    // {"amount": 10}} leaves weight_amount unset.
    const Json* block = nullptr;
    if (auto it = meta.find("approval"); it != meta.end())
        block = &*it;
    else if (auto d = meta.find("document"); d != meta.end())
        block = &*d;
    if (block && block->is_object()) {
        if (auto a = block->find("amount"); a != block->end() && a->is_number())
            want.weight_amount = a->get<double>();
        if (auto p = block->find("probability"); p != block->end() && p->is_number())
            want.weight_probability = p->get<double>();
        if (auto c = block->find("currency"); c != block->end() && c->is_string())
            want.weight_currency = c->get<std::string>();
    }
    return want;
}

// Every field read alike; the detail blocks compared by what they hold.
inline bool same_feed_meta(const FeedMeta& a, const FeedMeta& b) {
    // Two null blocks match; a null one never matches a filled one.
    const auto same_block = [](const auto& x, const auto& y) { return x && y ? *x == *y : !x && !y; };
    // A field added to FeedMeta must be added here as well, or a difference in it goes unnoticed.
    return a.json == b.json && a.object == b.object && a.has_source == b.has_source && a.source == b.source &&
           a.icon == b.icon && a.customer_name == b.customer_name && a.decide_in_odoo == b.decide_in_odoo &&
           a.waiting_since == b.waiting_since && a.related_model == b.related_model &&
           a.related_id == b.related_id && a.assignee_count == b.assignee_count &&
           a.blocks_others == b.blocks_others && a.sla_breached == b.sla_breached &&
           a.sla_at_risk == b.sla_at_risk && a.external_customer == b.external_customer &&
           a.mentioned_last == b.mentioned_last && a.stalled == b.stalled &&
           a.no_next_step == b.no_next_step && a.missing_material == b.missing_material &&
           a.soft_due == b.soft_due && a.weight_amount == b.weight_amount &&
           a.weight_probability == b.weight_probability && a.weight_currency == b.weight_currency &&
           same_block(a.approval, b.approval) && same_block(a.document, b.document);
}

}  // namespace qv::test
