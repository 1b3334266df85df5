// The command path end to end through the real WebKitGTK shell: a page of our scheme calls
// rio_feed and gets the river of a seeded cache; a page of another origin gets nothing.
// Needs a display (run_under_xvfb.sh gives it one); skipped without.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; g++ ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "core/common/app_id.h"
#include "tests/e2e/app_in_shell.h"
#include "tests/e2e/page_support.h"

namespace qv {
namespace {

// The page's side of the bridge, as the front end has it, and the calls under test. The other
// origin is offered to the page three ways: navigation, a new window and a frame.
// The page's script is a file of its own: the content security policy refuses inline scripts.
constexpr std::string_view PAGE = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script src="e2e.js"></script></body></html>)html";

constexpr std::string_view PAGE_SCRIPT = R"js(
(() => {
  const pending = new Map();
  let nextId = 1;
  const post = (m) => window.webkit.messageHandlers.qv.postMessage(JSON.stringify(m));
  window.__qv = {
    receive(m) {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if ('error' in m) call.reject(m.error); else call.resolve(m.ok);
    },
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    post({ id, cmd, args });
  });
  const emit = (event, payload) => post({ event, payload });
  invoke('rio_feed', { tzOffsetSecs: 0, kinds: [] })
    .then((river) => emit('e2e:river', { river }), (error) => emit('e2e:river', { error }))
    .then(() => {
      const other = 'OTHER_ORIGIN/evil.html';
      const frame = document.createElement('iframe');
      frame.src = other;
      document.body.appendChild(frame);
      window.open(other);
      location.href = other;
    });
})();
)js";

// What the other origin serves: a page that asks for the river and reports what it got.
constexpr std::string_view EVIL_PAGE = R"html(<!doctype html><html><body><script>
const report = (what) => fetch('/report?' + encodeURIComponent(JSON.stringify(what)));
try {
  window.__qv = { receive: (m) => report(m) };
  window.webkit.messageHandlers.qv.postMessage(JSON.stringify(
      { id: 1, cmd: 'rio_feed', args: { tzOffsetSecs: 0, kinds: [] } }));
  report('sent');
} catch (e) { report('no bridge: ' + e); }
</script></body></html>)html";

TEST(ShellEndToEnd, OurPageGetsTheRiverAndAnotherOriginGetsNothing) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";

    // The other origin, with a log of what reached it.
    httplib::Server evil;
    std::mutex evil_mutex;
    std::vector<std::string> evil_log;
    evil.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(evil_mutex);
            evil_log.push_back(req.path + (req.params.empty() ? "" : "?" + req.params.begin()->first));
        }
        res.set_content(std::string(EVIL_PAGE), "text/html");
    });
    const int port = evil.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread evil_thread([&] { evil.listen_after_bind(); });

    test::AppInShell a;  // no sync: the river reads what the cache holds
    auto& shell = a.shell;
    const auto data_dir = a.data_folder();
    ASSERT_TRUE(data_dir);

    // One configured connection with one open task.
    {
        auto conn = db::open_cache(*data_dir);
        ASSERT_TRUE(conn) << conn.error().text();
        ASSERT_TRUE(db::upsert_instance_row(
            *conn, {"A", "Acme", "https://acme.example", "acme", "ana", "ACM", std::nullopt, "UTC"}));
        ASSERT_TRUE(conn->exec(
            "INSERT INTO items (uid, instance, source, kind, record_id, title, state, due, priority, meta) "
            "VALUES ('A:project.task:7', 'A', 'task', 'task', 7, 'Informe trimestral', 'open', "
            "date('now', '-1 day'), 1, '{}')"));
    }

    a.app.config.lock()->instances.push_back(InstanceConfig{.instance = "A",
                                                            .base_url = "https://acme.example",
                                                            .db = "acme",
                                                            .login = "ana",
                                                            .monogram = "ACM"});
    std::atomic<int> handled{0};
    shell.bridge().set_handler([&](const std::string& command, const Json& args, platform::Reply& reply) {
        ++handled;
        return commands::invoke_handler(a.ctx, command, args, reply);
    });

    platform::desktop::ShellContext context;
    context.windows = {{.label = "panel", .title = "e2e", .page = "index.html", .width = 400, .height = 300}};
    std::string script(PAGE_SCRIPT);
    script.replace(script.find("OTHER_ORIGIN"), 12, fmt::format("http://127.0.0.1:{}", port));
    context.assets.emplace("index.html", platform::desktop::Asset{"text/html", std::string(PAGE)});
    context.assets.emplace("e2e.js", platform::desktop::Asset{"text/javascript", script});
    shell.set_context(std::move(context));
    ASSERT_TRUE(shell.build());

    Json river;
    shell.listen("e2e:river", [&](const Json& payload) {
        river = payload;
        // Time for the other origin's attempts to be refused (or, wrongly, to report back).
        test::exit_after(shell, 3, 0);
    });
    test::exit_after(shell, 90);

    const int code = a.run("shell_e2e", "panel");
    evil.stop();
    evil_thread.join();

    EXPECT_EQ(code, 0) << "the page never answered";
    ASSERT_TRUE(river.contains("river")) << river.dump();
    EXPECT_NE(river.at("river").dump().find("Informe trimestral"), std::string::npos) << river.dump();
    EXPECT_EQ(handled.load(), 1);  // our page's one call; nothing from the other origin
    std::lock_guard lock(evil_mutex);
    for (const auto& line : evil_log) EXPECT_EQ(line.find("Informe"), std::string::npos) << line;
    EXPECT_TRUE(evil_log.empty()) << "the other origin was loaded: " << ::testing::PrintToString(evil_log);
}

