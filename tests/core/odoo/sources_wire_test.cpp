// The sources' domains and field lists as they travel to Odoo, evaluated by the fake server on
// small data sets that look like real databases.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/odoo/builtin_sources.h"
#include "core/odoo/business.h"
#include "core/odoo/transport.h"
#include "tests/support/fake_odoo.h"

namespace qv {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using fake::Id;

// Runs a real client against an in-process fake Odoo. A test calls start(), installs the models it
// needs, calls connect(), creates records, and then compares the ids a source selects with those
// it expects. Ana is the logged-in user, and Bea stands for the colleague whose records must stay
// out or be followed.
class SourcesOnTheWire : public ::testing::Test {
  protected:
    // Wednesday 2025-03-12, 10:00 UTC
    ManualClock clock{sys_days{2025y / March / 12} + 10h};
    // Members are destroyed in reverse order, so the client goes before the server it talks to,
    // and the server goes before the clock it holds a pointer to. Keep this order of declaration.
    std::unique_ptr<fake::FakeOdoo> odoo;
    std::unique_ptr<OdooClient> client;
    Id company = 0;
    Id ana = 0;
    Id bea = 0;
    Id ana_partner = 0;
    Id bea_partner = 0;

    // Replaces the server with a new one and reads the ids again, so records, models and ids from
    // an earlier start() no longer apply. The client isn't touched: connect() has to follow before
    // anything is read. The default version is an Enterprise one of series 17.
    void start(std::string version = "17.0+e") {
        odoo = std::make_unique<fake::FakeOdoo>(
            fake::Options{.server_version = std::move(version), .clock = &clock});
        company = odoo->add_company("ACME");
        ana = odoo->add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        bea = odoo->add_user({.login = "bea", .api_key = "k-bea", .name = "Bea"});
        // A many2one value reads as a pair of id and display name, so element 0 is the partner's
        // id.
        ana_partner = odoo->value("res.users", ana, "partner_id")[0].get<Id>();
        bea_partner = odoo->value("res.users", bea, "partner_id")[0].get<Id>();
    }

    // Logs in as Ana with the same clock the server uses, so both sides agree on the time. The
    // asserts here leave just this helper, not the calling test, so after a failure the test goes
    // on with whatever client it has.
    void connect() {
        auto c = new_odoo_client(odoo_connection_settings(odoo->base_url(), "odoo", "ana", "k-ana"), clock);
        ASSERT_TRUE(c) << c.error().text();
        client = std::move(*c);
        auto uid = client->authenticate();
        ASSERT_TRUE(uid) << uid.error().text();
        ASSERT_EQ(*uid, ana);
    }

    // Keeps just the names of the fields the server reports for the model. A failed call records a
    // test failure and gives an empty set, which a source would take as a model without fields.
    FieldSet field_set(std::string_view model) {
        FieldSet out;
        auto fields = client->fields_get(model);
        EXPECT_TRUE(fields) << fields.error().text();
        if (fields) {
            for (const auto& [name, _] : fields->items()) out.insert(name);
        }
        return out;
    }

    // Writes straight into the store with a chosen creator, for tests in which it matters who made
    // the record. A refused create records a failure and gives id 0.
    Id create_as(Id uid, const std::string& model, Json values) {
        return odoo->with_store([&](fake::Store& store) {
            auto id = store.create(model, values, uid, odoo->now_text());
            EXPECT_TRUE(id) << model << ": " << (id ? "" : id.error().message);
            return id.value_or(0);
        });
    }

