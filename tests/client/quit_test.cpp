// The program's end (client::end_program) while Odoo does not answer: what the user did is kept
// for the next start or told there, never lost. Each test ends one run of the program through its
// own end, then starts the next over the same data folder, as a log-out and a log-in would.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/commands.h"
#include "client/lib/sync_loops.h"
#include "core/app/cache/db.h"
#include "core/app/settings/credentials.h"
#include "core/app/settings/folder_identity.h"
#include "core/app/settings/mudanza.h"
#include "core/app/sync/pass.h"
#include "core/app/sync/round.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/transport.h"
#include "platform/memory_secret_store.h"
#include "tests/client/fake_services.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/temp_dir.h"

namespace qv::client {
namespace {

using namespace std::chrono_literals;
using fake::Id;

// How a write Odoo holds at the end of the program ends, once the program is gone.
enum class Late { applied, lost };

class ProgramEnd : public ::testing::Test, protected FakeServices {
  protected:
    ProgramEnd() {
        credentials::instalar_llavero(std::make_shared<MemorySecretStore>());
        env.dir = root.path();
        env.languages = {"en_US"};
        EXPECT_TRUE(create_data_folder(root.path()));
        use_data_folder_keys(config_path(root.path()), credentials::keychain());
        odoo.add_company("Acme", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .tz = "UTC"});
        bea = odoo.add_user({.login = "bea", .api_key = "k-bea", .tz = "UTC"});
        fake::install_project(odoo);
        fake::install_business_documents(odoo);
        instance = huella("acme", "2019-03-04 10:11:12", "Acme");
        EXPECT_TRUE(credentials::save_api_key(instance, "k-ana"));
        InstanceConfig account;
        account.instance = instance;
        account.base_url = odoo.base_url();
        account.db = "acme";
        account.login = "ana";
        account.monogram = "AC";
        settings.instances.push_back(account);
    }
    ~ProgramEnd() override { resume_odoo_calls(); }

    // One run of the program over the data folder: its state, its commands and its end.
    struct Run {
        explicit Run(ProgramEnd& t) : app(t.services(), system_clock(), loops) {
            auto conn = db::open_cache(t.root.path());
            EXPECT_TRUE(conn) << conn.error().text();
            app.cache = std::make_unique<Cache>(std::move(*conn));
            app.config.replace(t.settings);
        }
        ~Run() { loops.stop(); }

        // Sends a command as a page does; its answer, when it comes, goes to the future.
        std::shared_future<Json> send(const std::string& command, Json args) {
            auto got = std::make_shared<std::promise<Json>>();
            std::shared_future<Json> future = got->get_future().share();
            platform::Reply reply(Json(1), command,
                                  [got](const platform::Envelope& e) { got->set_value(e.json()); });
            EXPECT_TRUE(commands::invoke_handler(ctx, command, args, reply));
            return future;
        }
        // The program's own end, as Quit and SIGTERM run it. `pages` runs once in the first turn of
        // its main loop, as a page's messages arrive there.
        void end(std::chrono::milliseconds bound, std::function<void(platform::CommandBridge&)> pages = {}) {
            platform::EventListeners listeners;
            platform::CommandBridge bridge(listeners);
            const MainLoopTurns turns{
                .once =
                    [&] {
                        if (pages) std::exchange(pages, {})(bridge);
                        return false;
                    },
                .waiting = [] { std::this_thread::sleep_for(5ms); },
                .wake = [] {},
            };
            end_program(
                app, ctx, bridge, loops, turns, [this] { runtime.shutdown(); }, bound);
            resume_odoo_calls();  // the next run in this process calls Odoo again
        }
        // The next start: the sync loop starts (what the last run left is told), and a pass the user
        // asks for replays the queue.
        void start_and_sync() {
            loops.start_sync_loop(app);
            std::promise<void> done;
            loops.coalescer()->request_pass([&done](const PassReport&) { done.set_value(); }, true);
            ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
        }

        SyncLoops loops;
        App app;
        Runtime runtime{2, 1};
        commands::CommandContext ctx = command_context(app, loops, runtime, nullptr);
    };

