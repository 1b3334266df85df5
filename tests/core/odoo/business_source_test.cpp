/*
 * Feeds literal JSON rows to a BusinessSource and compares the resulting items, then checks which
 * fields and filters the same class asks for. The row tests look up a descriptor by key, build a
 * source in own or follow mode and call parse_row with one shared context, so dates, links and ids
 * come out the same on every run. Follow mode is tested apart because it changes the due date, the
 * amounts and the actions. Meta blocks are often compared as dumped text, which fixes the order of
 * their keys as well as their values.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/odoo/business.h"

namespace qv {
namespace {

using std::chrono::year_month_day;

// The instance name becomes the first part of each uid and the address the base of each link. The
// zone matters for the dates: Madrid is one hour ahead of UTC on the March days that carry a time
// in these rows, so a time of 23:30 falls on the next local day.
const RowContext CTX{"inst", "https://o.example/", TimeZone::locate("Europe/Madrid").value()};

year_month_day ymd(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The key has to be a registered one, since the result is dereferenced right after the check; the
// key is printed when the lookup finds nothing.
const BusinessDescriptor& desc(std::string_view key) {
    const auto* d = descriptor_by_key(key);
    EXPECT_NE(d, nullptr) << key;
    return *d;
}

// Parses one row and keeps the test running when that fails: the error text is recorded against
// the key and an empty item is returned, so the later comparisons fail in their own right.
SourceItem parse(std::string_view key, const char* row, bool follow = false) {
    BusinessSource source(desc(key), follow);
    auto item = source.parse_row(Json::parse(row), CTX);
    EXPECT_TRUE(item) << key << ": " << (item ? "" : item.error().text());
    return item ? *item : SourceItem{};
}

TEST(BusinessRow, LeaveHasDueAndApprovalBlock) {
    SourceItem item = parse("leave", R"({
        "id": 5, "employee_id": [3, "Ana Ruiz"], "request_date_from": "2025-04-07",
        "request_date_to": "2025-04-09", "number_of_days": 3, "state": "confirm",
        "create_date": "2025-03-01 10:00:00", "write_date": "2025-03-02 23:30:00"})");
    EXPECT_EQ(item.uid, "inst:hr.leave:5");
    EXPECT_EQ(item.kind, Kind::approval);
    EXPECT_EQ(item.title, "Ana Ruiz");
    // Due is the first day of the leave, 7 April, and not its last day, 9 April, which appears
    // only in the approval block.
    EXPECT_EQ(item.due, ymd(2025, 4, 7));
    // The row has no priority field, and 1 is what such a row gets.
    EXPECT_EQ(item.priority, 1);
    EXPECT_EQ(item.url, "https://o.example/odoo/hr.leave/5");
    // write_date is read as UTC: 23:30 on 2 March plus one hour is 00:30 on 3 March, written with
    // its offset.
    EXPECT_EQ(item.last_activity, "2025-03-03T00:30:00+01:00");
    // number_of_days arrives as the integer 3 and leaves as 3.0, so the value goes through a
    // floating-point type. A reordered key would fail here too.
    EXPECT_EQ(item.meta.dump(),
              R"({"source":"leave","icon":"away","assignee_count":1,"approval":{"requester":"Ana Ruiz",)"
              R"("days":3.0,"dateFrom":"2025-04-07","dateTo":"2025-04-09","canRefuse":true}})");
    EXPECT_EQ(item.actions, (std::vector<ActionKind>{ActionKind::approve, ActionKind::refuse,
                                                     ActionKind::note, ActionKind::open}));
}

// For these approvals the row gives no due date; the item tells how long the request has been
// waiting instead.
TEST(BusinessRow, WaitingSinceInsteadOfDue) {
    SourceItem request = parse("approval_request", R"({
        "id": 9, "name": "Laptop", "category_id": [2, "Equipment"], "request_owner_id": [4, "Bea"],
        "amount": 1250.5, "partner_id": false, "reference": "Laptop", "date_confirmed": "2025-03-10 23:30:00",
        "request_status": "pending", "create_date": "2025-03-10 09:00:00", "write_date": "2025-03-10 09:00:00"})");
    EXPECT_FALSE(request.due);
    EXPECT_EQ(request.subtitle, "Equipment");
    EXPECT_FALSE(request.ref);  // equals the title
    // Taken from date_confirmed, not from create_date or write_date, which hold 09:00 on the same
    // day. 23:30 UTC on the 10th becomes 00:30 on the 11th.
    EXPECT_EQ(request.meta["waiting_since"], "2025-03-11T00:30:00+01:00");
    EXPECT_EQ(
        request.meta["approval"].dump(),
        R"({"requester":"Bea","amount":1250.5,"waitingSince":"2025-03-11T00:30:00+01:00","canRefuse":true})");
    // The meta object keeps insertion order, so this pins waiting_since ahead of the source, icon
    // and approval keys.
    EXPECT_EQ(request.meta.begin().key(), "waiting_since");

    // An amount of 0 is left out of the approval block while its currency stays. With no
    // confirmation date in the row, the wait counts from write_date, 08:00 UTC, shown as 09:00.
    SourceItem expense = parse("expense", R"({
        "id": 3, "name": "Taxi", "employee_id": [1, "Carl"], "total_amount_currency": 0,
        "currency_id": [1, "EUR"], "state": "submitted", "write_date": "2025-03-01 08:00:00"})");
    EXPECT_EQ(
        expense.meta["approval"].dump(),
        R"({"requester":"Carl","currency":"EUR","waitingSince":"2025-03-01T09:00:00+01:00","canRefuse":false})");
}

TEST(BusinessRow, TitlesSkipSlashAndFallBack) {
    struct Case {
        const char* row;
        const char* title;
        std::optional<std::string> subtitle;
        std::optional<std::string> ref;
    };
    // The title is the first usable value among name, ref, partner and finally the id as "#4". A
    // lone slash and a blank string both count as no value. Whatever becomes the title is not
    // repeated: in the first row F-123 moves up from ref, so ref is empty, and in the second the
    // partner moves up, so the subtitle is empty.
    const Case cases[] = {
        {R"({"id": 4, "name": "/", "ref": "F-123", "partner_id": [2, "Prov SL"]})", "F-123", "Prov SL",
         std::nullopt},
        {R"({"id": 4, "name": "/", "ref": false, "partner_id": [2, "Prov SL"]})", "Prov SL", std::nullopt,
         std::nullopt},
        {R"({"id": 4, "name": "/", "ref": " ", "partner_id": false})", "#4", std::nullopt, std::nullopt},
        {R"({"id": 4, "name": "BILL/2025/0001", "ref": "F-9", "partner_id": [2, "Prov SL"]})",
         "BILL/2025/0001", "Prov SL", "F-9"},
    };
    for (const auto& c : cases) {
        SourceItem bill = parse("vendor_bill", c.row);
        EXPECT_EQ(bill.title, c.title) << c.row;
        EXPECT_EQ(bill.subtitle, c.subtitle) << c.row;
        EXPECT_EQ(bill.ref, c.ref) << c.row;
    }
    // The partner differs from the name only by its outer spaces, so it counts as a repeat of the
    // title and is dropped.
    SourceItem quote = parse("quotation", R"({"id": 1, "name": "ACME", "partner_id": [5, " ACME "]})");
    EXPECT_FALSE(quote.subtitle);
}

TEST(BusinessRow, SoftDueAndFallbacks) {
    // No activity deadline is set (false), so due falls back to date_deadline and the item is
    // marked soft. The flag is expected as the first key of meta.
    SourceItem soft = parse("opportunity", R"({"id": 1, "name": "Deal", "my_activity_date_deadline": false,
        "date_deadline": "2025-05-01"})");
    EXPECT_EQ(soft.due, ymd(2025, 5, 1));
    EXPECT_EQ(soft.meta["soft_due"], true);
    EXPECT_EQ(soft.meta.begin().key(), "soft_due");

    // With both dates present the activity deadline wins, even though the other is a real date
    // too, and the soft mark is absent instead of false.
    SourceItem firm =
        parse("opportunity", R"({"id": 1, "name": "Deal", "my_activity_date_deadline": "2025-04-01",
        "date_deadline": "2025-05-01"})");
    EXPECT_EQ(firm.due, ymd(2025, 4, 1));
    EXPECT_FALSE(firm.meta.contains("soft_due"));

    // manufacturing: date-times cut in the user's zone; the fallback is not soft
    SourceItem mo = parse("manufacturing", R"({"id": 2, "name": "MO/1", "date_deadline": false,
        "date_start": "2025-03-10 23:30:00"})");
    // 23:30 UTC on the 10th is already the 11th in Madrid; cutting the date before converting it
    // would give the 10th.
    EXPECT_EQ(mo.due, ymd(2025, 3, 11));
    EXPECT_FALSE(mo.meta.contains("soft_due"));

    SourceItem maint = parse("maintenance", R"({"id": 3, "name": "Fix", "schedule_date": false,
        "request_date": "2025-03-09"})");
    EXPECT_EQ(maint.due, ymd(2025, 3, 9));
}

TEST(BusinessRow, DocumentBlocks) {
    // A zero amount is kept here as 0.0, unlike in the approval block of an expense. The partner
    // is expected as customer_name.
    SourceItem receivable = parse("receivable", R"({"id": 7, "name": "INV/7", "partner_id": [3, "ACME"],
        "amount_residual": 0, "currency_id": [1, "EUR"], "invoice_date_due": "2025-03-01",
        "payment_state": "partial"})");
    EXPECT_EQ(
        receivable.meta.dump(),
        R"({"source":"receivable","icon":"invoice","assignee_count":1,"customer_name":"ACME",)"
        R"("document":{"amount":0.0,"currency":"EUR","status":"partial","inOdoo":["register_payment"]}})");

    // The maintenance type fills the status of the document. Priority "1" gives 0 for this source,
    // lower than the 1 a row without a priority gets.
    SourceItem corrective = parse("maintenance", R"({"id": 3, "name": "Fix", "stage_id": [1, "New"],
        "maintenance_type": "corrective", "priority": "1"})");
    EXPECT_EQ(corrective.meta["document"].dump(), R"({"stage":"New","status":"corrective"})");
    EXPECT_EQ(corrective.priority, 0);

    // The state "sale" yields no status, so the key is missing and not filled with the raw value.
    // The row has no currency either, and the amount still appears.
    SourceItem unmatched =
        parse("quotation", R"({"id": 1, "name": "S1", "state": "sale", "amount_total": 10})");
    EXPECT_EQ(unmatched.meta["document"].dump(), R"({"amount":10.0,"inOdoo":["confirm"]})");
    EXPECT_EQ(unmatched.priority, 1);

    // The state "sent" comes out as to_sign. Although waitingSince is also an approval key, this
    // source puts it in the document block, after inOdoo, and has no approval block at all.
    SourceItem sign = parse("sign", R"({"id": 2, "reference": "NDA", "create_uid": [2, "Ana"],
        "validity": "2025-04-01", "state": "sent", "create_date": "2025-03-01 08:00:00"})");
    EXPECT_EQ(sign.meta["document"].dump(),
              R"({"status":"to_sign","validUntil":"2025-04-01","inOdoo":["sign"],)"
              R"("waitingSince":"2025-03-01T09:00:00+01:00"})");
    EXPECT_FALSE(sign.meta.contains("approval"));
}

TEST(BusinessRow, PrioritiesAndFlags) {
    struct Case {
        const char* key;
        const char* priority;
        int want;
    };
    // Odoo's value is translated per source: "1" gives 3 for a purchase but 0 for maintenance. The
    // fallback is 1, reached in three ways: a number instead of a string (2 without quotes), a
    // source that ignores the field (quotation) and a value outside the known ones ("9").
    const Case cases[] = {
        {"opportunity", R"("2")", 2}, {"opportunity", R"("0")", 1},   {"opportunity", "2", 1},
        {"purchase", R"("1")", 3},    {"manufacturing", R"("1")", 3}, {"maintenance", R"("1")", 0},
        {"maintenance", R"("3")", 3}, {"quotation", R"("3")", 1},     {"maintenance", R"("9")", 1},
    };
    for (const auto& c : cases) {
        // The priority text is pasted in as raw JSON, so the quotes in the table decide whether
        // the row holds a string or a number.
        auto row = std::string(R"({"id": 1, "name": "x", "priority": )") + c.priority + "}";
        EXPECT_EQ(parse(c.key, row.c_str()).priority, c.want) << c.key << " " << c.priority;
    }
    // An empty activity list means no next step. The list has to be present and empty; the second
    // row shows that a single id is enough to drop the flag.
    SourceItem lead =
        parse("opportunity", R"({"id": 1, "name": "x", "is_rotting": true, "activity_ids": []})");
    EXPECT_EQ(lead.meta["stalled"], true);
    EXPECT_EQ(lead.meta["no_next_step"], true);
    SourceItem busy =
        parse("opportunity", R"({"id": 1, "name": "x", "is_rotting": false, "activity_ids": [4]})");
    // Flags that do not apply are left out of meta, so a reader tests for the key and not for
    // false.
    EXPECT_FALSE(busy.meta.contains("stalled"));
    EXPECT_FALSE(busy.meta.contains("no_next_step"));
    EXPECT_EQ(parse("manufacturing", R"({"id": 1, "name": "x", "components_availability_state": "late"})")
                  .meta["missing_material"],
              true);
    EXPECT_FALSE(
        parse("manufacturing", R"({"id": 1, "name": "x", "components_availability_state": "available"})")
            .meta.contains("missing_material"));
}

TEST(BusinessRow, FollowModeStripsAmountsAndDecisions) {
    SourceItem lead = parse("opportunity", R"({"id": 1, "name": "Deal", "partner_id": [3, "ACME"],
        "expected_revenue": 5000, "company_currency": [1, "EUR"], "probability": 40, "stage_id": [2, "Qualified"],
        "user_id": [9, "Carl"], "activity_date_deadline": "2025-06-01", "date_deadline": "2025-05-01"})",
                            /*follow=*/true);
    // Follow mode takes activity_date_deadline, 1 June, even though date_deadline is a month
    // earlier, and does not mark it as soft.
    EXPECT_EQ(lead.due, ymd(2025, 6, 1));
    EXPECT_FALSE(lead.meta.contains("soft_due"));
    // Revenue and currency are gone although the row holds both, while probability and stage
    // remain.
    EXPECT_EQ(lead.meta["document"].dump(),
              R"({"probability":40.0,"stage":"Qualified","inOdoo":["create_quotation"]})");
    // The id comes from the first element of the user_id pair, [9, "Carl"]. The actions are not
    // cut, as an opportunity has no approve or refuse to lose.
    EXPECT_EQ(lead.meta["assignee_ids"], Json::array({9}));
    EXPECT_EQ(lead.actions.size(), desc("opportunity").actions.size());

    // A leave has no user field to follow, so no assignee_ids are written. Approve and refuse
    // disappear, leaving note and open.
    SourceItem leave = parse("leave", R"({"id": 5, "employee_id": [3, "Ana"], "number_of_days": 1})", true);
    EXPECT_FALSE(leave.meta.contains("assignee_ids"));
    EXPECT_EQ(leave.actions, (std::vector<ActionKind>{ActionKind::note, ActionKind::open}));

    SourceItem expense = parse("expense", R"({"id": 5, "name": "Taxi", "total_amount_currency": 12,
        "currency_id": [1, "EUR"]})",
                               true);
    EXPECT_FALSE(expense.meta["approval"].contains("amount"));
    EXPECT_FALSE(expense.meta["approval"].contains("currency"));
}