    // Reads a source's records with `domain` as one search_read, checks what went over the wire and
    // parses every row; answers the ids read, ascending.
    OdooResult<std::vector<std::int64_t>> read(const Source& source, const Domain& domain,
                                               const FieldSet* fields) {
        // A null field set is passed on as it is and means that nothing is known of the model's
        // fields; the source then has to choose fields it can ask for anyway.
        const auto names = source.read_fields(fields);
        Json kwargs = Json::object();
        // The pair holds the limit first and the order second. A source that gives no pair sends
        // neither keyword.
        if (auto ol = source.order_and_limit()) {
            kwargs["order"] = ol->second;
            kwargs["limit"] = ol->first;
        }
        // Empties the log so that the single search_read expected below is the one made here, not
        // one left from an earlier read in the same test.
        odoo->clear_requests();
        auto rows = client->search_read(source.model(), domain, names, kwargs);
        auto log = odoo->requests(fake::Match{.method = "search_read"});
        EXPECT_EQ(log.size(), 1u);
        if (!log.empty()) {
            // Domain and fields are each compared twice: as parsed values, and as text inside the
            // raw body. The second check also pins how they are serialised, which a comparison of
            // parsed values could miss.
            const auto& sent = log.front();
            EXPECT_EQ(sent.model, source.model());
            EXPECT_EQ(sent.args.at(0), domain_to_value(domain));
            EXPECT_NE(sent.body.find(domain_to_value(domain).dump()), std::string::npos) << sent.body;
            Json want_fields = Json::array();
            for (const auto& n : names) want_fields.push_back(n);
            EXPECT_EQ(sent.kwargs.at("fields"), want_fields);
            EXPECT_NE(sent.body.find("\"fields\":" + want_fields.dump()), std::string::npos);
        }
        // The error is returned after the wire checks, so a request that the server refuses has
        // still been checked for its model, domain and fields.
        if (!rows) return std::unexpected(rows.error());
        RowContext ctx{"inst", odoo->base_url(), TimeZone::locate("Europe/Madrid").value()};
        // Only ids are compared in the end, but each row goes through the source's parser first,
        // so a row that can't be parsed fails the test even when its id would be right.
        auto parsed = parse_rows(source, *rows, ctx);
        EXPECT_TRUE(parsed.row_errors.empty());
        std::vector<std::int64_t> ids;
        for (const auto& item : parsed.items) ids.push_back(item.record_id);
        // A source may ask for its own order, such as by date. Sorting lets the tests list
        // expected ids in the order of creation.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The user's own open records, as a round selects them.
    OdooResult<std::vector<std::int64_t>> read_own(const Source& source, const FieldSet* fields) {
        // The scope takes both the user id and the partner id, because some sources find the user
        // through the partner: calendar attendees and signers are partners. The open domain is
        // then added to it, so a record has to pass both.
        Domain domain = source.scope_domain({ana, ana_partner});
        extend_domain(domain, source.open_domain(fields));
        return read(source, domain, fields);
    }

    // Turns a failed read into a recorded failure and an empty list. With with_fields false the
    // source gets a null field set, both for its open domain and for the fields it reads.
    std::vector<std::int64_t> own_ids(const Source& source, bool with_fields = true) {
        auto fields = field_set(source.model());
        auto ids = read_own(source, with_fields ? &fields : nullptr);
        EXPECT_TRUE(ids) << source.key() << ": " << ids.error().text();
        return ids.value_or(std::vector<std::int64_t>{});
    }
};

using Ids = std::vector<std::int64_t>;

TEST_F(SourcesOnTheWire, TasksOnOdoo17UseState) {
    start();
    fake::install_project(*odoo, 17);
    connect();
    Id web = odoo->create("project.project", {{"name", "Web"}});
    Id open = odoo->create("project.task", {{"name", "Open"}, {"project_id", web}, {"user_ids", {ana}}});
    // Having Bea as a second assignee doesn't take the task away from Ana: it counts as her own
    // here, and for that reason it is absent from Bea's follow-up list below.
    Id shared = odoo->create("project.task", {{"name", "Shared"}, {"user_ids", {ana, bea}}});
    // This task and the next are Ana's too, so state alone keeps them out: 1_done and 1_canceled
    // both count as closed.
    odoo->create("project.task", {{"name", "Done"}, {"user_ids", {ana}}, {"state", "1_done"}});
    odoo->create("project.task", {{"name", "Cancelled"}, {"user_ids", {ana}}, {"state", "1_canceled"}});
    Id beas = odoo->create("project.task", {{"name", "Bea's"}, {"user_ids", {bea}}});
    TaskSource task;
    EXPECT_EQ(own_ids(task), (Ids{open, shared}));

    // the follow-up scope of Bea: her tasks that are not also Ana's
    FollowScope follow;
    // ids names the people followed and uid the person who follows. Of Bea's two tasks, Shared is
    // dropped because Ana is also assigned to it, which leaves one.
    follow.ids = {bea};
    follow.uid = ana;
    auto fields = field_set("project.task");
    Domain domain = *task.follow_domain(follow);
    // The follow domain says whose tasks are wanted, not whether they are open, so the open domain
    // has to be added just as for own records.
    extend_domain(domain, task.open_domain(&fields));
    auto followed = read(task, domain, &fields);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(*followed, (Ids{beas}));
}

TEST_F(SourcesOnTheWire, TasksBefore17UseIsClosed) {
    start("16.0+e");
    // The series given here has to match the version given to start(): it decides which fields
    // project.task gets.
    fake::install_project(*odoo, 16);
    connect();
    Id open = odoo->create("project.task", {{"name", "Open"}, {"user_ids", {ana}}});
    odoo->create("project.task", {{"name", "Closed"}, {"user_ids", {ana}}, {"is_closed", true}});
    auto fields = field_set("project.task");
    // Both checks secure the premise of the test. If state existed as well, the result below would
    // not show that is_closed was used.
    ASSERT_TRUE(fields.contains("is_closed"));
    ASSERT_FALSE(fields.contains("state"));
    EXPECT_EQ(own_ids(TaskSource{}), (Ids{open}));
}

TEST_F(SourcesOnTheWire, TaskModelWithoutIsClosedOrStateReadsEverythingAssigned) {
    start();
    fake::install_project(*odoo, 17);
    // Both fields go before connect(), so the client can't have seen the model with them.
    odoo->remove_field("project.task", "state");
    odoo->remove_field("project.task", "is_closed");
    connect();
    Id a = odoo->create("project.task", {{"name", "A"}, {"user_ids", {ana}}});
    Id b = odoo->create("project.task", {{"name", "B"}, {"user_ids", {ana}}});
    TaskSource task;
    auto fields = field_set("project.task");
    // With neither field there is nothing to tell open from closed, so the open domain is empty
    // and the scope alone selects the records.
    EXPECT_EQ(domain_to_value(task.open_domain(&fields)).dump(), "[]");
    auto names = task.read_fields(&fields);
    // The field list has to shrink along with the domain: Odoo refuses a read that names a field
    // the model doesn't have.
    EXPECT_EQ(std::count(names.begin(), names.end(), "state"), 0);
    EXPECT_EQ(own_ids(task), (Ids{a, b}));
    // without a field set only the base fields go out, and they exist on every version
    EXPECT_EQ(own_ids(task, false), (Ids{a, b}));
}

TEST_F(SourcesOnTheWire, TicketsAndAnEnterpriseModelMissingOnCommunity) {
    start();
    fake::install_helpdesk(*odoo);
    connect();
    Id team = odoo->create("helpdesk.team", {{"name", "Soporte"}});
    Id open = odoo->create("helpdesk.ticket", {{"name", "Printer"}, {"team_id", team}, {"user_id", ana}});
    // The ticket is Ana's and differs from the open one by its close_date: a ticket with that date
    // set is closed.
    odoo->create("helpdesk.ticket",
                 {{"name", "Closed"}, {"user_id", ana}, {"close_date", "2025-03-10 09:00:00"}});
    odoo->create("helpdesk.ticket", {{"name", "Bea's"}, {"user_id", bea}});
    EXPECT_EQ(own_ids(TicketSource{}), (Ids{open}));

    // The second start() discards the server with helpdesk. The ids of the team and tickets above
    // mean nothing from here on.
    start("17.0");  // Community: no helpdesk
    connect();
    // The field set is null because there is no model to read fields from. The request still goes
    // out, and the server's refusal has to arrive as model_missing, so that callers can tell it
    // from other errors.
    auto missing = read_own(TicketSource{}, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::model_missing) << missing.error().text();
}

TEST_F(SourcesOnTheWire, EventsByAttendeePartner) {
    start();
    fake::install_calendar(*odoo);
    connect();
    // Attendees are partners, so the event lists ana_partner, not the user id ana. Bea attending
    // as well makes no difference.
    Id mine = odoo->create("calendar.event", {{"name", "Kick-off"},
                                              {"start", "2025-03-13 08:00:00"},
                                              {"stop", "2025-03-13 09:00:00"},
                                              {"partner_ids", {ana_partner, bea_partner}}});
    // Same time and same shape, but without Ana's partner, so a scope that ignored attendees would
    // return it.
    odoo->create("calendar.event", {{"name", "Bea only"},
                                    {"start", "2025-03-13 08:00:00"},
                                    {"stop", "2025-03-13 09:00:00"},
                                    {"partner_ids", {bea_partner}}});
    EXPECT_EQ(own_ids(EventSource{}), (Ids{mine}));
}

TEST_F(SourcesOnTheWire, ActivitiesOwnAndDelegated) {
    start();
    fake::install_activities(*odoo);
    connect();
    // The creator has to be set by hand, since the difference between Ana's own and delegated
    // activities lies in who created them. The order of the arguments is creator, then assignee.
    auto activity = [&](Id creator, Id user, bool active) {
        return create_as(creator, "mail.activity",
                         {{"res_model", "crm.lead"},
                          {"res_id", 7},
                          {"summary", "Call"},
                          {"date_deadline", "2025-03-14"},
                          {"user_id", user},
                          {"active", active}});
    };
    Id mine = activity(bea, ana, true);
    // Assigned to Ana like the one before, but inactive, so it must not appear among her own.
    activity(bea, ana, false);
    // Ana created it for Bea. It isn't Ana's own, because ownership goes by user_id, but it is
    // what the follow-up with delegado looks for.
    Id delegated = activity(ana, bea, true);
    Id beas = activity(bea, bea, true);
    ActivitySource source;
    EXPECT_EQ(own_ids(source), (Ids{mine}));

    // Reads a follow-up scope for Ana without adding an open domain. ids picks activities by
    // assignee; delegado adds those Ana created for somebody else.
    auto follow_ids = [&](std::vector<std::int64_t> ids, bool delegado) {
        FollowScope scope;
        scope.ids = std::move(ids);
        scope.uid = ana;
        scope.delegado = delegado;
        auto ids_read = read(source, *source.follow_domain(scope), nullptr);
        EXPECT_TRUE(ids_read) << ids_read.error().text();
        return ids_read.value_or(Ids{});
    };
    // With no ids, just the delegated one is left. The active one Bea created for Ana is not in
    // it, so being assigned to Ana is not enough.
    EXPECT_EQ(follow_ids({}, true), (Ids{delegated}));
    EXPECT_EQ(follow_ids({bea}, false), (Ids{delegated, beas}));
    // The delegated activity now meets both conditions, by assignee and by creator, and still
    // comes back once.
    EXPECT_EQ(follow_ids({bea}, true), (Ids{delegated, beas}));
}

// ---- business sources ----

using namespace fake;

// Base for the sources built from a descriptor. SetUp() starts the server with a currency and a
// customer; each test then adds its own models and records and calls own() last, because that is
// where the client connects.
class BusinessOnTheWire : public SourcesOnTheWire {
  protected:
    void SetUp() override {
        start();
        odoo->add_model({.name = "res.currency", .fields = {char_field("name")}});
        eur = odoo->create("res.currency", {{"name", "EUR"}});
        customer = odoo->create("res.partner", {{"name", "Cliente SL"}});
    }