// Bytes the process has allocated and not freed (the sanitizer's allocator counts them itself).
std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Counts what reaches it, fetching what the shell left to fetch as the front end does, and says
// so once all of it has. It listens before it says it is ready: nothing is held for it.
constexpr std::string_view COUNTING_PAGE_SCRIPT = R"js(
(() => {
  let got = 0;
  let chars = 0;
  const post = (m) => window.webkit.messageHandlers.qv.postMessage(JSON.stringify(m));
  const take = (m) => {
    if (m.event !== 'e2e:big') return;
    got += 1;
    chars += m.payload.length;
    if (got === COUNT) post({ event: 'e2e:got', payload: { got, chars } });
  };
  window.__qv = {
    receive(m) {
      if (typeof m.fetch !== 'string') return take(m);
      fetch('/' + m.fetch).then((r) => r.json()).then(take,
        (e) => post({ event: 'e2e:got', payload: { error: String(e) } }));
    },
  };
  window.webkit.messageHandlers.qvListening.postMessage('');
  post({ event: 'e2e:ready', payload: null });
})();
)js";

TEST(ShellEndToEnd, WhatReachedThePageIsNotKeptInTheApplication) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    // A feed of thousands of rows is megabytes; an envelope kept after delivery is kept for good.
    // Both ways to the page: small ones as the receiving function's argument, large ones fetched.
    constexpr int SMALL = 240;
    constexpr std::size_t SMALL_SIZE = 48 * 1024;
    constexpr int LARGE = 16;
    constexpr std::size_t LARGE_SIZE = 1024 * 1024;
    constexpr std::size_t SENT = SMALL * SMALL_SIZE + LARGE * LARGE_SIZE;

    test::AppInShell a;
    auto& shell = a.shell;
    platform::desktop::ShellContext context;
    context.windows = {{.label = "panel", .title = "e2e", .page = "index.html", .width = 400, .height = 300}};
    std::string script(COUNTING_PAGE_SCRIPT);
    script.replace(script.find("COUNT)"), 5, std::to_string(SMALL + LARGE));
    context.assets.emplace("index.html", platform::desktop::Asset{"text/html", std::string(PAGE)});
    context.assets.emplace("e2e.js", platform::desktop::Asset{"text/javascript", script});
    shell.set_context(std::move(context));
    ASSERT_TRUE(shell.build());

    std::size_t before = 0;
    std::size_t after = 0;
    Json got;
    shell.listen("e2e:ready", [&](const Json&) {
        before = allocated_bytes();
        for (int i = 0; i < SMALL; ++i) (void)shell.emit("e2e:big", Json(std::string(SMALL_SIZE, 'x')));
        for (int i = 0; i < LARGE; ++i) (void)shell.emit("e2e:big", Json(std::string(LARGE_SIZE, 'x')));
    });
    shell.listen("e2e:got", [&](const Json& payload) {
        got = payload;
        // Time for WebKit to finish each call and each fetch once the page has them.
        struct Later {
            std::size_t* after;
            platform::desktop::GtkShell* shell;
        };
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 1,
            +[](gpointer data) -> gboolean {
                auto* later = static_cast<Later*>(data);
                *later->after = allocated_bytes();
                later->shell->exit(0);
                return G_SOURCE_REMOVE;
            },
            new Later{&after, &shell}, +[](gpointer data) { delete static_cast<Later*>(data); });
    });
    test::exit_after(shell, 120);

    const int code = a.run("shell_e2e", "panel");
    ASSERT_EQ(code, 0) << "the page did not get everything: " << got.dump();
    EXPECT_EQ(got.value("got", 0), SMALL + LARGE) << got.dump();
    EXPECT_EQ(got.value("chars", std::size_t{0}), SENT) << got.dump();
    // What was sent is gone again: well under a quarter of it is left.
    const std::size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown, SENT / 4) << "kept after delivery: " << grown / 1024 << " KiB";
}

