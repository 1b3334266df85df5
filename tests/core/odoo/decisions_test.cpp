// The confirmation token and the decision helpers that need no server.
#include "core/odoo/decisions.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Hands back a reference, so the model must be one that decision_descriptor knows; the expectation
// names the model before the pointer is used.
const BusinessDescriptor& descriptor(std::string_view model) {
    const BusinessDescriptor* d = decision_descriptor(model);
    EXPECT_NE(d, nullptr) << model;
    return *d;
}

// Digests computed with an independent FNV-1a implementation.
TEST(DecisionToken, MatchesVectorsComputedElsewhere) {
    // The hash is pinned on its own first, so that when only a token below differs, the cause lies
    // in how its text is put together.
    EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(fnv1a64_hex("foobar"), "85944171f73967e8");

    struct Case {
        const char* uid;
        ActionKind kind;
        const char* model;
        // The row is kept as text and parsed in the loop so that its values keep their JSON types:
        // 1200.0 has to arrive as a float, and false as a boolean, for the token text to match.
        // The status and amount sit under different names depending on the model, such as state
        // with amount_total or user_status with amount.
        const char* row;
        const char* token;  // of "uid|action|state|amount|write_date"
    };
    const Case cases[] = {
        // no amount field
        {"A:hr.leave:7", ActionKind::approve, "hr.leave",
         R"({"id": 7, "state": "confirm", "write_date": "2026-12-14 10:00:00"})", "bb0ef5701f0532d0"},
        {"A:approval.request:3", ActionKind::refuse, "approval.request",
         R"({"id": 3, "user_status": "pending", "amount": 1250.5, "write_date": "2026-01-02 03:04:05"})",
         "2ded659d7a4c78f8"},
        // an empty amount is Odoo's false, written as such
        {"A:approval.request:3", ActionKind::refuse, "approval.request",
         R"({"id": 3, "user_status": "pending", "amount": false, "write_date": "2026-01-02 03:04:05"})",
         "59af97a04e13aa14"},
        // a float keeps its ".0"; a missing write_date is empty
        {"A:purchase.order:9", ActionKind::approve, "purchase.order",
         R"({"id": 9, "state": "to approve", "amount_total": 1200.0})", "5701625f010d7aba"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decision_token(c.uid, c.kind, descriptor(c.model), Json::parse(c.row)), c.token) << c.row;
}

TEST(DecisionToken, BoundToActionAmountAndLastWrite) {
    const Json row =
        Json::parse(R"({"user_status": "pending", "amount": 10, "write_date": "2026-01-01 00:00:00"})");
    const auto& d = descriptor("approval.request");
    const std::string base = decision_token("A:approval.request:1", ActionKind::approve, d, row);
    // The same inputs must give the same token again; a confirmation could not be matched to its
    // preview otherwise.
    EXPECT_EQ(decision_token("A:approval.request:1", ActionKind::approve, d, row), base);
    EXPECT_NE(decision_token("A:approval.request:1", ActionKind::refuse, d, row), base);
    for (auto [field, value] : {std::pair<const char*, Json>{"amount", 11},
                                {"write_date", "2026-01-01 00:00:01"},
                                {"user_status", "approved"}}) {
        // Each round starts from a fresh copy, so exactly one field differs from the base. The
        // smallest steps count: an amount of 11 instead of 10, or a write one second later, gives
        // another token.
        Json changed = row;
        changed[field] = value;
        EXPECT_NE(decision_token("A:approval.request:1", ActionKind::approve, d, changed), base) << field;
    }
}

TEST(DecisionState, FirstValidationIsStillPending) {
    struct Case {
        const char* model;
        ActionKind kind;
        const char* state;
        // The two flags are not opposites. Refusing a leave already in "validate" is neither
        // pending nor done, and neither is approving an order in "draft". Done depends on the
        // action too: "validate" completes an approval but not a refusal, and a "paid" expense
        // counts as approved.
        bool pending, done;
    };
    const Case cases[] = {
        {"hr.leave", ActionKind::approve, "validate1", true, false},
        {"hr.leave", ActionKind::approve, "validate", false, true},
        {"hr.leave", ActionKind::refuse, "validate", false, false},
        {"hr.leave", ActionKind::refuse, "refuse", false, true},
        {"hr.expense", ActionKind::approve, "paid", false, true},
        {"purchase.order", ActionKind::approve, "to approve", true, false},
        {"purchase.order", ActionKind::approve, "draft", false, false},
    };
    for (const Case& c : cases) {
        const auto& d = descriptor(c.model);
        Json row = Json::object();
        // The status goes under the field named by the model's own descriptor, so the row has the
        // shape decision_state looks up.
        row[std::string(d.approval_spec->status_field)] = c.state;
        const DecisionState s = decision_state(d, c.kind, row);
        EXPECT_EQ(s.pending, c.pending) << c.model << " " << c.state;
        EXPECT_EQ(s.done, c.done) << c.model << " " << c.state;
    }
}

// The preflight works from the uid and the action alone, with no row, so these refusals can be
// given before reading the document.
TEST(DecisionPreflight, RefusalWithoutMethodIsDecidedInOdoo) {
    auto expense = decision_preflight("A:hr.expense:4", ActionKind::refuse);
    ASSERT_FALSE(expense);
    EXPECT_EQ(expense.error().kind, ErrorKind::decide_in_odoo);
    auto po = decision_preflight("A:purchase.order:9", ActionKind::approve);
    ASSERT_TRUE(po);
    EXPECT_EQ(po->method, "button_approve");
    // A task is refused because its model takes no decisions, whereas the leave below is refused
    // because "done" is not a decision, although its model does take them.
    auto task = decision_preflight("A:project.task:1", ActionKind::approve);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().text(), "[unsupported] aprobar o rechazar no aplica a project.task");
    EXPECT_EQ(decision_preflight("A:hr.leave:1", ActionKind::done).error().text(),
              "[unsupported] 'done' no es una decisión");
}

// The last argument selects English when true and Spanish when false. A snooze adds its date only
// if that is a string: the number 5 gives the plain "Snoozed".
TEST(FollowNoteLabel, ByActionAndLanguage) {
    const Json date{{"date", "2026-01-05"}};
    EXPECT_EQ(follow_note_label("timer", {}, true), follow_note_label("timer_start", {}, true));
    EXPECT_EQ(follow_note_label("note", {}, false), "Modificado");
    EXPECT_EQ(follow_note_label("undo", {}, true), "Change undone");
    EXPECT_EQ(follow_note_label("snooze", date, false), "Pospuesto al 2026-01-05");
    EXPECT_EQ(follow_note_label("snooze", Json{{"date", 5}}, true), "Snoozed");
}

}  // namespace
}  // namespace qv
