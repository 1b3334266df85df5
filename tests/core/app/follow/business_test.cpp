#include <gtest/gtest.h>

#include "core/app/follow/cache.h"
#include "tests/core/app/follow/follow_fixture.h"

namespace qv {
namespace {

using namespace std::chrono;

// The colleagues' business documents: one key per source wherever a source's rows and state are
// read or written, and the work nobody holds.
class FollowBusiness : public test::FollowFixture {
  protected:
    void SetUp() override {
        FollowFixture::SetUp();
        fake::install_business_documents(odoo);
    }
    fake::Id order(const std::string& name, fake::Id user, const std::string& state) {
        return odoo.create("purchase.order",
                           {{"name", name}, {"user_id", user}, {"state", state}, {"company_id", acme}});
    }
    fake::Id production(const std::string& name, Json user) {
        return odoo.create("mrp.production", {{"name", name}, {"user_id", user}, {"company_id", norte}});
    }
    std::size_t reads_of(const std::string& model) {
        return odoo.requests(fake::Match{.method = "search_read", .model = model}).size();
    }
    // "record source title" of the followed rows of one model.
    std::vector<std::string> of_model(const std::string& model) {
        return rows(
            fmt::format("SELECT record_id || ' ' || source || ' ' || title FROM seguimiento_items "
                        "WHERE uid LIKE '%:{}:%' ORDER BY record_id",
                        model));
    }
};

// A followed colleague's opportunity takes its due from the activities on it, which leave its
// write_date alone: the follow-up reads it again when their activities change, also when that
// source is not due, and a lead it could not read then stays marked until a later round reads it.
TEST_F(FollowBusiness, AFollowedOpportunitysDueFollowsTheActivitiesOnIt) {
    const fake::Id lead = odoo.create("crm.lead", {{"name", "Acme"},
                                                   {"user_id", bea},
                                                   {"type", "opportunity"},
                                                   {"company_id", acme},
                                                   {"date_deadline", "2026-12-30"}});
    const fake::Id call = odoo.create("mail.activity", {{"res_model", "crm.lead"},
                                                        {"res_id", lead},
                                                        {"summary", "Llamar"},
                                                        {"date_deadline", "2026-12-16"},
                                                        {"user_id", bea},
                                                        {"active", true}});
    ok_round();
    // Read once more after the lead's second has ended: nothing of it is read again for that.
    clock.advance(seconds{400});
    ok_round();
    const std::string sql =
        fmt::format("SELECT due FROM seguimiento_items WHERE uid = '{}'", uid("crm.lead", lead));
    ASSERT_EQ(rows(sql), std::vector<std::string>{"2026-12-16"});

    // The opportunities are not due for a read of their own; the activity moved is read.
    clock.advance(seconds{60});
    odoo.write("mail.activity", {call}, {{"date_deadline", "2026-12-18"}});
    ok_round();
    EXPECT_EQ(rows(sql), std::vector<std::string>{"2026-12-18"});

    // Moved again, and the lead cannot be read in that round.
    clock.advance(seconds{60});
    odoo.write("mail.activity", {call}, {{"date_deadline", "2026-12-21"}});
    odoo.inject({.method = "search_read", .model = "crm.lead"}, fake::Fault::http(502), fake::Times::always);
    ok_round();
    EXPECT_EQ(rows(sql), std::vector<std::string>{"2026-12-18"});
    odoo.clear_faults();
    // The next round, the opportunities still not due: the lead marked then is read.
    clock.advance(seconds{60});
    ok_round();
    EXPECT_EQ(rows(sql), std::vector<std::string>{"2026-12-21"});
}

TEST_F(FollowBusiness, APurchaseOrderKeepsItsSourcesKeyAcrossRounds) {
    const auto bea_rfq = order("P-BEA", bea, "draft");
    const auto carla_rfq = order("P-CARLA", carla, "sent");
    order("P-DAN", dan, "draft");           // nobody follows Dan
    order("P-APROBAR", bea, "to approve");  // waiting for approval: not open work of a buyer
    ok_round();
    EXPECT_EQ(of_model("purchase.order"), (std::vector<std::string>{
                                              fmt::format("{} follow:purchase P-BEA", bea_rfq),
                                              fmt::format("{} follow:purchase P-CARLA", carla_rfq),
                                          }));
    // The source's state sits under the same key, and under no other.
    EXPECT_EQ(
        rows("SELECT source FROM sync_state WHERE source LIKE 'follow:purchase%' AND last_ok_at IS NOT NULL"),
        std::vector<std::string>{"follow:purchase"});
    EXPECT_EQ(rows("SELECT count(*) FROM sync_state WHERE source = 'follow:purchase' AND cursor IS NOT NULL"),
              std::vector<std::string>{"1"});

    // 100 s later the source is not due: nothing is asked of Odoo and the rows stay.
    odoo.write("purchase.order", {bea_rfq}, {{"name", "P-BEA-2"}});
    clock.advance(seconds{100});
    odoo.clear_requests();
    ok_round();
    EXPECT_EQ(reads_of("purchase.order"), 0u);
    EXPECT_EQ(of_model("purchase.order").front(), fmt::format("{} follow:purchase P-BEA", bea_rfq));

    // Once due, the change arrives under the same key; an order that went to approval leaves.
    odoo.write("purchase.order", {carla_rfq}, {{"state", "to approve"}});
    clock.advance(seconds{300});
    FollowReport r = ok_round();
    EXPECT_GT(reads_of("purchase.order"), 0u);
    EXPECT_EQ(r.removed, 1u);
    EXPECT_EQ(of_model("purchase.order"),
              std::vector<std::string>{fmt::format("{} follow:purchase P-BEA-2", bea_rfq)});

    // A model that is gone clears the source's rows by that same key; its state stays.
    odoo.remove_model("purchase.order");
    clock.advance(seconds{300});
    ok_round();
    EXPECT_TRUE(of_model("purchase.order").empty());
    EXPECT_EQ(rows("SELECT count(*) FROM sync_state WHERE source = 'follow:purchase'"),
              std::vector<std::string>{"1"});
}

TEST_F(FollowBusiness, TheWorkNobodyHoldsIsFollowedPerSourceAndLeavesWhenSwitchedOff) {
    config.seguimiento = {.activo = true, .personas = {bea}, .sin_responsable = true};
    const auto mine_to_follow = production("OF-BEA", bea);
    const auto nobodys = production("OF-NADIE", false);
    production("OF-DAN", dan);
    const auto stage = odoo.create("maintenance.stage", {{"name", "Nueva"}, {"done", false}});
    odoo.create("maintenance.request", {{"name", "Caldera"}, {"stage_id", stage}, {"user_id", false}});
    // Maintenance cannot be counted here: its unassigned requests are not offered.
    odoo.inject({.method = "search_count", .model = "maintenance.request"},
                fake::Fault::rpc(fake::RpcError::access_error("maintenance.request", "Maintenance Request",
                                                              fake::Op::read)));
    ok_round();
    EXPECT_EQ(rows("SELECT payload FROM catalogs WHERE name = 'follow_unassigned'"),
              std::vector<std::string>{R"({"maintenance":null,"manufacturing":1})"});
    EXPECT_EQ(rows("SELECT record_id || ' ' || source || ' ' || responsables FROM seguimiento_items "
                   "WHERE kind = 'operations' ORDER BY record_id"),
              (std::vector<std::string>{fmt::format("{} follow:manufacturing [{}]", mine_to_follow, bea),
                                        fmt::format("{} follow:manufacturing []", nobodys)}));

    // Switching the unassigned work off drops it at once, and the next round does not bring it back.
    const FollowSettings before = config.seguimiento;
    config.seguimiento.sin_responsable = false;
    {
        auto locked = cache->lock();
        ASSERT_TRUE(apply_follow_settings(locked.conn(), instance, before, config.seguimiento));
    }
    EXPECT_EQ(rows("SELECT record_id FROM seguimiento_items WHERE kind = 'operations'"),
              std::vector<std::string>{std::to_string(mine_to_follow)});
    ok_round();
    EXPECT_EQ(rows("SELECT record_id || ' ' || source FROM seguimiento_items WHERE kind = 'operations'"),
              std::vector<std::string>{fmt::format("{} follow:manufacturing", mine_to_follow)});
}

}  // namespace
}  // namespace qv
