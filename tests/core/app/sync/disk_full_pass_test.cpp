// A sync pass whose round finds the data folder full, with the cache on a small file system that
// fills while the round reads Odoo: the log says once that the round's lists could not be stored,
// and once that the round failed; Sync now names the account as one the full disk kept from
// syncing, not as an Odoo that did not answer. Mounting needs root; the test skips where it is not
// allowed.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/app/cache/db.h"
#include "core/app/sync/pass.h"
#include "core/app/sync/round.h"
#include "core/common/files.h"
#include "core/odoo/bootstrap.h"
#include "platform/doubles.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/log_capture.h"
#include "tests/support/small_fs.h"

namespace qv {
namespace {

using namespace std::chrono;

TEST(DiskFullPass, AFailedRoundSaysTheFullDiskOnce) {
    test::SmallFs fs(true);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();

    ManualClock clock(sys_days{year{2026} / 12 / 14} + hours{10});
    fake::FakeOdoo odoo({.server_version = "17.0+e", .db = "odoo", .clock = &clock});
    odoo.add_company("ACME", "2019-03-04 10:11:12");
    const fake::Id ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
    fake::install_project(odoo);
    fake::install_helpdesk(odoo);
    fake::install_calendar(odoo);
    fake::install_activities(odoo);
    fake::install_timesheet_timer(odoo);
    odoo.create("project.task", {{"name", "Escribir"}, {"user_ids", {ana}}});

    auto conn = db::open_cache(fs.dir());
    ASSERT_TRUE(conn) << conn.error().text();
    Cache cache(std::move(*conn));
    ConfigState config;
    {
        StoredSettings s;
        InstanceConfig c;
        c.instance = huella("odoo", "2019-03-04 10:11:12", "ACME");
        c.base_url = odoo.base_url();
        c.db = "odoo";
        c.login = "ana";
        c.monogram = "AN";
        s.instances.push_back(c);
        config.replace(std::move(s));
    }
    Notified notified;
    platform::FakeEvents events;
    platform::FakeNotifier notifier;
    SyncContext ctx(config, cache, notified, events, notifier, clock,
                    [](std::function<void()> work) { work(); });
    ctx.run_round = [&](const InstanceConfig& c, bool forced) {
        return sync_instance(
            cache, round_config_for(config, c), forced,
            [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, clock);
    };
    ctx.credential_probe = [](const InstanceConfig&) -> Status<> { return {}; };
    ctx.execute_action = [](const ActionRequest& r) {
        return ActionOutcome{r.op_id, r.uid, Outcome::applied, std::nullopt};
    };
    ctx.refresh_tray_line = [] {};
    ctx.notification_texts = [] {
        return NotificationTexts{
            false, "min", "Empieza ahora", "Tu día", "Te toca decidir", [](std::int32_t n) {
                return std::to_string(n) + " vencidos";
            }};
    };
    ctx.follow_refresh = [] { return std::vector<RefreshReport>{}; };
    const auto pass = [&] {
        bool ended = false;
        sync_pass(ctx, true, [&] { ended = true; });
        EXPECT_TRUE(ended);
    };
    pass();

    // Lists that need room the cache does not have yet, read while the disk fills.
    for (int i = 0; i < 300; ++i) {
        const std::string name = fmt::format("Persona {:03} {}", i, std::string(180, 'x'));
        odoo.add_user({.login = fmt::format("p{}", i), .api_key = fmt::format("k-{}", i), .name = name});
        odoo.create("project.project",
                    {{"name", fmt::format("Proyecto {:03} {}", i, std::string(180, 'y'))}});
    }
    for (int i = 0; i < 20; ++i)
        odoo.create("project.task", {{"name", fmt::format("Nueva {}", i)}, {"user_ids", {ana}}});
    clock.advance(minutes{2});

    test::LogCapture log;
    auto read = odoo.hold({.method = "search_read", .model = "res.users"});
    SyncCoalescer coalescer(ctx);
    Json answer;
    std::thread round([&] { sync_now(coalescer, [&](const Json& j) { answer = j; }); });
    ASSERT_TRUE(read->wait_held());
    fs.fill();
    read->release();
    round.join();

    std::vector<std::string> full;
    for (const auto& line : log.lines())
        if (line.find(DISK_FULL_TEXT) != std::string::npos) full.push_back(line);
    const auto said = [&](std::string_view part) {
        return std::ranges::count_if(full,
                                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(said(" NO guardad"), 1) << fmt::format("{}", fmt::join(full, "\n"));
    EXPECT_EQ(said("[sync] AN falló: "), 1) << fmt::format("{}", fmt::join(full, "\n"));
    EXPECT_EQ(full.size(), 2u) << fmt::format("{}", fmt::join(full, "\n"));
    EXPECT_EQ(
        answer.dump(),
        R"({"unreached":[],"key_refused":[],"credential_blocked":[],"identity_unreadable":[],"identity_file":null,"disk_full":["AN"],"other_database":[],"sources_failed":[],"no_accounts":false})");
    fs.drain();
}

}  // namespace
}  // namespace qv