    // Connects anew on each call, so a test may ask for several keys over the same data. The key
    // has to exist, as the descriptor is dereferenced directly. The source gets the test clock
    // because limits such as overdue or expired depend on today's date.
    std::vector<std::int64_t> own(std::string_view key) {
        connect();
        BusinessSource source(*descriptor_by_key(key), false, clock);
        return own_ids(source);
    }

    Id eur = 0;
    Id customer = 0;
};

TEST_F(BusinessOnTheWire, QuotationsExpiredForAMonthAreLeftOut) {
    odoo->add_model(
        {.name = "sale.order",
         .fields = {char_field("name"), many2one("partner_id", "res.partner"),
                    many2one("user_id", "res.users"), monetary_field("amount_total"),
                    many2one("currency_id", "res.currency"), date_field("validity_date"),
                    selection_field("state", {{"draft", "Quotation"}, {"sent", "Sent"}, {"sale", "Order"}}),
                    many2one("company_id", "res.company")}});
    // An empty date is passed as false, the way Odoo shows an unset field, which is why validity
    // is Json and not a string.
    auto quote = [&](Id user, const char* state, Json validity) {
        return odoo->create("sale.order", {{"name", "S"},
                                           {"partner_id", customer},
                                           {"user_id", user},
                                           {"amount_total", 100.5},
                                           {"currency_id", eur},
                                           {"state", state},
                                           {"validity_date", validity}});
    };
    // A quotation without a validity date can't expire, so it stays in.
    Id no_validity = quote(ana, "draft", false);
    // Today is 2025-03-12. Thirty days back is 2025-02-10, which is still kept; 2025-02-09, one
    // day further, is left out. The two dates pin both sides of the limit.
    Id thirty_days = quote(ana, "sent", "2025-02-10");
    quote(ana, "sent", "2025-02-09");
    // No validity date, so expiry can't be what excludes it: the order is confirmed and its state
    // is no longer draft or sent.
    quote(ana, "sale", false);
    quote(bea, "draft", false);
    EXPECT_EQ(own("quotation"), (Ids{no_validity, thirty_days}));
}

// Adds account.move to the business fixture. Customer invoices and vendor bills live in this one
// model and differ by move_type, so each test below also creates moves of the other kind to see
// them left out.
class AccountMoves : public BusinessOnTheWire {
  protected:
    void SetUp() override {
        // Has to run first: it creates the server that add_model is called on, and the customer
        // and currency used by move().
        BusinessOnTheWire::SetUp();
        odoo->add_model(
            {.name = "account.move",
             .fields = {
                 char_field("name"), char_field("ref"), many2one("partner_id", "res.partner"),
                 monetary_field("amount_residual"), many2one("currency_id", "res.currency"),
                 date_field("invoice_date_due"), date_field("invoice_date"),
                 selection_field("state",
                                 {{"draft", "Draft"}, {"posted", "Posted"}, {"cancel", "Cancelled"}}),
                 selection_field("move_type", {{"entry", "Entry"},
                                               {"out_invoice", "Invoice"},
                                               {"out_refund", "Credit Note"},
                                               {"in_invoice", "Bill"},
                                               {"in_refund", "Refund"}}),
                 selection_field("payment_state",
                                 {{"not_paid", "Not Paid"}, {"partial", "Partially Paid"}, {"paid", "Paid"}}),
                 many2one("invoice_user_id", "res.users"), many2one("company_id", "res.company")}});
    }

