// The pass with the real round against the fake Odoo.
#include <gtest/gtest.h>

#include "core/app/cache/db.h"
#include "core/odoo/bootstrap.h"
#include "tests/core/app/sync/pass_fixture.h"
#include "tests/support/fake_odoo.h"

namespace qv::test {
namespace {

class PassWithRound : public PassFixture {
  protected:
    PassWithRound() : odoo({.db = "odoo", .clock = &fc.clock()}) {
        odoo.add_company("ACME", "2019-03-04 10:11:12");
        const auto ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        fake::install_project(odoo);
        const auto project = odoo.create("project.project", {{"name", "Web"}});
        odoo.create("project.task", {{"name", "Escribir"}, {"user_ids", {ana}}, {"project_id", project}});

        InstanceConfig c = instance_config(id, "AC");
        c.base_url = odoo.base_url();
        c.db = "odoo";
        c.login = "ana";
        StoredSettings s;
        s.instances = {c};
        config.replace(s);
        ctx.run_round = [this](const InstanceConfig& c, bool forced) {
            if (on_round) on_round(c);
            return sync_instance(
                fc.cache(), round_config_for(config, c), forced,
                [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, fc.clock());
        };
    }
    std::int64_t count(const std::string& sql) {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare(sql);
        EXPECT_TRUE(stmt && stmt->bind_all(id) && stmt->step());
        return stmt ? stmt->int64(0).value_or(-1) : -1;
    }

    const std::string id = huella("odoo", "2019-03-04 10:11:12", "ACME");
    fake::FakeOdoo odoo;
};

TEST_F(PassWithRound, ConfiguredInstanceIsWritten) {
    pass(false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE id = ?1"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE instance = ?1"), 1);
    ASSERT_FALSE(events.emitted.empty());
    EXPECT_EQ(events.emitted[0].first, "sync:done");
}

TEST_F(PassWithRound, InstanceRemovedAfterThePassReadTheSettingsIsNotBroughtBack) {
    on_round = [this](const InstanceConfig&) {
        auto settings = config.lock();
        remove_instance_record(*settings, id);
    };
    pass(true);
    for (const char* table : {"items", "sync_state", "catalogs", "people", "projects"})
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE instance = ?1", table)), 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE id = ?1"), 0);
    ASSERT_EQ(events.emitted.size(), 1u);
    EXPECT_EQ(events.emitted[0].first, "sync:failed");
    EXPECT_EQ(events.emitted[0].second["failures"], Json::array({std::string(INSTANCE_GONE)}));
}

}  // namespace
}  // namespace qv::test
