// A first start in the real WebKitGTK shell: an empty data folder, the application's dispatcher
// and sync loop, and the fake Odoo. A driver script of the test (served beside the page from the
// same origin) goes through the onboarding as a user would, by the page alone, and sends back,
// through the bridge, what the list shows once the first sync has landed. With QV_E2E_SHOTS set,
// the screen is kept there as onboarding-river.png.
// Needs a display (run_under_xvfb.sh gives it one); skipped without.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client/lib/app.h"
#include "client/lib/commands.h"
#include "client/lib/sync_loops.h"
#include "core/app/cache/db.h"
#include "core/app/settings/credentials.h"
#include "core/app/settings/mudanza.h"
#include "platform/linux/gtk_shell.h"
#include "platform/memory_secret_store.h"
#include "platform/web_assets.h"
#include "tests/e2e/page_support.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using fake::Id;

// Fills a field as typing does, so that the page's own handlers see it.
constexpr std::string_view DRIVER_SCRIPT = R"js(
(() => {
  const send = (payload) =>
    window.webkit.messageHandlers.qv.postMessage(JSON.stringify({ event: 'e2e:onboarded', payload }));
  const wait = (sel, ms = 60000) => new Promise((resolve, reject) => {
    const t0 = Date.now();
    const look = () => {
      const el = document.querySelector(sel);
      if (el) return resolve(el);
      if (Date.now() - t0 > ms) return reject(new Error(`no ${sel}`));
      setTimeout(look, 50);
    };
    look();
  });
  const type = async (sel, value) => {
    const el = await wait(sel);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const click = async (sel) => (await wait(sel)).click();
  const run = async () => {
    const odoo = await (await fetch('e2e-odoo.json')).json();
    await wait('body[data-ready="1"]');
    await click('.connect-first');
    await type('input[name="url"]', odoo.url + '/odoo');
    await click('button.probe');
    await wait('.probe-result');
    await type('input[name="db"]', odoo.db);
    await type('input[name="login"]', odoo.login);
    await type('input[name="apiKey"]', ' ' + odoo.key + ' ');
    await wait('button.connect:not([disabled])');
    await click('button.connect');
    await wait('.row');
    // The first sync may be followed by another pass at once: the screen shot waits for it to settle.
    await new Promise((r) => setTimeout(r, 3000));
    await wait('.row');
    const keyLeft = document.querySelector('input[name="apiKey"]') !== null || JSON.stringify({ ...localStorage }).includes(odoo.key);
    requestAnimationFrame(() => requestAnimationFrame(() => send({
      titles: [...document.querySelectorAll('.row .title')].map((e) => e.textContent.trim()),
      keyLeft,
    })));
  };
  run().catch((e) => send({ error: String(e), text: document.body.innerText }));
})();
)js";

// The desktop's environment with a data folder of the test's own, empty at the start.
class FolderEnvironment final : public platform::Environment {
  public:
    FolderEnvironment(const platform::Environment& desktop, std::filesystem::path dir)
        : desktop_(desktop), dir_(std::move(dir)) {}
    Result<std::filesystem::path> data_dir() const override { return dir_; }
    std::optional<std::string> variable(std::string_view name) const override {
        return desktop_.variable(name);
    }
    std::vector<std::string> preferred_languages() const override { return desktop_.preferred_languages(); }

  private:
    const platform::Environment& desktop_;
    std::filesystem::path dir_;
};

std::string day(int days, int hour) {
    using namespace std::chrono;
    const auto d = floor<std::chrono::days>(system_clock::now()) + std::chrono::days(days);
    return fmt::format("{:%F} {:02}:00:00", sys_days(d), hour);
}

TEST(OnboardingEndToEnd, AFirstStartReachesASyncedListThroughThePageAlone) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";

    fake::FakeOdoo odoo({.db = "acme"});
    odoo.add_company("Acme", "2019-03-04 10:11:12");
    const Id ana = odoo.add_user({.login = "ana", .api_key = "k-ana-0123", .name = "Ana", .tz = "UTC"});
    fake::install_project(odoo);
    odoo.create("project.task",
                {{"name", "Revisar contrato"}, {"user_ids", {ana}}, {"date_deadline", day(0, 12)}});

    credentials::instalar_llavero(std::make_shared<MemorySecretStore>());
    platform::desktop::GtkShell shell;
    test::TempDir folder;
    FolderEnvironment env(shell.environment(), folder.path() / "data");
    const auto data_dir = env.data_dir();
    ASSERT_TRUE(create_data_folder(*data_dir));

    client::SyncLoops loops;
    client::App app(client::Services{shell, shell, shell, shell.tray(), shell.shortcuts(), shell.notifier(),
                                     shell.opener(), env},
                    system_clock(), loops);

    Runtime runtime{2, 1};
    commands::CommandContext ctx = client::command_context(app, loops, runtime, nullptr);
    shell.bridge().set_handler(commands::command_handler(ctx));

    platform::desktop::ShellContext context;
    context.windows = {{.label = "panel", .title = "e2e", .page = "index.html", .width = 382, .height = 560}};
    auto pages = test::add_pages_with_script(context, "e2e-driver.js", DRIVER_SCRIPT);
    ASSERT_TRUE(pages) << pages.error().text();
    const Json account{{"url", odoo.base_url()}, {"db", "acme"}, {"login", "ana"}, {"key", "k-ana-0123"}};
    context.assets.emplace("e2e-odoo.json", platform::desktop::Asset{"application/json", account.dump()});
    shell.set_context(std::move(context));
    ASSERT_TRUE(shell.build());

    Json onboarded;
    shell.listen("e2e:onboarded", [&](const Json& payload) {
        onboarded = payload;
        test::keep_screenshot("onboarding-river.png");
        shell.exit(0);
    });
    test::exit_after(shell, 120);

    platform::desktop::ShellHooks hooks{
        .setup = [&]() -> Status<> {
            auto conn = db::open_cache(*data_dir);
            if (!conn) return fail(conn.error().text());
            app.cache = std::make_unique<Cache>(std::move(*conn));
            loops.start_sync_loop(app);
            if (auto* panel = shell.find("panel")) return panel->show();
            return fail("sin ventana");
        },
    };
    char arg0[] = "onboarding_e2e";
    char* argv[] = {arg0, nullptr};
    const int code = shell.run(1, argv, std::move(hooks));
    runtime.shutdown();
    loops.stop();

    ASSERT_EQ(code, 0) << "the page never reported the end of the onboarding";
    ASSERT_FALSE(onboarded.contains("error")) << onboarded.dump();
    EXPECT_EQ(onboarded.at("titles"), Json::array({"Revisar contrato"})) << onboarded.dump();
    EXPECT_EQ(onboarded.at("keyLeft"), false);
    const auto saved = app.config.copy().instances;
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].login, "ana");
}

}  // namespace
}  // namespace qv