    // amount_residual is 10 on each move, even on those marked paid. A paid move that is left out
    // is therefore left out by payment_state, not by its amount.
    Id move(const char* type, const char* state, const char* payment, const char* due, Id user) {
        return odoo->create("account.move", {{"name", "/"},
                                             {"partner_id", customer},
                                             {"move_type", type},
                                             {"state", state},
                                             {"payment_state", payment},
                                             {"invoice_date_due", due},
                                             {"invoice_user_id", user},
                                             {"amount_residual", 10},
                                             {"currency_id", eur}});
    }
};

TEST_F(AccountMoves, ReceivablesOnlyOnceOverdue) {
    // Due one day before the test's today, 2025-03-12, this is the latest date that counts as
    // overdue. The invoice due today is not overdue yet.
    Id yesterday = move("out_invoice", "posted", "not_paid", "2025-03-11", ana);
    // A partial payment leaves the invoice open, so it counts like one not paid.
    Id partial = move("out_invoice", "posted", "partial", "2025-01-31", ana);
    move("out_invoice", "posted", "not_paid", "2025-03-12", ana);  // due today
    // From here on the due date 2025-03-01 is well past, so each move drops out for a single other
    // reason: it is paid, a draft, a vendor bill, or Bea's.
    move("out_invoice", "posted", "paid", "2025-03-01", ana);
    move("out_invoice", "draft", "not_paid", "2025-03-01", ana);
    move("in_invoice", "posted", "not_paid", "2025-03-01", ana);
    move("out_invoice", "posted", "not_paid", "2025-03-01", bea);
    EXPECT_EQ(own("receivable"), (Ids{yesterday, partial}));
}

TEST_F(AccountMoves, VendorBillsDraftOrPostedUnpaid) {
    // A draft is kept whatever its payment_state says, here even paid. It also belongs to Bea,
    // which shows that bills are not limited to the user's own.
    Id draft_paid = move("in_invoice", "draft", "paid", "2025-04-01", bea);
    // A refund counts while it is a draft; the posted one below is left out although it is not
    // paid.
    Id draft_refund = move("in_refund", "draft", "not_paid", "2025-04-01", bea);
    // The due date is still to come, so bills don't wait until they are overdue as receivables do.
    // Once posted, a bill has to have something left to pay: partial stays, paid goes.
    Id posted_open = move("in_invoice", "posted", "partial", "2025-04-01", bea);
    move("in_invoice", "posted", "paid", "2025-04-01", bea);
    move("in_refund", "posted", "not_paid", "2025-04-01", bea);
    // A draft in Ana's own name, left out because it is a customer invoice.
    move("out_invoice", "draft", "not_paid", "2025-04-01", ana);
    EXPECT_EQ(own("vendor_bill"), (Ids{draft_paid, draft_refund, posted_open}));
}

TEST_F(BusinessOnTheWire, PurchaseApprovalsForEveryManager) {
    odoo->add_model(
        {.name = "purchase.order",
         .fields = {char_field("name"), many2one("partner_id", "res.partner"), char_field("partner_ref"),
                    many2one("user_id", "res.users"), monetary_field("amount_total"),
                    many2one("currency_id", "res.currency"), datetime_field("date_order"),
                    selection_field("priority", {{"0", "Normal"}, {"1", "Urgent"}}),
                    selection_field("state", {{"draft", "RFQ"},
                                              {"sent", "Sent"},
                                              {"to approve", "To Approve"},
                                              {"purchase", "Purchase Order"},
                                              {"cancel", "Cancelled"}}),
                    many2one("company_id", "res.company")}});
    odoo->set_groups(ana, {"purchase.group_purchase_manager"});
    auto order = [&](Id user, const char* state) {
        return odoo->create("purchase.order", {{"name", "P"}, {"user_id", user}, {"state", state}});
    };
    // Bea's order must appear in Ana's list: approvals go by the order's state, not by its user.
    Id beas = order(bea, "to approve");
    Id mine = order(ana, "to approve");
    // The same model feeds two sources. This draft belongs to the purchase list and must not show
    // up among the approvals, while Ana's order waiting for approval must not show up in the
    // purchase list.
    Id rfq = order(ana, "draft");
    order(ana, "purchase");
    EXPECT_EQ(own("purchase_approval"), (Ids{beas, mine}));
    // The second own() call logs in again but reads the same server, so the four orders above are
    // still there.
    EXPECT_EQ(own("purchase"), (Ids{rfq}));
}

TEST_F(BusinessOnTheWire, ApprovalRequestsWhereTheUserStillHasToDecide) {
    odoo->add_model({.name = "approval.category", .fields = {char_field("name")}});
    odoo->add_model({.name = "approval.approver",
                     .fields = {many2one("request_id", "approval.request"), many2one("user_id", "res.users"),
                                selection_field("status", {{"new", "New"},
                                                           {"pending", "To Approve"},
                                                           {"approved", "Approved"},
                                                           {"refused", "Refused"}})}});
    odoo->add_model({.name = "approval.request",
                     .fields = {char_field("name"), many2one("category_id", "approval.category"),
                                many2one("request_owner_id", "res.users"), float_field("amount"),
                                many2one("partner_id", "res.partner"), char_field("reference"),
                                datetime_field("date_confirmed"),
                                selection_field("request_status", {{"new", "To Submit"},
                                                                   {"pending", "Submitted"},
                                                                   {"approved", "Approved"},
                                                                   {"refused", "Refused"}}),
                                one2many("approver_ids", "approval.approver", "request_id"),
                                many2one("company_id", "res.company")}});
    // Creates the request first, since each approver line needs its id. The status of the request
    // and that of each approver are set apart, because the source has to look at both.
    auto request = [&](const char* status, std::vector<std::pair<Id, const char*>> approvers) {
        Id id = odoo->create("approval.request",
                             {{"name", "Laptop"}, {"request_owner_id", bea}, {"request_status", status}});
        for (auto [user, approver_status] : approvers) {
            odoo->create("approval.approver",
                         {{"request_id", id}, {"user_id", user}, {"status", approver_status}});
        }
        return id;
    };
    // Kept even though Bea has already approved: what counts is that the request is pending and
    // Ana's own line is too.
    Id waiting = request("pending", {{ana, "pending"}, {bea, "approved"}});
    // A trap for a domain that tests user and status separately. Ana has a line and some line is
    // pending, but they are different lines, so the request must stay out.
    request("pending", {{ana, "approved"}, {bea, "pending"}});  // Ana already decided
    request("pending", {{bea, "pending"}});
    // Ana's line is still pending, but the request itself has been settled, so there is nothing
    // left for her to decide.
    request("approved", {{ana, "pending"}});
    EXPECT_EQ(own("approval_request"), (Ids{waiting}));
}

TEST_F(BusinessOnTheWire, MaintenanceFollowsTheStagesDoneFlag) {
    odoo->add_model({.name = "maintenance.stage", .fields = {char_field("name"), bool_field("done")}});
    odoo->add_model({.name = "maintenance.equipment", .fields = {char_field("name")}});
    odoo->add_model(
        {.name = "maintenance.request",
         .fields = {
             char_field("name"), many2one("equipment_id", "maintenance.equipment"),
             many2one("stage_id", "maintenance.stage"),
             selection_field("priority", {{"0", "Very Low"}, {"1", "Low"}, {"2", "Normal"}, {"3", "High"}}),
             selection_field("maintenance_type",
                             {{"corrective", "Corrective"}, {"preventive", "Preventive"}}),
             datetime_field("schedule_date"), date_field("request_date"), bool_field("archive"),
             many2one("user_id", "res.users"), many2one("company_id", "res.company")}});
    // The two stages differ in the done flag, and the source has to reach it through stage_id, as
    // the request holds no such flag itself.
    Id fresh = odoo->create("maintenance.stage", {{"name", "New"}, {"done", false}});
    Id repaired = odoo->create("maintenance.stage", {{"name", "Repaired"}, {"done", true}});
    // Each request is assigned to Ana, so stage and archive are the only things that can keep one
    // out.
    auto req = [&](Id stage, bool archive) {
        return odoo->create("maintenance.request",
                            {{"name", "Fix"}, {"stage_id", stage}, {"archive", archive}, {"user_id", ana}});
    };
    Id open = req(fresh, false);
    req(repaired, false);
    // Archived while in an open stage: the archive flag excludes it without help from the stage.
    req(fresh, true);
    EXPECT_EQ(own("maintenance"), (Ids{open}));
}

TEST_F(BusinessOnTheWire, OpportunitiesPendingAndOptionalFieldLeftOut) {
    fake::install_activities(*odoo);
    odoo->add_model({.name = "crm.stage", .fields = {char_field("name")}});
    // The fields match what the source asks for except is_rotting. Reading has to work without it,
    // which is why own() passes the field set of this database.
    odoo->add_model(
        {.name = "crm.lead",
         .fields = {
             char_field("name"), many2one("partner_id", "res.partner"), monetary_field("expected_revenue"),
             many2one("company_currency", "res.currency"), float_field("probability"),
             many2one("stage_id", "crm.stage"),
             selection_field("priority", {{"0", "Low"}, {"1", "Medium"}, {"2", "High"}, {"3", "Very High"}}),
             date_field("date_deadline"), date_field("my_activity_date_deadline"),
             date_field("activity_date_deadline"), fake::activity_ids("crm.lead"),
             selection_field("type", {{"lead", "Lead"}, {"opportunity", "Opportunity"}}),
             selection_field("won_status", {{"won", "Won"}, {"lost", "Lost"}, {"pending", "Pending"}}),
             many2one("user_id", "res.users"), many2one("company_id", "res.company")}});
    auto lead = [&](Id user, const char* type, const char* status) {
        return odoo->create("crm.lead",
                            {{"name", "Deal"}, {"user_id", user}, {"type", type}, {"won_status", status}});
    };
    Id mine = lead(ana, "opportunity", "pending");
    // Pending and Ana's, but a lead and not an opportunity; the next one is an opportunity already
    // won. Each fails on one condition alone.
    lead(ana, "lead", "pending");
    lead(ana, "opportunity", "won");
    Id beas = lead(bea, "opportunity", "pending");
    EXPECT_EQ(own("opportunity"), (Ids{mine}));  // is_rotting is not in this database

    // The flag is true for a source that follows others, where own() passes false. The reads below
    // use the client that own() connected, so they have to come after it.
    BusinessSource follow(*descriptor_by_key("opportunity"), true, clock);
    FollowScope scope;
    scope.ids = {bea};
    scope.uid = ana;
    Domain domain = *follow.follow_domain(scope);
    // The open domain is built without a field set, while the read below gets one. The domain
    // therefore has to hold up with nothing known of the model, and the optional field is still
    // left out of the read.
    extend_domain(domain, follow.open_domain(nullptr));
    auto fields = field_set("crm.lead");
    auto followed = read(follow, domain, &fields);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(*followed, (Ids{beas}));
}

TEST_F(BusinessOnTheWire, LeavesWithAnOpenActivityOfTheUser) {
    fake::install_activities(*odoo);
    odoo->add_model({.name = "hr.employee", .fields = {char_field("name")}});
    odoo->add_model({.name = "hr.leave",
                     .fields = {many2one("employee_id", "hr.employee"), date_field("request_date_from"),
                                date_field("request_date_to"), float_field("number_of_days"),
                                selection_field("state", {{"confirm", "To Approve"},
                                                          {"validate1", "Second Approval"},
                                                          {"validate", "Approved"},
                                                          {"refuse", "Refused"}}),
                                fake::activity_ids("hr.leave"), many2one("company_id", "res.company")}});
    Id employee = odoo->create("hr.employee", {{"name", "Carl"}});
    // the activity of a leave points back at it through res_model and res_id
    auto leave = [&](const char* state, Id user, bool active) {
        Id id =
            odoo->create("hr.leave", {{"employee_id", employee}, {"state", state}, {"number_of_days", 2}});
        // Comes after the leave because it needs its id. The user is set here and not on the
        // leave: hr.leave in this test has no user field, so the activity is the one link to Ana.
        odoo->create("mail.activity", {{"res_model", "hr.leave"},
                                       {"res_id", id},
                                       {"date_deadline", "2025-03-14"},
                                       {"user_id", user},
                                       {"active", active}});
        return id;
    };
    Id first = leave("confirm", ana, true);
    // Both steps of approval count as waiting, the first as confirm and the second as validate1.
    Id second = leave("validate1", ana, true);
    // The next three each break one condition: the leave is already approved, the activity is
    // Bea's, or the activity is no longer active.
    leave("validate", ana, true);
    leave("confirm", bea, true);
    leave("confirm", ana, false);
    EXPECT_EQ(own("leave"), (Ids{first, second}));
}

TEST_F(BusinessOnTheWire, ExpensesOfTheManagerOrWithHisActivity) {
    fake::install_activities(*odoo);
    odoo->add_model({.name = "hr.employee", .fields = {char_field("name")}});
    odoo->add_model(
        {.name = "hr.expense",
         .fields = {char_field("name"), many2one("employee_id", "hr.employee"),
                    monetary_field("total_amount_currency"), many2one("currency_id", "res.currency"),
                    selection_field("state", {{"draft", "To Report"},
                                              {"submitted", "Submitted"},
                                              {"approved", "Approved"},
                                              {"refused", "Refused"}}),
                    many2one("manager_id", "res.users"), fake::activity_ids("hr.expense"),
                    many2one("company_id", "res.company")}});
    // Without an activity_user no activity is created, so an expense can be tied to Ana as
    // manager, through an activity, or both.
    auto expense = [&](const char* state, Id manager, std::optional<Id> activity_user) {
        Id id = odoo->create("hr.expense", {{"name", "Taxi"}, {"state", state}, {"manager_id", manager}});
        if (activity_user) {
            odoo->create("mail.activity", {{"res_model", "hr.expense"},
                                           {"res_id", id},
                                           {"date_deadline", "2025-03-14"},
                                           {"user_id", *activity_user}});
        }
        return id;
    };
    // Ana is the manager and there is no activity, which is enough on its own.
    Id managed = expense("submitted", ana, std::nullopt);
    // Bea is the manager, so just the activity links this one to Ana. With the one before, it
    // shows that either link will do.
    Id asked = expense("submitted", bea, ana);
    // Tied to Ana in both ways and still left out, because the expense is no longer submitted. The
    // state has to hold for both links, not just for one of them.
    expense("approved", ana, ana);
    expense("submitted", bea, bea);
    EXPECT_EQ(own("expense"), (Ids{managed, asked}));
}

TEST_F(BusinessOnTheWire, SignRequestsSentToTheUsersPartner) {
    odoo->add_model(
        {.name = "sign.request.item",
         .fields = {many2one("sign_request_id", "sign.request"), many2one("partner_id", "res.partner"),
                    selection_field("state", {{"sent", "To Sign"}, {"completed", "Completed"}})}});
    odoo->add_model({.name = "sign.request",
                     .fields = {char_field("reference"), date_field("validity"),
                                selection_field("state", {{"sent", "Sent"}, {"signed", "Fully Signed"}}),
                                one2many("request_item_ids", "sign.request.item", "sign_request_id"),
                                many2one("company_id", "res.company")}});
    // Each request gets a single signer. The request and its item have states of their own, and
    // the calls below vary one at a time.
    auto request = [&](const char* state, Id partner, const char* item_state) {
        Id id = odoo->create("sign.request", {{"reference", "NDA"}, {"state", state}});
        odoo->create("sign.request.item",
                     {{"sign_request_id", id}, {"partner_id", partner}, {"state", item_state}});
        return id;
    };
    // Both the request and Ana's item are still sent. The item names her partner, so a match on
    // her user id would not find it.
    Id waiting = request("sent", ana_partner, "sent");
    request("sent", ana_partner, "completed");  // Ana signed, others have not
    request("sent", bea_partner, "sent");
    // Ana's item still says sent, but the whole request is signed, so it must not be listed.
    request("signed", ana_partner, "sent");
    EXPECT_EQ(own("sign"), (Ids{waiting}));
}

}  // namespace
}  // namespace qv
