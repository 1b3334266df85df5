// The application's three windows in the real WebKitGTK shell: opening the planner after the panel
// has loaded leaves the panel's page alive, and a page whose web process dies is loaded again;
// the planner opened while its page is not in yet still loads its accounts.
// A report script of the test (served beside the pages) says when each page is ready and answers
// a ping with what it shows. Needs a display (run_under_xvfb.sh gives it one); skipped without.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/context.h"
#include "client/lib/capture.h"
#include "core/app/settings/instance_config.h"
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

// In the planner's page: keeps an account filter for the planner, as a user who chose one has, and
// says when its script runs, when the planner first draws (its listeners come after that) and when
// the filter shows the account's name, which it does only once the planner has its accounts.
constexpr std::string_view ACCOUNTS_SCRIPT = R"js(
(() => {
  if (new URLSearchParams(location.search).get('surface') !== 'planner') return;
  const post = (event, payload) =>
    window.webkit.messageHandlers.qv.postMessage(JSON.stringify({ event, payload }));
  localStorage.setItem('quorvalen.filtro.instancia', JSON.stringify({ planificador: 'B' }));
  post('e2e:script', null);
  const root = document.getElementById('root');
  new MutationObserver((_, observer) => {
    if (!root.childElementCount) return;
    observer.disconnect();
    post('e2e:drawn', null);
  }).observe(root, { childList: true });
  const look = () => {
    const pill = document.querySelector('.filter-line .pill');
    if (pill && pill.textContent === 'Beta') return post('e2e:accounts', null);
    setTimeout(look, 100);
  };
  look();
})();
)js";

// When "Plan..." is used, counted from the start: before the planner's page starts loading, as
// its script starts, as the planner first draws, or while its page loads again after its web
// process died (that page drawn once in the background before).
enum class Asked { at_start, at_script, at_draw, while_reloading };

std::string name_of(Asked asked) {
    switch (asked) {
        case Asked::at_start:
            return "at start";
        case Asked::at_script:
            return "as its script starts";
        case Asked::at_draw:
            return "as it first draws";
        case Asked::while_reloading:
            return "while it loads again";
    }
    return "?";
}

// One start of the application with the planner asked for at `asked`: whether its accounts came.
bool planner_accounts_load(Asked asked) {
    test::AppInShell a;
    auto& shell = a.shell;
    if (!a.data_folder()) return false;
    a.serve_commands();
    // Two accounts: with one, the planner has no account filter to show.
    a.app.config.lock()->instances = {
        InstanceConfig{.instance = "A",
                       .base_url = "http://127.0.0.1:9",
                       .db = "a",
                       .login = "ana",
                       .monogram = "A",
                       .label = "Alfa"},
        InstanceConfig{.instance = "B",
                       .base_url = "http://127.0.0.1:9",
                       .db = "b",
                       .login = "ana",
                       .monogram = "B",
                       .label = "Beta"},
    };

    auto app_context = client::build_app_context();
    if (!app_context) return false;
    platform::desktop::ShellContext context;
    context.windows = app_context->windows;
    context.load_later_event = app_context->load_later_event;
    if (!test::add_pages_with_script(context, "e2e-accounts.js", ACCOUNTS_SCRIPT)) return false;
    shell.set_context(std::move(context));
    if (!shell.build()) return false;

    auto ask = [&] { client::show_planner(a.app); };
    bool asked_once = false;
    shell.listen("e2e:script", [&](const Json&) {
        if (asked == Asked::at_script && !std::exchange(asked_once, true)) ask();
    });
    struct Reload {
        std::function<void()> ask;
        bool cut = false;
    } reload{ask};
    shell.listen("e2e:drawn", [&](const Json&) {
        if (asked == Asked::at_draw && !std::exchange(asked_once, true)) ask();
        if (asked != Asked::while_reloading || reload.cut) return;
        reload.cut = true;
        // Asked once the dead page is gone, before the new one is in.
        g_signal_connect(shell.view_of("planner"), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                             static_cast<Reload*>(data)->ask();
                         }),
                         &reload);
        webkit_web_view_terminate_web_process(shell.view_of("planner"));
    });
    bool loaded = false;
    shell.listen("e2e:accounts", [&](const Json&) {
        loaded = true;
        shell.exit(0);
    });
    test::exit_after(shell, 30);
    (void)a.run("planner_accounts_e2e", "panel", [&] {
        // The accounts are the instance commands' to list, which come with the sync loop.
        a.loops.start_sync_loop(a.app);
        if (asked == Asked::at_start) ask();
    });
    return loaded;
}

TEST(PlannerEndToEnd, ThePlannerAskedForBeforeItsPageIsInLoadsItsAccountsEveryTime) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    // Where the planner's surface mounts before its window is on screen, a "planner:shown" it
    // misses leaves it without its accounts; a page loading again after a dead process did so about
    // every other time on these machines.
    const std::vector<Asked> runs = {Asked::at_start,        Asked::while_reloading, Asked::at_script,
                                     Asked::while_reloading, Asked::at_draw,         Asked::while_reloading,
                                     Asked::at_start,        Asked::while_reloading, Asked::at_script,
                                     Asked::while_reloading, Asked::at_draw,         Asked::while_reloading};
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_TRUE(planner_accounts_load(runs[i])) << fmt::format(
            "run {}: the planner asked for {} never showed its accounts", i + 1, name_of(runs[i]));
}

}  // namespace
}  // namespace qv
