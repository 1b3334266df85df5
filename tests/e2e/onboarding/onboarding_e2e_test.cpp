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

#include "core/app/settings/credentials.h"
#include "platform/memory_secret_store.h"
#include "tests/e2e/app_in_shell.h"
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

TEST(OnboardingEndToEnd, AFirstStartReachesASyncedListThroughThePageAlone) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";

    fake::FakeOdoo odoo({.db = "acme"});
    odoo.add_company("Acme", "2019-03-04 10:11:12");
    const Id ana = odoo.add_user({.login = "ana", .api_key = "k-ana-0123", .name = "Ana", .tz = "UTC"});
    fake::install_project(odoo);
    odoo.create("project.task",
                {{"name", "Revisar contrato"}, {"user_ids", {ana}}, {"date_deadline", test::day(0, 12)}});

    credentials::instalar_llavero(std::make_shared<MemorySecretStore>());
    test::TempDir folder;
    test::AppInShell a(folder.path() / "data");  // empty at the start
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    a.serve_commands();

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

    const int code = a.run("onboarding_e2e", "panel", [&] { a.loops.start_sync_loop(a.app); });

    ASSERT_EQ(code, 0) << "the page never reported the end of the onboarding";
    ASSERT_FALSE(onboarded.contains("error")) << onboarded.dump();
    EXPECT_EQ(onboarded.at("titles"), Json::array({"Revisar contrato"})) << onboarded.dump();
    EXPECT_EQ(onboarded.at("keyLeft"), false);
    const auto saved = a.app.config.copy().instances;
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].login, "ana");
}

}  // namespace
}  // namespace qv