    // The first round of the account, as a first start leaves the cache.
    void first_sync() {
        auto conn = db::open_cache(root.path());
        ASSERT_TRUE(conn) << conn.error().text();
        Cache cache(std::move(*conn));
        auto round = sync_instance(
            cache, RoundConfig{instance, odoo.base_url(), "acme", "ana", "AC", std::nullopt, {}}, true,
            [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, system_clock());
        ASSERT_TRUE(round) << round.error().text();
    }
    std::string uid(const char* model, Id id) const {
        return instance + ":" + model + ":" + std::to_string(id);
    }
    static Json req(const std::string& op, const std::string& uid, const char* action,
                    Json params = Json::object()) {
        return Json{{"opId", op}, {"uid", uid}, {"action", action}, {"params", std::move(params)}};
    }
    // Odoo takes the next request that matches and does not answer it while the program runs;
    // `late` says what becomes of it afterwards.
    std::shared_ptr<fake::Latch> silent(fake::Match match, Late late) {
        if (late == Late::lost) odoo.inject(match, fake::Fault::drop());
        return odoo.hold(match);
    }
    std::size_t notes_on(Id task, const std::string& text) {
        std::size_t n = 0;
        for (Id m : odoo.search("mail.message", Json::array({Json::array({"model", "=", "project.task"}),
                                                             Json::array({"res_id", "=", task})})))
            if (odoo.value("mail.message", m, "body").dump().find(text) != std::string::npos) ++n;
        return n;
    }
    std::size_t writes_to(Id task) const {
        std::size_t n = 0;
        for (const auto& r : odoo.requests({.method = "write", .model = "project.task"}))
            n += r.args.at(0) == Json::array({task});
        return n;
    }
    std::vector<Json> told() const {
        std::vector<Json> out;
        for (const auto& [name, payload] : events.emitted)
            if (name == ACTION_FAILED) out.push_back(payload);
        return out;
    }

    test::TempDir root;
    fake::FakeOdoo odoo{{.server_version = "17.0+e", .db = "acme"}};
    Id ana = 0;
    Id bea = 0;
    std::string instance;
    StoredSettings settings;
};

constexpr auto BOUND = 1500ms;

// A note the user posted a moment before the log-out, its answer not come: kept to be looked for
// in the chatter at the next start, so that it is in Odoo once, whether Odoo took it or not.
TEST_F(ProgramEnd, ANoteUnderWayIsInOdooOnceAfterTheNextStart) {
    for (const Late late : {Late::applied, Late::lost}) {
        SCOPED_TRACE(late == Late::applied ? "Odoo took it" : "it never reached Odoo");
        const Id task = odoo.create("project.task", {{"name", "Informe"}, {"user_ids", {ana}}});
        ASSERT_NO_FATAL_FAILURE(first_sync());
        const std::string body = late == Late::applied ? "Enviado al cliente" : "Llamada hecha";
        auto odoo_holds = silent({.method = "message_post"}, late);
        {
            Run run(*this);
            auto answer = run.send("run_action",
                                   {{"req", req("n1", uid("project.task", task), "note", {{"body", body}})}});
            ASSERT_TRUE(odoo_holds->wait_held());
            run.end(BOUND);
        }
        odoo_holds->release();
        {
            Run next(*this);
            ASSERT_NO_FATAL_FAILURE(next.start_and_sync());
        }
        EXPECT_EQ(notes_on(task, body), 1u);
        EXPECT_TRUE(told().empty());
        odoo.clear_faults();
    }
}

// A reassign held in its undo window at the log-out goes when the program ends; Odoo does not
// answer within the bound: the row stays kept, and the next start assigns the task once.
TEST_F(ProgramEnd, AHeldReassignCutAtTheBoundIsAssignedOnceAtTheNextStart) {
    for (const Late late : {Late::applied, Late::lost}) {
        SCOPED_TRACE(late == Late::applied ? "Odoo took it" : "it never reached Odoo");
        const Id task = odoo.create("project.task", {{"name", "Presupuesto"}, {"user_ids", {ana}}});
        ASSERT_NO_FATAL_FAILURE(first_sync());
        odoo.clear_requests();
        auto odoo_holds = silent({.method = "write", .model = "project.task"}, late);
        {
            Run run(*this);
            ASSERT_EQ(
                run.send("hold_action",
                         {{"reqs", {req("a1", uid("project.task", task), "assign", {{"user_id", bea}})}}})
                    .get(),
                (Json{{"id", 1}, {"ok", nullptr}}));
            run.end(BOUND);
        }
        odoo_holds->release();
        {
            Run next(*this);
            ASSERT_NO_FATAL_FAILURE(next.start_and_sync());
        }
        EXPECT_EQ(odoo.value("project.task", task, "user_ids"), Json::array({bea}));
        // Taken late, it is found assigned and not written again.
        EXPECT_EQ(writes_to(task), late == Late::applied ? 1u : 2u);
        EXPECT_TRUE(told().empty());
        odoo.clear_faults();
    }
}

// Two writes Odoo does not answer take the connection's turns; a done sent from the page waits for
// its turn when the program ends: it is kept, never begun, and goes once at the next start.
TEST_F(ProgramEnd, AnActionWaitingForItsTurnIsKeptAndGoesOnceAtTheNextStart) {
    const Id a = odoo.create("project.task", {{"name", "A"}, {"user_ids", {ana}}, {"priority", "0"}});
    const Id b = odoo.create("project.task", {{"name", "B"}, {"user_ids", {ana}}, {"priority", "0"}});
    const Id c = odoo.create("project.task", {{"name", "C"}, {"user_ids", {ana}}});
    ASSERT_NO_FATAL_FAILURE(first_sync());
    auto odoo_holds = silent({.method = "message_post"}, Late::lost);
    auto second = silent({.method = "message_post"}, Late::lost);
    {
        Run run(*this);
        run.send("run_action", {{"req", req("n1", uid("project.task", a), "note", {{"body", "uno"}})}});
        ASSERT_TRUE(odoo_holds->wait_held());
        run.send("run_action", {{"req", req("n2", uid("project.task", b), "note", {{"body", "dos"}})}});
        ASSERT_TRUE(second->wait_held());
        auto done = run.send("run_action", {{"req", req("d1", uid("project.task", c), "done")}});
        EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout) << "it did not wait for its turn";
        run.end(BOUND);
    }
    odoo_holds->release();
    second->release();
    EXPECT_NE(odoo.value("project.task", c, "state"), Json("1_done"));
    {
        Run next(*this);
        ASSERT_NO_FATAL_FAILURE(next.start_and_sync());
    }
    EXPECT_EQ(odoo.value("project.task", c, "state"), Json("1_done"));
    EXPECT_EQ(writes_to(c), 1u);
    EXPECT_EQ(notes_on(a, "uno"), 1u);
    EXPECT_EQ(notes_on(b, "dos"), 1u);
}

// A page's message delivered as the end begins (a click as the log-out starts) is neither sent
// nor lost: a done the queue holds goes once at the next start, a won it cannot hold is told there
// as not sent, and an action whose op id already went out is not kept again.
TEST_F(ProgramEnd, AnActionThePageSendsAsTheEndBeginsIsKeptOrTold) {
    const Id a = odoo.create("project.task", {{"name", "A"}, {"user_ids", {ana}}});
    const Id c = odoo.create("project.task", {{"name", "C"}, {"user_ids", {ana}}});
    const Id lead = odoo.create("crm.lead", {{"name", "Contrato Acme"},
                                             {"user_id", ana},
                                             {"type", "opportunity"},
                                             {"probability", 40.0},
                                             {"date_deadline", "2026-12-20"}});
    ASSERT_NO_FATAL_FAILURE(first_sync());
    auto odoo_holds = silent({.method = "message_post"}, Late::applied);
    std::vector<Json> answers;
    const auto deliver = [&](platform::CommandBridge& bridge, int id, const char* cmd, Json args) {
        const Json message{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
        bridge.receive("quorvalen://app/panel.html", message.dump(),
                       [&answers](const platform::Envelope& e) { answers.push_back(e.json()); });
    };
    {
        Run run(*this);
        const Json note = req("n1", uid("project.task", a), "note", {{"body", "uno"}});
        run.send("run_action", {{"req", note}});
        ASSERT_TRUE(odoo_holds->wait_held());
        run.end(BOUND, [&](platform::CommandBridge& bridge) {
            deliver(bridge, 7, "run_action", {{"req", req("d1", uid("project.task", c), "done")}});
            deliver(bridge, 8, "hold_action", {{"reqs", {req("w1", uid("crm.lead", lead), "won")}}});
            deliver(bridge, 9, "run_action", {{"req", note}});  // sent again: it went out already
        });
    }
    odoo_holds->release();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["ok"]["outcome"], "queued") << answers[0].dump();
    {
        Run next(*this);
        ASSERT_NO_FATAL_FAILURE(next.start_and_sync());
    }
    EXPECT_EQ(odoo.value("project.task", c, "state"), Json("1_done"));
    EXPECT_EQ(writes_to(c), 1u);
    EXPECT_EQ(notes_on(a, "uno"), 1u);
    EXPECT_NE(odoo.value("crm.lead", lead, "probability"), Json(100.0));
    const std::vector<Json> heard = told();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["action"], "won");
    EXPECT_EQ(heard[0]["title"], "Contrato Acme");
    EXPECT_EQ(heard[0]["error"]["code"], "not_sent");
    EXPECT_EQ(heard[0]["unconfirmed"], false);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "An action was not sent to Odoo");
    EXPECT_NE(
        notifier.shown[0].second.find("Won · Contrato Acme: it was not sent to Odoo: you can do it again"),
        std::string::npos)
        << notifier.shown[0].second;
}

