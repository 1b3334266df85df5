/*
 * Guards the tables that other code relies on: the ordered registry of business descriptors, the
 * lookup from family and model to a key, the numbers and names of the action kinds, and the list
 * of sources. The registry tests start from builtin_sources, a list each test owns and can extend,
 * and wrap descriptors into sources where needed. Rules that hold across descriptors are checked
 * in loops, so a new entry has to follow them as well.
 */
#include "core/odoo/business.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace qv {
namespace {

TEST(BusinessDescriptors, RegistryOrderAndKeys) {
    std::vector<std::string_view> keys;
    for (const auto& d : business_descriptors()) keys.push_back(d.key);
    // The order is part of the expectation, not just the set of keys; adding or moving a
    // descriptor means changing this list.
    EXPECT_EQ(keys, (std::vector<std::string_view>{"approval_request", "leave", "allocation", "expense",
                                                   "expense_sheet", "purchase_approval", "sign",
                                                   "opportunity", "quotation", "purchase", "receivable",
                                                   "manufacturing", "maintenance", "vendor_bill"}));
    for (const auto& d : business_descriptors()) {
        // Compares addresses, not contents: the lookup must hand out the registry's own entry and
        // not a copy.
        EXPECT_EQ(descriptor_by_key(d.key), &d);
        // every read starts with the id and ends with the two dates the round needs
        ASSERT_FALSE(d.base_fields.empty());
        EXPECT_EQ(d.base_fields.front(), "id") << d.key;
        EXPECT_EQ(d.base_fields.back(), "write_date") << d.key;
        EXPECT_EQ(d.optional, d.key == "vendor_bill") << d.key;
        // Approvals have neither a limit nor an order; the other families have both, because a
        // capped read without an order would return an arbitrary part of the records.
        EXPECT_EQ(d.limit.has_value(), d.family != Kind::approval) << d.key;
        EXPECT_EQ(d.order.has_value(), d.limit.has_value()) << d.key;
        EXPECT_TRUE(std::find(d.actions.begin(), d.actions.end(), ActionKind::open) != d.actions.end())
            << d.key;
        // Following and having a user field go together: a descriptor that can be followed names
        // the field to filter by, and one that cannot names none.
        EXPECT_EQ(d.follow_spec.mode == FollowMode::no_follow, !d.follow_spec.user_field.has_value())
            << d.key;
    }
    // "task" is the key of a built-in source, which is not in this table, so the lookup gives
    // null.
    EXPECT_EQ(descriptor_by_key("task"), nullptr);
}

TEST(BusinessDescriptors, SourceKeyForMatchesFamilyAndModel) {
    struct Case {
        Kind kind;
        std::string_view model;
        std::string_view key;
    };
    // The model alone is not enough: purchase.order is purchase_approval as an approval and
    // purchase as commercial. When no descriptor has both the family and the model, the result is
    // the name of the kind, as with crm.lead under operations, although the model exists under
    // another family.
    const Case cases[] = {
        {Kind::approval, "purchase.order", "purchase_approval"},
        {Kind::commercial, "purchase.order", "purchase"},
        {Kind::commercial, "account.move", "receivable"},
        {Kind::operations, "account.move", "vendor_bill"},
        {Kind::task, "project.task", "task"},
        {Kind::approval, "x.unknown", "approval"},
        {Kind::operations, "crm.lead", "operations"},
    };
    for (const auto& c : cases) EXPECT_EQ(source_key_for(c.kind, c.model), c.key) << c.model;
}

TEST(ActionKinds, CodesAndNamesRoundTrip) {
    EXPECT_EQ(action_kind_name(ActionKind::done), "done");
    EXPECT_EQ(action_kind_name(ActionKind::open), "open");
    // The numeric values are pinned as well as the names, so inserting an action in the middle of
    // the enum fails here.
    EXPECT_EQ(static_cast<int>(ActionKind::open), 11);
    EXPECT_EQ(action_kind_name(ActionKind::start), "start");
    EXPECT_EQ(static_cast<int>(ActionKind::start), 16);
    // A set drops duplicates, so reaching the full count proves that each value from 0 up has a
    // name of its own.
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < ACTION_KIND_COUNT; ++i) {
        auto a = static_cast<ActionKind>(i);
        names.insert(action_kind_name(a));
    }
    EXPECT_EQ(names.size(), ACTION_KIND_COUNT);
    EXPECT_EQ(kind_from_name("operations"), Kind::operations);
    EXPECT_EQ(kind_name(Kind::commercial), "commercial");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(Registry, RegisterReplacesByKeyInPlace) {
    auto list = builtin_sources();
    // A weak handle watches the old ticket source without keeping it alive, which makes its
    // release visible later.
    std::weak_ptr<const Source> old_ticket = list[1];
    const auto& purchase = *descriptor_by_key("purchase");
    register_source(list, wrap_business_descriptor(purchase, false));
    // The key "purchase" is new to the four built-in sources, so the entry is appended at index 4.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4]->key(), "purchase");

    // a source with an existing key takes the old one's place and the old handle is released
    class OtherTicket final : public Source {
      public:
        // The key "ticket" is what makes this a replacement; the different model name is what lets
        // the test tell the new source from the old one.
        Kind kind() const override { return Kind::ticket; }
        std::string_view key() const override { return "ticket"; }
        std::optional<std::string_view> required_group() const override { return std::nullopt; }
        std::string_view model() const override { return "x.ticket"; }
        Domain scope_domain(const ScopeContext&) const override { return {}; }
        std::optional<Domain> follow_domain(const FollowScope&) const override { return std::nullopt; }
        bool follow_flag() const override { return false; }
        Domain open_domain(const FieldSet*) const override { return {}; }
        std::span<const std::string_view> base_fields() const override { return {}; }
        std::span<const std::string_view> optional_fields() const override { return {}; }
        std::optional<std::string_view> company_field() const override { return std::nullopt; }
        bool company_via_related() const override { return false; }
        std::span<const ActionKind> source_actions() const override { return {}; }
        std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const override {
            return std::nullopt;
        }
        bool skips_last_activity() const override { return true; }
        OdooResult<SourceItem> parse_row(const Json&, const RowContext&) const override {
            return std::unexpected(row_without_id("x.ticket", false));
        }
    };
    register_source(list, std::make_shared<OtherTicket>());
    // Still five: the matching key reuses position 1 and nothing is added or shifted.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[1]->model(), "x.ticket");
    // The list held the last strong handle, so replacing the entry must destroy the old source.
    EXPECT_TRUE(old_ticket.expired());

    std::vector<std::string_view> keys;
    for (const auto& s : list) keys.push_back(s->key());
    EXPECT_EQ(keys, (std::vector<std::string_view>{"task", "ticket", "event", "activity", "purchase"}));
}

TEST(Registry, SimpleValuesPerSource) {
    struct Want {
        std::string_view key;
        Kind kind;
        std::optional<std::string_view> company;
        bool via_related, follow_flag, skips;
    };
    // Matched by position with the list of built-in sources, so the rows must stay in that order
    // and be as many. The activity source has no company field of its own and is limited through
    // the related record instead.
    const Want wants[] = {
        {"task", Kind::task, "company_id", false, false, false},
        {"ticket", Kind::ticket, "company_id", false, false, false},
        {"event", Kind::event, std::nullopt, false, false, true},
        {"activity", Kind::activity, std::nullopt, true, true, true},
    };
    auto list = builtin_sources();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Source& s = *list[i];
        EXPECT_EQ(s.key(), wants[i].key);
        EXPECT_EQ(s.kind(), wants[i].kind);
        EXPECT_EQ(s.company_field(), wants[i].company);
        EXPECT_EQ(s.company_via_related(), wants[i].via_related);
        EXPECT_EQ(s.follow_flag(), wants[i].follow_flag);
        EXPECT_EQ(s.skips_last_activity(), wants[i].skips);
        EXPECT_FALSE(s.required_group());
        EXPECT_FALSE(s.order_and_limit());
        EXPECT_FALSE(s.is_extra());
    }
    for (const auto& d : business_descriptors()) {
        BusinessSource s(d, false);
        EXPECT_EQ(s.company_field(), "company_id");
        EXPECT_TRUE(s.skips_last_activity());
        EXPECT_FALSE(s.follow_flag());
        EXPECT_EQ(s.required_group(), d.required_group);
        // The same rule as for the descriptors, seen from the source: order and limit come as a
        // pair or not at all.
        EXPECT_EQ(s.order_and_limit().has_value(), d.family != Kind::approval) << d.key;
    }
    auto opp = BusinessSource(*descriptor_by_key("opportunity"), false).order_and_limit();
    // Stops the test before the pair is read, since the optional could be empty.
    ASSERT_TRUE(opp);
    // The pair is the limit first, then the order text.
    EXPECT_EQ(opp->first, 500u);
    EXPECT_EQ(opp->second, "date_deadline asc");
}

}  // namespace
}  // namespace qv
