/*
 * Drives the client's commands as the page does, through invoke_handler with a Reply, over an App
 * built on in-memory services and a real cache in a temporary folder. The work runs on the pool
 * and the answer comes back through a promise, so a test can wait for it, or check that it is
 * still pending. Work meant for the main thread is queued in the fake shell and runs only when the
 * test calls shell.run_posted(): the test's own thread plays the main loop. Several tests hold
 * something up on purpose, the cache, the workers or an update server, and check what still
 * answers.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/commands.h"
#include "client/lib/sync_loops.h"
#include "client/lib/updates.h"
#include "core/app/cache/db.h"
#include "tests/client/fake_services.h"
#include "tests/support/cache_fixture.h"
#include "tests/support/temp_dir.h"

namespace qv::client {
namespace {

using namespace std::chrono_literals;

// The doubles come from a base class, so they exist before app, which is built from services(),
// and outlive it.
class ClientCommands : public ::testing::Test, protected FakeServices {
  protected:
    ClientCommands() {
        env.dir = root.path();
        env.languages = {"es_ES"};
        auto conn = db::open_cache(root.path());
        EXPECT_TRUE(conn);
        app.cache = std::make_unique<Cache>(std::move(*conn));
    }

    // The answer of one call, its work run on the pool and waited for.
    Json answer(const std::string& command, Json args = Json::object()) {
        // The reply writes into this local promise by reference; that holds because get() below
        // does not return before the reply has come. Nothing runs the shell's posted work
        // meanwhile, so a command whose answer depends on the main thread would wait here forever.
        std::promise<Json> got;
        auto future = got.get_future();
        platform::Reply reply(Json(1), command, [&got](const Json& envelope) { got.set_value(envelope); });
        EXPECT_TRUE(commands::invoke_handler(ctx, command, args, reply));
        Json envelope = future.get();
        // The id is the same 1 for every call; without it the tests compare only "ok" or "error".
        envelope.erase("id");
        return envelope;
    }

    test::TempDir root;
    // A fixed time, so that elapsed seconds can be compared exactly.
    ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
    SyncLoops loops;  // not started: the instance commands find no context yet
    // The order of these members matters: app takes clock and loops, and ctx takes app, loops and
    // runtime, so each is declared after what it refers to.
    App app{services(), clock, loops};
    Runtime runtime{2, 1};
    commands::CommandContext ctx = command_context(app, loops, runtime, nullptr);
};

TEST_F(ClientCommands, TheTimerIsNeverABareNull) {
    EXPECT_EQ(answer("timer_state").dump(),
              R"({"ok":{"uid":null,"title":null,"elapsed_secs":0,"needs_review":false}})");
    // The limit is eight hours, itself still allowed: 8 * 3600 = 28'800 asks for no review, one
    // second more does.
    const std::pair<std::uint64_t, bool> cases[] = {{28'800, false}, {28'801, true}};
    for (const auto& [elapsed, review] : cases) {
        {
            // Held for the write alone; the block closes before the command reads the same record.
            std::lock_guard lock(app.running_timer.mutex);
            app.running_timer.current =
                RunningTimer::Record{"i1:project.task:1", "Informe", 1'800'000'000 - elapsed};
        }
        const Json payload = answer("timer_state").at("ok");
        EXPECT_EQ(payload.at("uid"), "i1:project.task:1");
        EXPECT_EQ(payload.at("elapsed_secs"), elapsed);
        EXPECT_EQ(payload.at("needs_review"), review) << elapsed;
    }
    {
        std::lock_guard lock(app.running_timer.mutex);
        // The start lies 100 s after the clock's time, so the plain difference would be -100; the
        // answer stops at 0.
        app.running_timer.current = RunningTimer::Record{"i1:project.task:1", "Informe", 1'800'000'100};
    }
    EXPECT_EQ(answer("timer_state").at("ok").at("elapsed_secs"), 0);  // a start in the future
}

TEST_F(ClientCommands, TheTrayPresetIsStoredAndItsTextAnswered) {
    {
        // One state for all the presets below: with 3 overdue, "counter" shows "3", "glyph" no
        // text and "live" the words.
        std::lock_guard lock(app.tray_state.line_mutex);
        app.tray_state.line.configured = true;
        app.tray_state.line.overdue = 3;
    }
    EXPECT_EQ(answer("tray_preset"), (Json{{"ok", "counter"}}));
    EXPECT_EQ(answer("tray_rendered_title"), (Json{{"ok", "3"}}));
    EXPECT_EQ(answer("set_tray_preset", {{"preset", "glyph"}}), (Json{{"ok", ""}}));
    EXPECT_EQ(answer("tray_preset"), (Json{{"ok", "glyph"}}));
    EXPECT_EQ(answer("set_tray_preset", {{"preset", "live"}}), (Json{{"ok", "3 vencidos"}}));
    // Two posts for two set_tray_preset calls: the three reads in between queue nothing.
    EXPECT_EQ(shell.run_posted(), 2);  // each change redraws the tray on the main thread
}

// The river's order decides the tray menu's next entry: changing it reads the cache again, on a
// worker (the command answers on the main thread, which must not wait for a busy cache).
TEST_F(ClientCommands, TheRiversOrderRedrawsTheTrayMenuOffTheMainThread) {
    app.cache = std::make_unique<Cache>(test::open_cache_with_instance(root, clock));
    {
        auto locked = app.cache->lock();
        // Due two days ago and open, so the item has a place in the river and its title can appear
        // in the menu.
        ASSERT_TRUE(locked.conn().exec(
            "INSERT INTO items (uid, instance, source, kind, record_id, title, state, due, priority, meta) "
            "VALUES ('i1:project.task:1', 'i1', 'task', 'task', 1, 'Informe trimestral', 'open', "
            "date('now', '-2 day'), 1, '{}')"));
    }
    ASSERT_TRUE(tray.create({}));
    // Declared outside the block so that the cache is unlocked before get() is called. The menu
    // can only be redrawn after that, since the worker needs the same lock.
    std::future<Json> changed;
    {
        // The test holds the cache while another thread sends the command. A command that read the
        // cache before answering would stay blocked and let the 20 s run out.
        auto busy = app.cache->lock();
        changed = std::async(std::launch::async, [this] {
            return answer("set_orden_rio", {{"orden", "fecha"}});
        });
        EXPECT_EQ(changed.wait_for(20s), std::future_status::ready);
    }
    EXPECT_EQ(changed.get(), (Json{{"ok", nullptr}}));
    // The worker posts the redraw once it has read the cache.
    for (int i = 0; i < 2000 && shell.run_posted() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tray.created);
    // An assertion that ends the test, because the next line indexes menu[1].
    ASSERT_GT(tray.created->menu.size(), 1u);
    EXPECT_EQ(tray.created->menu[1].label, "Informe trimestral");
}

TEST_F(ClientCommands, CommandsReachTheCacheAndSayWhatIsNotThereYet) {
    // An empty cache is a valid answer, an empty list; only the command that needs the instance
    // context reports not_ready.
    EXPECT_EQ(answer("list_people"), (Json{{"ok", Json::array()}}));
    EXPECT_EQ(
        answer("list_instances"),
        (Json{{"error",
               {{"code", "not_ready"},
                {"params", {{"command", "list_instances"}}},
                {"text",
                 "el comando `list_instances` necesita `InstanceContext`, que aún no está registrado"}}}}));
    EXPECT_EQ(answer("arranque_activo"), (Json{{"ok", false}}));
}

// Every worker of the runtime busy, as with actions against a silent server: the commands that
// read only the cache or the settings still answer, and the others run once a worker is free.
TEST_F(ClientCommands, CacheWorkAnswersWhileEveryOdooWorkerIsBusy) {
    std::promise<void> free;
    std::shared_future<void> freed = free.get_future().share();
    std::vector<std::future<void>> busy;
    // Two tasks for the two workers that the fixture's runtime is given first; each stays in
    // wait() until the promise is set.
    for (int i = 0; i < 2; ++i) busy.push_back(runtime.spawn([freed] { freed.wait(); }));

    auto ask = [this](const std::string& command, Json args) {
        // Shared rather than local, as in answer(): this lambda returns before the reply comes,
        // and the reply's handler must keep the promise alive.
        auto got = std::make_shared<std::promise<Json>>();
        auto future = got->get_future();
        platform::Reply reply(Json(1), command, [got](const Json& envelope) { got->set_value(envelope); });
        EXPECT_TRUE(commands::invoke_handler(ctx, command, args, reply));
        return future;
    };
    auto river = ask("rio_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}});
    auto people = ask("list_people", Json::object());
    auto odoo = ask("run_action", {{"req", {"o1", "i1:project.task:1", "done"}}});
    EXPECT_EQ(river.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(people.wait_for(20s), std::future_status::ready);
    // Asked after the other two have answered, so it shows that they did not have to wait for a
    // free worker while this one did.
    EXPECT_NE(odoo.wait_for(0s), std::future_status::ready);
    free.set_value();
    for (auto& b : busy) b.get();
    EXPECT_TRUE(river.get().at("ok").contains("groups"));
    // The id is still there, since only answer() removes it.
    EXPECT_EQ(people.get(), (Json{{"id", 1}, {"ok", Json::array()}}));
    // Only that an answer comes once the workers are free is checked, not what it says.
    EXPECT_EQ(odoo.wait_for(20s), std::future_status::ready);
}

// An update server that takes each connection and never says a word: the TLS greeting never
// comes, and a transfer waits for it until its connection time limit.
class SilentServer {
  public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back; tests
    // running side by side do not collide.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
        // Started in the constructor's body, when mutex_ and changed_, declared after the thread,
        // already exist.
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(fd_, nullptr, nullptr);
                if (connection < 0) return;
                std::lock_guard lock(mutex_);
                // Kept open until the destructor: closing it would end the client's wait at once
                // with an error, and the server would no longer be silent.
                taken_.push_back(connection);
                changed_.notify_all();
            }
        });
    }
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);  // ends the accept
        // The join comes before taken_ is walked without the lock, as no other thread can add to
        // it any more.
        thread_.join();
        for (const int connection : taken_) ::close(connection);
        ::close(fd_);
    }
    // The thread holds this object's address, so it must not be copied.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    // Whether `n` connections came within `wait`.
    bool taken(std::size_t n, std::chrono::seconds wait) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first wait, so connections that came before the call
        // count too.
        return changed_.wait_for(lock, wait, [&] { return taken_.size() >= n; });
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> taken_;
};

// The updater's commands against a server that never answers: while they wait on it, the river
// and the importance marks, read from the cache, answer as usual.
TEST_F(ClientCommands, ASilentUpdateServerHoldsUpNothingElse) {
    // The instance stands both in the settings and, below, in the cache.
    app.config.lock()->instances.push_back(InstanceConfig{.instance = "i1",
                                                          .base_url = "https://acme.example",
                                                          .db = "acme",
                                                          .login = "ana",
                                                          .monogram = "ACM"});
    {
        auto locked = app.cache->lock();
        ASSERT_TRUE(
            locked->exec("INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES "
                         "('i1', 'Acme', 'ACM', 'https://acme.example', 'acme', 'ana');"
                         "INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES "
                         "('i1:project.task:7', 'i1', 'tasks', 'task', 7, 'Informe')"));
    }
    // Declared before updates, so it is destroyed after it and the silence lasts as long as the
    // updater does.
    SilentServer server;
    // fmt halves doubled braces: four become two, so the endpoint keeps {{target}} and the other
    // placeholders for the updater to fill in, and only the port is put in here.
    Updates updates(app, root.path() / "bin" / "quorvalen", [port = server.port()](update::UpdaterConfig& c) {
        c.endpoint =
            fmt::format("https://127.0.0.1:{}/u/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}", port);
    });
    ctx.updates = [&updates] { return updates.context(); };
    auto ask = [this](const std::string& command, Json args = Json::object()) {
        auto got = std::make_shared<std::promise<Json>>();
        auto future = got->get_future();
        platform::Reply reply(Json(1), command, [got](const Json& envelope) { got->set_value(envelope); });
        EXPECT_TRUE(commands::invoke_handler(ctx, command, args, reply));
        return future;
    };
    // A page asks at every start; the user presses Update.
    std::vector<std::future<Json>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(ask("check_update"));
    waiting.push_back(ask("install_update"));
    // The timings below mean something only once the updater is really waiting on the server.
    ASSERT_TRUE(server.taken(2, 20s)) << "the updater's commands never reached the server";

    auto river = ask("rio_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}});
    auto marks = ask("set_importance", {{"uid", "i1:project.task:7"}, {"importance", "important"}});
    // Well inside the 20 s a transfer waits for the server's greeting.
    EXPECT_EQ(river.wait_for(8s), std::future_status::ready) << "the river waited for the update server";
    EXPECT_EQ(marks.wait_for(2s), std::future_status::ready) << "the marks waited for the update server";
    // Still pending after the river and the marks were waited for, so those two answered during
    // the wait and not after it.
    for (auto& w : waiting) EXPECT_NE(w.wait_for(0s), std::future_status::ready);

    // The quit ends the transfers; every command answers, none of them an update.
    updates.quit();
    // All but the last, which is install_update: an interrupted check answers "ok" with no update,
    // an interrupted install an error.
    for (std::size_t i = 0; i + 1 < waiting.size(); ++i) {
        ASSERT_EQ(waiting[i].wait_for(20s), std::future_status::ready) << i;
        EXPECT_EQ(waiting[i].get().at("ok").at("hay"), false);
    }
    ASSERT_EQ(waiting.back().wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(waiting.back().get().contains("error"));
    // The wait guards get(), which would block without limit if the answer never came; a late
    // answer has already been reported above.
    if (river.wait_for(20s) == std::future_status::ready)
        EXPECT_TRUE(river.get().at("ok").contains("groups"));
    if (marks.wait_for(20s) == std::future_status::ready)
        EXPECT_EQ(marks.get(), (Json{{"id", 1}, {"ok", nullptr}}));
}

TEST_F(ClientCommands, LinksFromAnotherThreadOpenOnTheMainThread) {
    // The call needs its own thread: it waits for the opening to be done by the posted work, which
    // the loop below runs.
    auto result =
        std::async(std::launch::async, [this] { return app.link_opener.open_url("https://a.example/x"); });
    while (result.wait_for(10ms) != std::future_status::ready) shell.run_posted();
    EXPECT_TRUE(result.get());
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://a.example/x"});

    shell.refuse_posts = true;
    // Nothing runs posted work this time, so get() returns only because a refused post makes the
    // call fail instead of wait.
    auto refused =
        std::async(std::launch::async, [this] { return app.link_opener.open_url("https://a.example/y"); });
    EXPECT_FALSE(refused.get());
    EXPECT_FALSE(app.link_opener.open_url("file:///etc/passwd"));
    // The one entry is still the first link: neither failed call reached the opener.
    EXPECT_EQ(opener.opened.size(), 1u);
}

// The write path runs on the pool: its "open" must reach the desktop through the main thread.
TEST_F(ClientCommands, AnItemsLinkOpensOnTheMainThread) {
    {
        auto locked = app.cache->lock();
        ASSERT_TRUE(locked->exec(
            "INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES "
            "('i1', 'Acme', 'ACM', 'https://acme.example', 'acme', 'ana');"
            "INSERT INTO items (uid, instance, source, kind, record_id, title, url) VALUES "
            "('i1:project.task:7', 'i1', 'tasks', 'task', 7, 'Informe', 'https://acme.example/t/7')"));
    }
    std::promise<Json> got;
    auto future = got.get_future();
    // Not answer(), which would block in get() while the link waits for the main thread; the loop
    // below runs the posted work between short waits.
    platform::Reply reply(Json(1), "run_action", [&got](const Json& envelope) { got.set_value(envelope); });
    ASSERT_TRUE(commands::invoke_handler(
        ctx, "run_action", Json{{"req", {{"opId", "o1"}, {"uid", "i1:project.task:7"}, {"action", "open"}}}},
        reply));
    int posted = 0;
    while (future.wait_for(10ms) != std::future_status::ready) posted += shell.run_posted();
    EXPECT_EQ(future.get().at("ok").at("outcome"), "applied");
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://acme.example/t/7"});
    // At least one, not exactly one: the loop adds up everything posted, whatever it was for.
    EXPECT_GE(posted, 1);
}

}  // namespace
}  // namespace qv::client