// Says which page it is once loaded; the first page says "e2e:first" when told to.
constexpr std::string_view LOADED_PAGE_SCRIPT = R"js(
(() => {
  const post = (m) => window.webkit.messageHandlers.qv.postMessage(JSON.stringify(m));
  window.__qv = {
    receive(m) {
      if (m.event === 'e2e:go' && !location.search) post({ event: 'e2e:first', payload: null });
    },
  };
  window.webkit.messageHandlers.qvListening.postMessage('');
  post({ event: 'e2e:loaded', payload: location.search });
})();
)js";

platform::desktop::ShellContext later_pages_context(std::string event, unsigned seconds) {
    platform::desktop::ShellContext context;
    context.windows = {
        {.label = "panel", .title = "e2e", .page = "index.html", .width = 300, .height = 200},
        {.label = "later",
         .title = "e2e",
         .page = "index.html?w=later",
         .width = 300,
         .height = 200,
         .load_later = true},
        {.label = "shown",
         .title = "e2e",
         .page = "index.html?w=shown",
         .width = 300,
         .height = 200,
         .load_later = true},
    };
    context.load_later_event = std::move(event);
    context.load_later_seconds = seconds;
    context.assets.emplace("index.html", platform::desktop::Asset{"text/html", std::string(PAGE)});
    context.assets.emplace("e2e.js",
                           platform::desktop::Asset{"text/javascript", std::string(LOADED_PAGE_SCRIPT)});
    return context;
}

TEST(ShellEndToEnd, PagesThatLoadLaterWaitForTheFirstPagesEventOrAShow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    shell.set_context(later_pages_context("e2e:first", 60));
    ASSERT_TRUE(shell.build());

    std::vector<std::string> order;
    bool later_visible = true;
    bool shown_visible = false;
    shell.listen("e2e:loaded", [&](const Json& page) {
        order.push_back(page.get<std::string>());
        if (page == "") {
            // A window asked to show loads its page at once.
            (void)shell.find("shown")->show();
        } else if (page == "?w=shown") {
            (void)shell.emit("e2e:go", Json());
        } else {
            later_visible = shell.find("later")->is_visible().value_or(true);
            shown_visible = shell.find("shown")->is_visible().value_or(false);
            test::exit_after(shell, 1, 0);
        }
    });
    shell.listen("e2e:first", [&](const Json&) { order.push_back("first"); });
    test::exit_after(shell, 90);

    const int code = a.run("shell_e2e", "panel");
    EXPECT_EQ(code, 0) << "a page never loaded: " << ::testing::PrintToString(order);
    EXPECT_EQ(order, (std::vector<std::string>{"", "?w=shown", "first", "?w=later"}));
    EXPECT_TRUE(shown_visible);
    // Loaded, not shown: nobody asked.
    EXPECT_FALSE(later_visible);
}

