// The application's three windows in the real WebKitGTK shell: opening the planner after the panel
// has loaded leaves the panel's page alive, and a page whose web process dies is loaded again.
// A report script of the test (served beside the pages) says when each page is ready and answers
// a ping with what it shows. Needs a display (run_under_xvfb.sh gives it one); skipped without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "client/context.h"
#include "tests/e2e/app_in_shell.h"
#include "tests/e2e/page_support.h"

namespace qv {
namespace {

constexpr std::string_view REPORT_SCRIPT = R"js(
(() => {
  const post = (event, payload) =>
    window.webkit.messageHandlers.qv.postMessage(JSON.stringify({ event, payload }));
  const surface = () => document.body.dataset.surface;
  const ready = () => document.body && document.body.dataset.ready === '1';
  const announce = () => {
    // Pings reach every page through the bridge's receive, wrapped once the page's own is in place.
    const own = window.__qv.receive;
    window.__qv.receive = (m) => {
      if (m && m.event === 'e2e:ping') {
        post('e2e:pong', { surface: surface(), shown: document.getElementById('root').childElementCount });
      }
      own(m);
    };
    post('e2e:ready', { surface: surface() });
  };
  if (ready()) return announce();
  new MutationObserver((_, observer) => {
    if (!ready()) return;
    observer.disconnect();
    announce();
  }).observe(document.documentElement, { attributes: true, subtree: true, attributeFilter: ['data-ready'] });
})();
)js";

TEST(PlannerEndToEnd, OpeningThePlannerLeavesThePanelAliveAndADeadPageLoadsAgain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";

    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    a.serve_commands();

    // The application's windows, exactly as it declares them.
    auto app_context = client::build_app_context();
    ASSERT_TRUE(app_context) << app_context.error().text();
    platform::desktop::ShellContext context;
    context.windows = app_context->windows;
    auto pages = test::add_pages_with_script(context, "e2e-report.js", REPORT_SCRIPT);
    ASSERT_TRUE(pages) << pages.error().text();
    shell.set_context(std::move(context));
    ASSERT_TRUE(shell.build());

    enum class Phase { panel_loading, planner_open, pinged, killed } phase = Phase::panel_loading;
    std::set<std::string> pongs;
    Json panel_pong;
    bool reloaded = false;
    shell.listen("e2e:ready", [&](const Json& payload) {
        const std::string surface = payload.value("surface", "");
        if (phase == Phase::panel_loading && surface == "panel") {
            phase = Phase::planner_open;
            ASSERT_TRUE(shell.find("planner")->show());
            // Time for a crashing web process to go before the pages are asked.
            g_timeout_add_seconds(
                3,
                +[](gpointer data) -> gboolean {
                    (void)static_cast<platform::desktop::GtkShell*>(data)->emit("e2e:ping", Json());
                    return G_SOURCE_REMOVE;
                },
                &shell);
            (void)phase;
        } else if (phase == Phase::planner_open && surface == "planner") {
            phase = Phase::pinged;
        } else if (phase == Phase::killed && surface == "panel") {
            reloaded = true;
            shell.exit(0);
        }
    });
    shell.listen("e2e:pong", [&](const Json& payload) {
        const std::string surface = payload.value("surface", "");
        pongs.insert(surface);
        if (surface == "panel") panel_pong = payload;
        if (phase != Phase::killed && pongs.contains("panel") && pongs.contains("planner")) {
            test::keep_screenshot("planner-and-panel.png");
            phase = Phase::killed;
            webkit_web_view_terminate_web_process(shell.view_of("panel"));
        }
    });
    test::exit_after(shell, 90);

    const int code = a.run("planner_e2e", "panel");

    EXPECT_TRUE(pongs.contains("panel")) << "the panel's page stopped answering once the planner opened";
    EXPECT_TRUE(pongs.contains("planner")) << "the planner's page never answered";
    EXPECT_GT(panel_pong.is_object() ? panel_pong.value("shown", 0) : 0, 0) << panel_pong.dump();
    EXPECT_TRUE(reloaded) << "the panel's page did not load again after its web process died";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qv