// What the queue never holds (a won, an action on a colleague's item) and Odoo did not confirm
// before the end is told at the next start: to the panel, with the record's title, and on the
// desktop; Odoo is left as it was.
TEST_F(ProgramEnd, AHeldActionTheQueueCannotHoldIsToldAtTheNextStart) {
    const Id lead = odoo.create("crm.lead", {{"name", "Contrato Acme"},
                                             {"user_id", ana},
                                             {"type", "opportunity"},
                                             {"probability", 40.0},
                                             {"date_deadline", "2026-12-20"}});
    const Id theirs = odoo.create("project.task", {{"name", "Maqueta de Bea"}, {"user_ids", {bea}}});
    ASSERT_NO_FATAL_FAILURE(first_sync());
    {
        // A colleague's task the follow-up keeps.
        auto conn = db::open_cache(root.path());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(fmt::format(
            "INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title, responsables) "
            "VALUES ('{}', '{}', 'follow:task', 'task', {}, 'Maqueta de Bea', '[{}]')",
            uid("project.task", theirs), instance, theirs, bea)));
    }
    auto won_holds = silent({.method = "action_set_won"}, Late::lost);
    auto write_holds = silent({.method = "write", .model = "project.task"}, Late::lost);
    {
        Run run(*this);
        ASSERT_TRUE(run.send("hold_action", {{"reqs",
                                              {req("w1", uid("crm.lead", lead), "won"),
                                               req("d1", uid("project.task", theirs), "done")}}})
                        .get()
                        .contains("ok"));
        run.end(BOUND);
    }
    won_holds->release();
    write_holds->release();
    {
        Run next(*this);
        ASSERT_NO_FATAL_FAILURE(next.start_and_sync());
    }
    EXPECT_NE(odoo.value("crm.lead", lead, "probability"), Json(100.0));
    const std::vector<Json> heard = told();
    ASSERT_EQ(heard.size(), 2u);
    std::map<std::string, Json> by_action;
    for (const Json& t : heard) by_action[t.value("action", "")] = t;
    ASSERT_TRUE(by_action.contains("won") && by_action.contains("done"));
    EXPECT_EQ(by_action["won"]["title"], "Contrato Acme");
    EXPECT_EQ(by_action["done"]["title"], "Maqueta de Bea");
    for (const Json& t : heard) {
        EXPECT_EQ(t["quit"], true);
        EXPECT_EQ(t["unconfirmed"], true) << t.dump();
    }
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "2 actions were not confirmed in Odoo");
    EXPECT_NE(notifier.shown[0].second.find("Won · Contrato Acme"), std::string::npos)
        << notifier.shown[0].second;
    EXPECT_NE(notifier.shown[0].second.find("Done · Maqueta de Bea"), std::string::npos)
        << notifier.shown[0].second;
    // Told once: a later start has nothing more to say.
    events.emitted.clear();
    notifier.shown.clear();
    {
        Run again(*this);
        ASSERT_NO_FATAL_FAILURE(again.start_and_sync());
    }
    EXPECT_TRUE(told().empty());
}

}  // namespace
}  // namespace qv::client