TEST(BusinessRow, MissingIdIsNotTransient) {
    // Runs over the whole registry, so a newly added descriptor is covered without touching this
    // test. An id of false must give a permanent error that names the model, not one marked as
    // transient.
    for (const auto& d : business_descriptors()) {
        BusinessSource source(d, false);
        auto r = source.parse_row(Json::parse(R"({"id": false, "name": "x"})"), CTX);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("fila de {} sin id", d.model));
        EXPECT_EQ(r.error().kind, ErrorKind::upstream_error);
        EXPECT_FALSE(r.error().transient);
        // every listed field of the wrong type still parses
        Json weird = Json::object();
        weird["id"] = 2;
        // Each requested field except the id gets an array holding an object and a string, a shape
        // that fits neither a scalar nor an [id, name] pair. Only the id is required, so the row
        // must still parse.
        for (auto f : source.read_fields(nullptr)) {
            if (f != "id") weird[f] = Json::array({Json::object(), "x"});
        }
        EXPECT_TRUE(source.parse_row(weird, CTX)) << d.key;
    }
}

TEST(BusinessSource, ReadFieldsInFollowMode) {
    // The set stands for the fields the server says it has; optional ones are requested only when
    // listed here.
    FieldSet fields = {"is_rotting", "user_id"};
    BusinessSource own(desc("opportunity"), false);
    BusinessSource follow(desc("opportunity"), true);
    auto own_fields = own.read_fields(&fields);
    EXPECT_EQ(own_fields.back(), "is_rotting");
    // user_id is in the set but is not requested in own mode; it is needed only to tell whose
    // record it is when following others.
    EXPECT_EQ(std::count(own_fields.begin(), own_fields.end(), "user_id"), 0);
    auto f = follow.read_fields(&fields);
    // Follow mode does not just hide the amounts after reading: the two amount fields and the
    // user's own activity deadline are never requested.
    EXPECT_EQ(std::count(f.begin(), f.end(), "my_activity_date_deadline"), 0);
    EXPECT_EQ(std::count(f.begin(), f.end(), "expected_revenue"), 0);
    EXPECT_EQ(std::count(f.begin(), f.end(), "company_currency"), 0);
    // Guards the indexing from the end just below, which would go out of range on a shorter list.
    ASSERT_GE(f.size(), 3u);
    // The order is fixed: optional fields first, then the user field, then the follow due field.
    EXPECT_EQ(f[f.size() - 3], "is_rotting");
    EXPECT_EQ(f[f.size() - 2], "user_id");
    EXPECT_EQ(f.back(), "activity_date_deadline");

    // a no_follow descriptor reads the same in both modes
    EXPECT_EQ(BusinessSource(desc("leave"), true).read_fields(nullptr),
              BusinessSource(desc("leave"), false).read_fields(nullptr));
    // without a follow due field the due field stays
    auto purchase = BusinessSource(desc("purchase"), true).read_fields(nullptr);
    EXPECT_EQ(std::count(purchase.begin(), purchase.end(), "date_order"), 1);
    EXPECT_EQ(std::count(purchase.begin(), purchase.end(), "amount_total"), 0);
}

