// The pages' shared web process in the real WebKitGTK shell, with the application's own windows,
// dispatcher and a cache synced from the fake Odoo: two windows shown while their pages still
// load leave it alive, and when it dies nothing the user did is lost: the panel's held action
// reaches Odoo once, and the capture's line comes back in the page loaded again, but never into a
// capture opened since.
// A driver script of the test (served beside the pages) does what the user would and reports
// through the bridge. Needs a display (run_under_xvfb.sh gives it one); skipped without.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>

#include "client/context.h"
#include "client/lib/capture.h"
#include "client/lib/commands.h"
#include "core/app/settings/credentials.h"
#include "core/app/sync/round.h"
#include "core/odoo/bootstrap.h"
#include "platform/memory_secret_store.h"
#include "tests/e2e/app_in_shell.h"
#include "tests/e2e/page_support.h"
#include "tests/support/fake_odoo.h"

namespace qv {
namespace {

using fake::Id;

constexpr std::string_view DRIVER_SCRIPT = R"js(
(() => {
  const post = (event, payload) =>
    window.webkit.messageHandlers.qv.postMessage(JSON.stringify({ event, payload }));
  const surface = () => document.body.dataset.surface;
  const ready = () => document.body && document.body.dataset.ready === '1';
  const until = (test, ms) => new Promise((resolve) => {
    const t0 = Date.now();
    const look = () => (test() || Date.now() - t0 > ms ? resolve(test()) : setTimeout(look, 50));
    look();
  });
  const line = () => document.querySelector('.capture-line input');
  const act = async (m) => {
    if (m.event === 'e2e:go' && surface() === 'panel') {
      const check = await until(() => document.querySelector('.row .check'), 20000);
      if (check) check.click();
      const held = await until(() => document.querySelector('.undo-bar'), 2000);
      post('e2e:armed', { surface: 'panel', held: !!held });
    } else if (m.event === 'e2e:go' && surface() === 'capture') {
      const input = line();
      input.value = 'Comprar pilas';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      post('e2e:armed', { surface: 'capture', held: true });
    } else if (m.event === 'e2e:look' && surface() === 'capture') {
      await until(() => line() && line().value, 10000);
      post('e2e:looked', { line: line() ? line().value : null });
    } else if (m.event === 'e2e:peek' && surface() === 'capture') {
      // Long enough for a draft to come back, were one given.
      await until(() => line() && line().value, 3000);
      post('e2e:peeked', { line: line() ? line().value : null });
    }
  };
  const announce = () => {
    const own = window.__qv.receive;
    window.__qv.receive = (m) => {
      if (m && typeof m.event === 'string' && m.event.startsWith('e2e:')) void act(m);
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

// The writes that closed `task`.
int closing_writes(const fake::FakeOdoo& odoo, Id task) {
    int n = 0;
    for (const auto& r : odoo.requests()) {
        if (r.model != "project.task" || r.method != "write" || r.args.size() < 2) continue;
        const Json& ids = r.args[0];
        const bool ours = ids == Json(task) || (ids.is_array() && ids.size() == 1 && ids[0] == Json(task));
        if (ours && r.args[1].value("state", "") == "1_done") ++n;
    }
    return n;
}

// Ana's Odoo with one task of hers, due yesterday; answers the task.
Id seed_odoo(fake::FakeOdoo& odoo) {
    odoo.add_company("Acme", "2019-03-04 10:11:12");
    const Id ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana", .tz = "UTC"});
    fake::install_project(odoo);
    return odoo.create(
        "project.task",
        {{"name", "Revisar contrato"}, {"user_ids", {ana}}, {"date_deadline", test::day(-1, 12)}});
}

// Ana's account saved with its key, its first round in the cache, and the shell built with the
// driver script in its pages.
void start_synced(test::AppInShell& a, const fake::FakeOdoo& odoo) {
    const auto data_dir = a.data_folder();
    ASSERT_TRUE(data_dir);
    const std::string instance = huella("acme", "2019-03-04 10:11:12", "Acme");
    ASSERT_TRUE(credentials::save_api_key(instance, "k-ana"));
    a.app.config.lock()->instances.push_back(InstanceConfig{
        .instance = instance, .base_url = odoo.base_url(), .db = "acme", .login = "ana", .monogram = "AC"});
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

    auto app_context = client::build_app_context();
    ASSERT_TRUE(app_context) << app_context.error().text();
    platform::desktop::ShellContext context;
    context.windows = app_context->windows;
    auto pages = test::add_pages_with_script(context, "e2e-driver.js", DRIVER_SCRIPT);
    ASSERT_TRUE(pages) << pages.error().text();
    a.shell.set_context(std::move(context));
    ASSERT_TRUE(a.shell.build());
}

TEST(WebProcessEndToEnd, PagesShownWhileLoadingLiveAndADeadProcessLosesNothingTheUserDid) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";

    fake::FakeOdoo odoo({.db = "acme"});
    const Id task = seed_odoo(odoo);
    credentials::instalar_llavero(std::make_shared<MemorySecretStore>());
    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_NO_FATAL_FAILURE(start_synced(a, odoo));

    enum class Phase { loading, arming, killed, looking, reopened, peeking } phase = Phase::loading;
    std::set<std::string> ready, armed;
    bool held = false;
    bool open_when_killed = false;
    int crashes = 0;
    Json looked, peeked;
    shell.listen("e2e:ready", [&](const Json& payload) {
        ready.insert(payload.value("surface", ""));
        if (phase == Phase::loading && ready.contains("panel") && ready.contains("capture")) {
            phase = Phase::arming;
            (void)shell.emit("e2e:go", Json());
        } else if (phase == Phase::killed && payload.value("surface", "") == "capture") {
            phase = Phase::looking;
            (void)shell.emit("e2e:look", Json());
        } else if (phase == Phase::reopened && payload.value("surface", "") == "capture") {
            phase = Phase::peeking;
            (void)shell.emit("e2e:peek", Json());
        }
    });
    std::function<bool()> kill_when_kept = [&] {
        // Null until the page has written its first draft.
        const Json draft = a.ctx.kept->draft();
        if (!draft.is_object() || draft.value("line", "") != "Comprar pilas") return true;
        open_when_killed = odoo.value("project.task", task, "state") != Json("1_done");
        ready.clear();
        webkit_web_view_terminate_web_process(shell.view_of("panel"));
        return false;
    };
    shell.listen("e2e:armed", [&](const Json& payload) {
        armed.insert(payload.value("surface", ""));
        if (payload.value("surface", "") == "panel") held = payload.value("held", false);
        if (phase != Phase::arming || !armed.contains("panel") || !armed.contains("capture")) return;
        phase = Phase::killed;
        // The page tells its line after the render that shows it; the process dies once it has.
        g_timeout_add(
            50, +[](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))(); },
            &kill_when_kept);
    });
    // The line came back into its own capture. Then the capture is closed, the process dies again
    // and a new capture opens while the page loads, so the page never hears that it is a new
    // one: the earlier line must not come back into it.
    shell.listen("e2e:looked", [&](const Json& payload) {
        looked = payload;
        phase = Phase::reopened;
        ready.clear();
        (void)shell.find("capture")->hide();
        // Pages loaded again after a crash may no longer share one process.
        webkit_web_view_terminate_web_process(shell.view_of("capture"));
        client::show_capture(a.app);
    });
    // Past the end of the hold the dead page would have had: a second send would be in by then.
    shell.listen("e2e:peeked", [&](const Json& payload) {
        peeked = payload;
        g_timeout_add_seconds(
            6,
            +[](gpointer data) -> gboolean {
                static_cast<platform::desktop::GtkShell*>(data)->exit(0);
                return G_SOURCE_REMOVE;
            },
            &shell);
    });
    test::exit_after(shell, 150);

    // The views are made right after setup: this runs once they exist and their pages load.
    std::function<void()> once_views = [&] {
        g_signal_connect(
            shell.view_of("panel"), "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer n) {
                if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) ++*static_cast<int*>(n);
            }),
            &crashes);
        // Shown at once, as a shortcut pressed at start would: its page is still loading.
        EXPECT_TRUE(shell.find("capture")->show());
    };
    const int code = a.run("web_process_e2e", "panel", [&] {
        g_idle_add(
            +[](gpointer fn) -> gboolean {
                (*static_cast<std::function<void()>*>(fn))();
                return G_SOURCE_REMOVE;
            },
            &once_views);
    });

