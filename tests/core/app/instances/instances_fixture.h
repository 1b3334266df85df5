// A temporary data folder with settings, cache and key store, and a fake Odoo server, for the
// instance commands.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/app/instances/instances.h"
#include "core/app/settings/credentials.h"
#include "core/app/settings/settings.h"
#include "core/common/clock.h"
#include "core/common/runtime.h"
#include "platform/doubles.h"
#include "platform/memory_secret_store.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/page_error.h"
#include "tests/support/temp_dir.h"

namespace qv::test {

// Builds a UTC time point: sys_days counts whole days in UTC, so the result does not depend on the
// machine's time zone. For example, instant(2026, 3, 10, 9) is 09:00:00 UTC on 10 March 2026.
inline std::chrono::system_clock::time_point instant(int y, unsigned m, unsigned d, int h = 0, int min = 0,
                                                     int s = 0) {
    using namespace std::chrono;
    return sys_days(year{y} / month{m} / day{d}) + hours{h} + minutes{min} + seconds{s};
}

class InstancesTest : public ::testing::Test {
  protected:
    // The data folder whose keys these are.
    static constexpr std::string_view FOLDER = "0123456789abcdef0123456789abcdef";

    // The body runs once every member declared below exists, so the store, the clock and the
    // folder are ready for use here.
    InstancesTest() {
        keys.install(store);
        keys.use_data_folder(std::string(FOLDER));
        auto conn = db::open_cache(dir.path(), &clock);
        if (!conn) ADD_FAILURE() << conn.error().text();
        cache = std::make_unique<Cache>(std::move(*conn));
        ctx.cache = cache.get();
        ctx.opener = &opener;
        // Both callbacks only count their calls, so a test sees that a sync was asked for without
        // one running.
        ctx.request_sync = [this] { ++sync_requests; };
        ctx.refresh_tray_line = [this] { ++tray_refreshes; };
    }

    // A server with one company and the user ana (key "k-ana").
    static fake::Options server_options(std::string version = "17.0+e", std::string db = "acme") {
        // The second name, acme_test, gives the tests another database on the same server.
        return {.server_version = std::move(version), .db = std::move(db), .other_dbs = {"acme_test"}};
    }
    static void seed(fake::FakeOdoo& odoo, const std::string& company = "Acme Industrial S.A.") {
        odoo.add_company(company, "2019-03-04 10:11:12");
        odoo.add_user({.login = "ana", .api_key = "k-ana", .tz = "Europe/Madrid"});
    }

    // Connects through the command and saves the proposal, as the front end does.
    InstanceConfig connect_and_save(fake::FakeOdoo& odoo, const std::string& db = "acme") {
        auto connected = connect_instance(ctx, odoo.base_url(), db, "ana", "k-ana");
        EXPECT_TRUE(connected) << (connected ? "" : connected.error().text());
        // EXPECT_TRUE does not stop the function, so this return keeps the lines below from
        // reading a result that is not there. The caller then gets an empty config.
        if (!connected) return {};
        auto config = instance_config_from_json(connected->at("config"));
        EXPECT_TRUE(config);
        EXPECT_TRUE(save_instance(ctx, *config));
        return *config;
    }

    // A failed ASSERT returns from this helper only: the calling test goes on, with the failure
    // recorded.
    void exec(const std::string& sql) {
        auto locked = cache->lock();
        auto done = locked->exec(sql);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Returns -1 when the statement cannot be prepared, gives no row or cannot be read. No
    // COUNT(*) yields -1, so the caller's comparison fails too.
    std::int64_t count(const std::string& sql) {
        auto locked = cache->lock();
        auto stmt = locked->prepare(sql);
        EXPECT_TRUE(stmt);
        if (!stmt || !stmt->step().value_or(false)) return -1;
        return stmt->int64(0).value_or(-1);
    }
    void add_instance_row(const std::string& id, const std::string& monogram) {
        auto locked = cache->lock();
        ASSERT_TRUE(db::upsert_instance_row(locked.conn(), {.id = id,
                                                            .label = "ana",
                                                            .base_url = "https://x",
                                                            .db_name = "acme",
                                                            .login = "ana",
                                                            .monogram = monogram,
                                                            .color = std::nullopt,
                                                            .tz = "UTC"}));
    }
    // Reads the store directly and not through keys, so a key cached in memory cannot hide what is
    // really stored. A failed read and an absent key both give nullopt.
    std::optional<std::string> stored_key(const std::string& account) {
        auto key = store->get({credentials::SERVICE, account, FOLDER});
        return key ? *key : std::nullopt;
    }

    ManualClock clock{instant(2026, 3, 10, 9)};
    TempDir dir;
    std::atomic<bool> no_data_dir{false};
    // Runs on the saving thread at every settings save, before the file is written. Set it
    // before the threads that save start.
    std::function<void()> on_save;
    // Runs whenever the settings need their folder. on_save goes first, so it is called even when
    // no_data_dir then makes the lookup fail.
    ConfigState config{[this]() -> Result<std::filesystem::path> {
                           if (on_save) on_save();
                           if (no_data_dir) return fail("sin carpeta");
                           return dir.path();
                       },
                       clock};
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    credentials::Keychain keys;
    Runtime runtime{2, 2};
    platform::FakeOpener opener;
    // Declared after dir, so it is destroyed before the temporary folder is.
    std::unique_ptr<Cache> cache;
    std::atomic<int> sync_requests{0};
    std::atomic<int> tray_refreshes{0};
    // Keeps references to members declared above it, so it has to stay below them. The constructor
    // fills in the rest; ctx.cache is a plain pointer, so a test that replaces cache must set it
    // again.
    InstanceContext ctx{.config = config, .keys = keys, .runtime = runtime, .clock = clock};
};

}  // namespace qv::test