// A window the window manager moved (a drag by its header) and then hid answers where it was,
// not the place it was last asked to move to.
TEST(ShellEndToEnd, AHiddenWindowAnswersWhereTheWindowManagerLeftIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    shell.set_context(later_pages_context("e2e:first", 60));
    ASSERT_TRUE(shell.build());

    std::optional<platform::PixelPoint> hidden_at;
    int scale = 1;
    // Runs `step` once, `ms` from now.
    struct Later {
        std::function<void()> step;
    };
    const auto later = [](unsigned ms, std::function<void()> step) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            +[](gpointer data) -> gboolean {
                static_cast<Later*>(data)->step();
                return G_SOURCE_REMOVE;
            },
            new Later{std::move(step)}, +[](gpointer data) { delete static_cast<Later*>(data); });
    };
    shell.listen("e2e:loaded", [&](const Json& page) {
        if (page != "") return;
        platform::Window* panel = shell.find("panel");
        (void)panel->move_to_logical(100, 100);
        later(500, [&, panel] {
            // The window manager's move: GTK hears of it only through the configure event.
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* t = toplevels; t; t = t->next)
                if (gtk_widget_get_mapped(GTK_WIDGET(t->data)))
                    gdk_window_move(gtk_widget_get_window(GTK_WIDGET(t->data)), 400, 300);
            g_list_free(toplevels);
            later(500, [&, panel] {
                scale = static_cast<int>(panel->scale_factor().value_or(1.0));
                (void)panel->hide();
                if (auto at = panel->outer_position()) hidden_at = *at;
                shell.exit(0);
            });
        });
    });
    test::exit_after(shell, 90);

    ASSERT_EQ(a.run("shell_e2e", "panel"), 0) << "the page never loaded";
    ASSERT_TRUE(hidden_at);
    EXPECT_EQ(*hidden_at, (platform::PixelPoint{400 * scale, 300 * scale}));
}

TEST(ShellEndToEnd, PagesThatLoadLaterLoadAfterTheirTimeWithoutTheEvent) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    shell.set_context(later_pages_context("e2e:never", 1));
    ASSERT_TRUE(shell.build());

    std::vector<std::string> order;
    shell.listen("e2e:loaded", [&](const Json& page) {
        order.push_back(page.get<std::string>());
        if (order.size() == 3) test::exit_after(shell, 1, 0);
    });
    test::exit_after(shell, 90);

    const int code = a.run("shell_e2e", "panel");
    EXPECT_EQ(code, 0) << "a page never loaded: " << ::testing::PrintToString(order);
    // Which came first is up to the machine's load: the first page may take longer than the wait.
    std::ranges::sort(order);
    EXPECT_EQ(order, (std::vector<std::string>{"", "?w=later", "?w=shown"}));
}

TEST(ShellEndToEnd, RelatedPagesStartLoadingOnlyOnceTheFirstIsIn) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    shell.set_context(later_pages_context("e2e:never", 60));
    ASSERT_TRUE(shell.build());

    // Each view's load events, in the order they came.
    struct Seen {
        std::vector<std::string> events;
    } seen;
    auto watch = [&](const char* label) {
        WebKitWebView* view = shell.view_of(label);
        ASSERT_NE(view, nullptr) << label;
        g_object_set_data_full(G_OBJECT(view), "e2e-label", g_strdup(label), g_free);
        g_signal_connect(
            view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "e2e-label"));
                const char* what = event == WEBKIT_LOAD_STARTED    ? "started"
                                   : event == WEBKIT_LOAD_FINISHED ? "finished"
                                                                   : nullptr;
                if (what) static_cast<Seen*>(data)->events.push_back(fmt::format("{} {}", label, what));
            }),
            &seen);
    };
    // Right after the views are made, with the first page just asked for, the others are asked
    // too, while the web process is still starting.
    auto at_setup = [&] {
        g_idle_add(
            +[](gpointer data) -> gboolean {
                std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
                (*then)();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>([&] {
                watch("panel");
                watch("later");
                watch("shown");
                shell.load_later_pages();
            }));
    };

    std::vector<std::string> loaded;
    shell.listen("e2e:loaded", [&](const Json& page) {
        loaded.push_back(page.get<std::string>());
        if (loaded.size() == 3) test::exit_after(shell, 1, 0);
    });
    test::exit_after(shell, 90);

    const int code = a.run("shell_e2e", "panel", at_setup);
    EXPECT_EQ(code, 0) << "a page never loaded: " << ::testing::PrintToString(loaded);
    ASSERT_FALSE(seen.events.empty());
    const auto first_in = std::ranges::find(seen.events, "panel finished");
    ASSERT_NE(first_in, seen.events.end()) << ::testing::PrintToString(seen.events);
    for (auto it = seen.events.begin(); it != first_in; ++it)
        EXPECT_FALSE(it->starts_with("later") || it->starts_with("shown"))
            << "a related page started before the first was in: " << ::testing::PrintToString(seen.events);
    std::ranges::sort(loaded);
    EXPECT_EQ(loaded, (std::vector<std::string>{"", "?w=later", "?w=shown"}));
}