    EXPECT_EQ(crashes, 0) << "the web process died on its own";
    ASSERT_EQ(code, 0) << "the pages never got through the run (ready: " << ready.size()
                       << ", armed: " << armed.size() << ")";
    EXPECT_TRUE(held) << "the panel showed no undo bar";
    EXPECT_TRUE(open_when_killed) << "the held action went out before its page died";
    EXPECT_EQ(odoo.value("project.task", task, "state"), Json("1_done"));
    EXPECT_EQ(closing_writes(odoo, task), 1);
    const auto line_of = [](const Json& report) {
        return report.is_object() ? report.value("line", Json()) : Json();
    };
    EXPECT_EQ(line_of(looked), Json("Comprar pilas")) << looked.dump();
    EXPECT_EQ(line_of(peeked), Json("")) << "an earlier capture's line came back: " << peeked.dump();
}

// How the program is asked to end while an action is held.
enum class Ending { quit, sigterm, sigint };

// A done held in the panel's undo window when the program is asked to end: the fake Odoo gets
// the write once, though the panel never hid and its web process never died.
TEST(WebProcessEndToEnd, AnActionHeldWhenTheProgramEndsReachesOdoo) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    for (const Ending ending : {Ending::quit, Ending::sigterm, Ending::sigint}) {
        SCOPED_TRACE(ending == Ending::quit ? "Quit" : ending == Ending::sigterm ? "SIGTERM" : "SIGINT");
        fake::FakeOdoo odoo({.db = "acme"});
        const Id task = seed_odoo(odoo);
        credentials::instalar_llavero(std::make_shared<MemorySecretStore>());
        test::AppInShell a;
        auto& shell = a.shell;
        ASSERT_NO_FATAL_FAILURE(start_synced(a, odoo));

        bool held = false;
        bool open_at_end = false;
        struct End {
            test::AppInShell& a;
            Ending ending;
        } end{a, ending};
        shell.listen("e2e:ready", [&](const Json& payload) {
            if (payload.value("surface", "") == "panel") (void)shell.emit("e2e:go", Json());
        });
        shell.listen("e2e:armed", [&](const Json& payload) {
            if (payload.value("surface", "") != "panel") return;
            held = payload.value("held", false);
            open_at_end = odoo.value("project.task", task, "state") != Json("1_done");
            // Time for the page's hold to reach the native side; far less than the hold's 5 s.
            g_timeout_add(
                500,
                +[](gpointer data) -> gboolean {
                    auto* e = static_cast<End*>(data);
                    if (e->ending == Ending::quit)
                        e->a.app.sv.shell.exit(0);  // what the tray's Quit does
                    else
                        (void)::kill(::getpid(), e->ending == Ending::sigterm ? SIGTERM : SIGINT);
                    return G_SOURCE_REMOVE;
                },
                &end);
        });
        test::exit_after(shell, 90);

        const int code = a.run("held_at_end_e2e", "panel");

        ASSERT_EQ(code, 0);
        EXPECT_TRUE(held) << "the panel showed no undo bar";
        EXPECT_TRUE(open_at_end) << "the held action went out before the end was asked";
        EXPECT_EQ(odoo.value("project.task", task, "state"), Json("1_done"));
        EXPECT_EQ(closing_writes(odoo, task), 1);
    }
}

