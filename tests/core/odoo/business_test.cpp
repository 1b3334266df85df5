#include "core/odoo/business.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace qv {
namespace {

TEST(BusinessDescriptors, RegistryOrderAndKeys) {
    std::vector<std::string_view> keys;
    for (const auto& d : business_descriptors()) keys.push_back(d.key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"approval_request", "leave", "allocation", "expense",
                                                   "purchase_approval", "sign", "opportunity", "quotation",
                                                   "purchase", "receivable", "manufacturing", "maintenance",
                                                   "vendor_bill"}));
    for (const auto& d : business_descriptors()) {
        EXPECT_EQ(descriptor_by_key(d.key), &d);
        // every read starts with the id and ends with the two dates the round needs
        ASSERT_FALSE(d.base_fields.empty());
        EXPECT_EQ(d.base_fields.front(), "id") << d.key;
        EXPECT_EQ(d.base_fields.back(), "write_date") << d.key;
        EXPECT_EQ(d.optional, d.key == "vendor_bill") << d.key;
        EXPECT_EQ(d.limit.has_value(), d.family != Kind::approval) << d.key;
        EXPECT_EQ(d.order.has_value(), d.limit.has_value()) << d.key;
        EXPECT_TRUE(std::find(d.actions.begin(), d.actions.end(), ActionKind::open) != d.actions.end())
            << d.key;
        EXPECT_EQ(d.follow_spec.mode == FollowMode::no_follow, !d.follow_spec.user_field.has_value())
            << d.key;
    }
    EXPECT_EQ(descriptor_by_key("task"), nullptr);
    EXPECT_EQ(descriptor_by_model("purchase.order")->key, "purchase_approval");
    EXPECT_EQ(descriptor_by_model("account.move")->key, "receivable");
}

TEST(BusinessDescriptors, SourceKeyForMatchesFamilyAndModel) {
    struct Case {
        Kind kind;
        std::string_view model;
        std::string_view key;
    };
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
    EXPECT_EQ(static_cast<int>(ActionKind::open), 11);
    EXPECT_EQ(action_kind_name(ActionKind::start), "start");
    EXPECT_EQ(static_cast<int>(ActionKind::start), 16);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < ACTION_KIND_COUNT; ++i) {
        auto a = static_cast<ActionKind>(i);
        names.insert(action_kind_name(a));
        EXPECT_EQ(action_kind_from_name(action_kind_name(a)), a);
    }
    EXPECT_EQ(names.size(), ACTION_KIND_COUNT);
    EXPECT_FALSE(action_kind_from_name("join"));
    EXPECT_EQ(kind_from_name("operations"), Kind::operations);
    EXPECT_EQ(kind_name(Kind::commercial), "commercial");
}

}  // namespace
}  // namespace qv