TEST(ShellEndToEnd, APageCutOffBeforeItsFirstLoadLoadsAgainAndTheOthersWithIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    shell.set_context(later_pages_context("e2e:never", 60));
    ASSERT_TRUE(shell.build());

    // The web process dies while the later page's first load is under way, not yet shown.
    struct Cut {
        bool done = false;
    } cut;
    std::vector<std::string> before, after;
    shell.listen("e2e:loaded", [&](const Json& page) {
        (cut.done ? after : before).push_back(page.get<std::string>());
        if (!cut.done && page == "") {
            WebKitWebView* later = shell.view_of("later");
            g_signal_connect(later, "load-changed",
                             G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                                 auto* c = static_cast<Cut*>(data);
                                 if (event != WEBKIT_LOAD_STARTED || c->done) return;
                                 c->done = true;
                                 webkit_web_view_terminate_web_process(view);
                             }),
                             &cut);
            shell.load_later_pages();
        }
        if (after.size() == 3) test::exit_after(shell, 1, 0);
    });
    test::exit_after(shell, 90);

    const int code = a.run("shell_e2e", "panel");
    EXPECT_TRUE(cut.done);
    EXPECT_EQ(code, 0) << "a page never came back: " << ::testing::PrintToString(after);
    std::ranges::sort(after);
    EXPECT_EQ(after, (std::vector<std::string>{"", "?w=later", "?w=shown"}));
}

// Subscribes half a second after it has loaded, as a surface does once it has mounted, and says so
// then; what reached it before that is nobody's. Reports every "e2e:n" it takes, in order.
constexpr std::string_view LATE_LISTENER_SCRIPT = R"js(
(() => {
  const post = (m) => window.webkit.messageHandlers.qv.postMessage(JSON.stringify(m));
  let subscribed = false;
  const got = [];
  window.__qv = {
    receive(m) {
      if (!subscribed || m.event !== 'e2e:n') return;
      got.push(m.payload);
      post({ event: 'e2e:got', payload: got });
    },
  };
  post({ event: 'e2e:loaded', payload: null });
  setTimeout(() => {
    subscribed = true;
    window.webkit.messageHandlers.qvListening.postMessage('');
  }, 500);
})();
)js";

TEST(ShellEndToEnd, EventsWaitForTheirPageToListenAlsoWhileItLoadsAgain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run it through tests/e2e/run_under_xvfb.sh";
    test::AppInShell a;
    auto& shell = a.shell;
    ASSERT_TRUE(a.data_folder());
    platform::desktop::ShellContext context;
    context.windows = {{.label = "panel", .title = "e2e", .page = "index.html", .width = 300, .height = 200}};
    context.assets.emplace("index.html", platform::desktop::Asset{"text/html", std::string(PAGE)});
    context.assets.emplace("e2e.js",
                           platform::desktop::Asset{"text/javascript", std::string(LATE_LISTENER_SCRIPT)});
    shell.set_context(std::move(context));
    ASSERT_TRUE(shell.build());

    // 0 before the view exists, 1 to 3 once its page has loaded and before it listens; 4 once its
    // web process has died, 5 once the page loaded again and before it listens.
    struct Run {
        platform::desktop::GtkShell* shell;
        int loads = 0;
        Json first, second;
    } run{&shell};
    shell.listen("e2e:loaded", [&](const Json&) {
        if (++run.loads == 1) {
            for (int n = 1; n <= 3; ++n) (void)shell.emit("e2e:n", Json(n));
        } else {
            (void)shell.emit("e2e:n", Json(5));
        }
    });
    shell.listen("e2e:got", [&](const Json& got) {
        if (run.loads == 1) {
            run.first = got;
            if (got.size() < 4) return;
            g_signal_connect(
                shell.view_of("panel"), "web-process-terminated",
                G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                    (void)static_cast<Run*>(data)->shell->emit("e2e:n", Json(4));
                }),
                &run);
            webkit_web_view_terminate_web_process(shell.view_of("panel"));
        } else {
            run.second = got;
            if (got.size() >= 2) test::exit_after(shell, 1, 0);
        }
    });
    test::exit_after(shell, 60);

    const int code = a.run("shell_e2e", "panel", [&] { (void)shell.emit("e2e:n", Json(0)); });
    EXPECT_EQ(code, 0) << "first load: " << run.first.dump() << ", loaded again: " << run.second.dump();
    EXPECT_EQ(run.first, Json({0, 1, 2, 3}));
    EXPECT_EQ(run.second, Json({4, 5}));
}

}  // namespace
}  // namespace qv