// A done held when the program is asked to end while Odoo does not answer: the end waits no longer
// than its bound (the done is in the offline queue by then), and the next start sends it, once.
TEST(WebProcessEndToEnd, AHeldActionOdooDoesNotAnswerEndsInTimeAndGoesOnceAtTheNextStart) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    using namespace std::chrono;
    fake::FakeOdoo odoo({.db = "acme"});
    const Id task = seed_odoo(odoo);
    credentials::instalar_llavero(std::make_shared<MemorySecretStore>());
    constexpr auto bound = seconds(3);
    {
        test::AppInShell a;
        auto& shell = a.shell;
        ASSERT_NO_FATAL_FAILURE(start_synced(a, odoo));
        // Odoo takes the request and never answers it.
        auto frozen = odoo.hold({.method = "write", .model = "project.task"}, fake::Times::always);
        struct End {
            steady_clock::time_point asked{};
        } end;
        bool held = false;
        shell.listen("e2e:ready", [&](const Json& payload) {
            if (payload.value("surface", "") == "panel") (void)shell.emit("e2e:go", Json());
        });
        shell.listen("e2e:armed", [&](const Json& payload) {
            if (payload.value("surface", "") != "panel") return;
            held = payload.value("held", false);
            g_timeout_add(
                500,
                +[](gpointer data) -> gboolean {
                    static_cast<End*>(data)->asked = steady_clock::now();
                    (void)::kill(::getpid(), SIGTERM);
                    return G_SOURCE_REMOVE;
                },
                &end);
        });
        test::exit_after(shell, 90);
        const int code = a.run("held_frozen_e2e", "panel", {}, bound);
        const auto took = steady_clock::now() - end.asked;
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(held) << "the panel showed no undo bar";
        // The bound, and the second in which a cut call ends, and the stops after it.
        EXPECT_LT(duration_cast<milliseconds>(took).count(),
                  duration_cast<milliseconds>(bound + seconds(4)).count());
        EXPECT_EQ(frozen->held(), 1) << "the done reached Odoo, which never answered";
        frozen->release();
    }
    EXPECT_EQ(odoo.value("project.task", task, "state"), Json("1_done")) << "Odoo took the frozen write";
    const int before = closing_writes(odoo, task);

    // The next start: its first pass replays the queue, and finds the task done already.
    {
        test::AppInShell b;
        auto& shell = b.shell;
        ASSERT_NO_FATAL_FAILURE(start_synced(b, odoo));
        test::exit_after(shell, 60);
        const int code = b.run("next_start_e2e", "panel", [&] {
            b.loops.start_sync_loop(b.app);
            // The first pass comes 2 s after the start; its replay empties the queue.
            g_timeout_add(
                200,
                +[](gpointer data) -> gboolean {
                    auto* app = static_cast<test::AppInShell*>(data);
                    auto locked = app->app.cache->lock();
                    auto stmt = locked->prepare("SELECT COUNT(*) FROM pending_ops");
                    if (!stmt || !stmt->step().value_or(false) || stmt->int64(0).value_or(1) != 0)
                        return G_SOURCE_CONTINUE;
                    app->app.sv.shell.exit(0);
                    return G_SOURCE_REMOVE;
                },
                &b);
        });
        ASSERT_EQ(code, 0) << "the queue was not emptied";
    }
    EXPECT_EQ(closing_writes(odoo, task), before) << "the next start wrote the done again";
    EXPECT_LE(before, 1);
}

}  // namespace
}  // namespace qv
