// The real front end in the real WebKitGTK shell: the embedded page, the application's dispatcher
// and a cache synced from the fake Odoo. A report script of the test (served beside the page from
// the same origin) waits until the page says it is ready and sends back, through the bridge, what
// the river shows. With QV_E2E_SHOTS set, the screen is kept there as panel-river.png.
// Needs a display (run_under_xvfb.sh gives it one); skipped without.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/app/sync/round.h"
#include "core/odoo/bootstrap.h"
#include "tests/e2e/app_in_shell.h"
#include "tests/e2e/page_support.h"
#include "tests/support/fake_odoo.h"

namespace qv {
namespace {

using fake::Id;

constexpr std::string_view HOSTILE_TITLE = "Informe <img src=x onerror=\"window.__pwned=1\">";

// Sent once the page is ready and painted: the group heads, the row titles, and whether markup from Odoo made
// any element or ran.
constexpr std::string_view REPORT_SCRIPT = R"js(
(() => {
  const report = () => {
    const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim());
    window.webkit.messageHandlers.qv.postMessage(JSON.stringify({ event: 'e2e:rendered', payload: {
      groups: texts('.group-head span:first-child'),
      titles: texts('.row .title'),
      markup: document.querySelectorAll('.river img, .river script').length,
      pwned: window.__pwned !== undefined,
      lang: document.documentElement.lang,
    } }));
  };
  // After the frame that shows the river is painted, so that the screen shot has it.
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(report));
  const ready = () => document.body && document.body.dataset.ready === '1';
  if (ready()) return painted();
  new MutationObserver((_, observer) => {
    if (!ready()) return;
    observer.disconnect();
    painted();
  }).observe(document.documentElement, { attributes: true, subtree: true, attributeFilter: ['data-ready'] });
})();
)js";

TEST(PanelEndToEnd, TheRealPageRendersTheSyncedRiver) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";

    fake::FakeOdoo odoo({.db = "acme"});
    odoo.add_company("Acme", "2019-03-04 10:11:12");
    const Id ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana", .tz = "UTC"});
    fake::install_project(odoo);
    odoo.create(
        "project.task",
        {{"name", std::string(HOSTILE_TITLE)}, {"user_ids", {ana}}, {"date_deadline", test::day(-2, 12)}});
    odoo.create("project.task",
                {{"name", "Revisar contrato"}, {"user_ids", {ana}}, {"date_deadline", test::day(0, 12)}});

    test::AppInShell a;  // no loop: one round fills the cache before the page opens
    auto& shell = a.shell;
    const auto data_dir = a.data_folder();
    ASSERT_TRUE(data_dir);
    const std::string instance = huella("acme", "2019-03-04 10:11:12", "Acme");
    const InstanceConfig config{
        .instance = instance, .base_url = odoo.base_url(), .db = "acme", .login = "ana", .monogram = "AC"};
    a.app.config.lock()->instances.push_back(config);
    {
        auto conn = db::open_cache(*data_dir);
        ASSERT_TRUE(conn) << conn.error().text();
        Cache cache(std::move(*conn));
        auto round = sync_instance(
            cache, RoundConfig{instance, odoo.base_url(), "acme", "ana", "AC", std::nullopt, {}}, false,
            [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, system_clock());
        ASSERT_TRUE(round) << round.error().text();
    }

    a.serve_commands();

    // The application's pages as the executable embeds them, plus the report script.
    platform::desktop::ShellContext context;
    context.windows = {{.label = "panel", .title = "e2e", .page = "index.html", .width = 382, .height = 560}};
    auto pages = test::add_pages_with_script(context, "e2e-report.js", REPORT_SCRIPT);
    ASSERT_TRUE(pages) << pages.error().text();
    shell.set_context(std::move(context));
    ASSERT_TRUE(shell.build());

    Json rendered;
    shell.listen("e2e:rendered", [&](const Json& payload) {
        rendered = payload;
        test::keep_screenshot("panel-river.png");
        shell.exit(0);
    });
    test::exit_after(shell, 90);

    const int code = a.run("panel_e2e", "panel");

    ASSERT_EQ(code, 0) << "the page never reported its river";
    // The page follows the desktop's language, which the display server's session decides.
    const bool spanish = rendered.at("lang") == "es";
    EXPECT_TRUE(spanish || rendered.at("lang") == "en") << rendered.dump();
    EXPECT_EQ(rendered.at("groups"),
              spanish ? Json::array({"Vencido", "Hoy"}) : Json::array({"Overdue", "Today"}))
        << rendered.dump();
    EXPECT_EQ(rendered.at("titles"), Json::array({HOSTILE_TITLE, "Revisar contrato"})) << rendered.dump();
    EXPECT_EQ(rendered.at("markup"), 0);
    EXPECT_EQ(rendered.at("pwned"), false);
}

}  // namespace
}  // namespace qv