TEST(BusinessSource, FollowDomains) {
    // Turns a missing domain into the word "none", so that not following at all cannot be confused
    // with an empty filter, which matches everything.
    auto dump = [](const std::optional<Domain>& d) {
        return d ? domain_to_value(*d).dump() : std::string("none");
    };
    // The uid is 3 and never one of the ids, so a domain that used it by mistake would not match
    // the expected text.
    auto scope = [](std::vector<std::int64_t> ids, bool sin_responsable) {
        FollowScope s;
        s.ids = std::move(ids);
        s.uid = 3;
        s.sin_responsable = sin_responsable;
        return s;
    };
    const FollowScope people = scope({5, 9}, false);
    const FollowScope nobody = scope({}, false);
    const FollowScope people_unassigned = scope({5}, true);
    const FollowScope only_unassigned = scope({}, true);
    struct Case {
        const char* key;
        const FollowScope& scope;
        const char* want;
    };
    // No domain means the source is not queried. That happens for sources without follow, whatever
    // the scope, and for an empty scope. Opportunity takes people but ignores the unassigned
    // switch, while manufacturing and maintenance honour it. With both people and the switch, the
    // two conditions are joined by Odoo's prefix "|".
    const Case cases[] = {
        {"leave", people, "none"},
        {"vendor_bill", people_unassigned, "none"},
        {"opportunity", people, R"([["user_id","in",[5,9]],["type","=","opportunity"]])"},
        {"opportunity", nobody, "none"},
        {"opportunity", only_unassigned, "none"},
        {"receivable", people, R"([["invoice_user_id","in",[5,9]]])"},
        {"manufacturing", people, R"([["user_id","in",[5,9]]])"},
        {"manufacturing", people_unassigned, R"(["|",["user_id","in",[5]],["user_id","=",false]])"},
        {"maintenance", only_unassigned, R"([["user_id","=",false]])"},
        {"maintenance", nobody, "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(BusinessSource(desc(c.key), true).follow_domain(c.scope)), c.want) << c.key;
    }
}

}  // namespace
}  // namespace qv
