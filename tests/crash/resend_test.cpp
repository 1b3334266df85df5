// Queued actions whose send a kill cut short, resolved by the next start of the driver against the
// fake Odoo: a note is in Odoo once per queued row whatever the kill, never mistaken for another
// message with the same text; the undo of a write sent again restores what the record held before
// the first send. The kill lands inside Odoo's handling of the request, before or after it took
// effect, so that each life dies at the same point every run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app/actions/decide.h"
#include "tests/crash/crash_fixture.h"

namespace qv::test {
namespace {

class Resend : public CrashFixture {
  protected:
    void SetUp() override {
        CrashFixture::SetUp();
        configure(dir.path() / "data", dir.path() / "driver.log");
        const Life first = run_driver(data, log, 1, 0);
        ASSERT_EQ(first.exit_code, 0) << first.text();
        partner = odoo.value("res.users", ana, "partner_id")[0].get<Id>();
        // Odoo's message_post and write as they are, but the call numbered `kill_at` (from 1)
        // kills the driver, after the change (`kill_after`) or before it.
        odoo.on_method("project.task", "message_post", [this](fake::MethodCall& call) -> fake::Rpc<Json> {
            const bool kill = ++posts == kill_at;
            if (kill && !kill_after) return die();
            auto id =
                call.store.post_message(call.model, call.ids().front(), call.kwargs, call.uid, call.now);
            if (!id) return std::unexpected(id.error());
            if (kill) return die();
            return Json(*id);
        });
        odoo.on_method("project.task", "write", [this](fake::MethodCall& call) -> fake::Rpc<Json> {
            const bool kill = ++writes == kill_at;
            if (kill && !kill_after) return die();
            if (auto w = call.store.write(call.model, call.ids(), call.args[1], call.uid, call.now); !w)
                return std::unexpected(w.error());
            if (kill) return die();
            return Json(true);
        });
    }

    fake::Rpc<Json> die() {
        // The driver is known before its first request can reach here.
        while (victim.load() == nullptr) std::this_thread::yield();
        victim.load()->kill();
        return Json(true);
    }

    Id new_task(const std::string& name) {
        return odoo.create("project.task", {{"name", name},
                                            {"user_ids", {ana}},
                                            {"project_id", project},
                                            {"date_deadline", "2026-12-10 12:00:00"}});
    }

    void queue(const std::string& op_id, Id task, const std::string& action, Json params) {
        auto conn = db::open_cache(data);
        ASSERT_TRUE(conn) << conn.error().text();
        ActionRequest r{op_id, "A:project.task:" + std::to_string(task), action, std::move(params)};
        ASSERT_TRUE(enqueue_pending_op(*conn, r, "A"));
    }

    // One life killed by the fake at the chosen call, then one that runs to its end.
    void killed_then_restarted(int at, bool after) {
        posts = 0;
        writes = 0;
        kill_at = at;
        kill_after = after;
        {
            DriverProcess driver(data, log, {"--rounds", "1"});
            victim = &driver;
            driver.wait();
            victim = nullptr;
            ASSERT_TRUE(driver.killed) << driver.text();
        }
        kill_at = 0;
        const Life next = run_driver(data, log, 1, 0);
        ASSERT_EQ(next.exit_code, 0) << next.text();
        EXPECT_TRUE(queued_now().empty());
    }

    std::vector<std::string> notes_on(Id task) {
        std::vector<std::string> out;
        for (Id m : odoo.search("mail.message",
                                Json::array({Json::array({"model", "=", "project.task"}),
                                             Json::array({"res_id", "=", task})}),
                                {.order = "id"}))
            out.push_back(odoo.value("mail.message", m, "body").get<std::string>());
        return out;
    }

    Id partner = 0;
    std::atomic<int> posts = 0;
    std::atomic<int> writes = 0;
    std::atomic<int> kill_at = 0;
    std::atomic<bool> kill_after = false;
    std::atomic<DriverProcess*> victim = nullptr;
};

TEST_F(Resend, AQueuedNoteIsInOdooOnceWhateverTheKillAndNeverTakenForAnother) {
    struct Case {
        const char* name;
        const char* written_in_odoo;  // the user's own message in the chatter first, if any
        std::vector<std::string> queued;
        int kill_at;  // the message_post that kills
        bool after;   // Odoo took it before the kill
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"the same text twice, the second killed before Odoo",
         nullptr,
         {"Llamé, sin respuesta", "Llamé, sin respuesta"},
         2,
         false,
         {"<p>Llamé, sin respuesta</p>", "<p>Llamé, sin respuesta</p>"}},
        {"the same text written in Odoo first, the queued one killed before Odoo",
         "<p>Revisado</p>",
         {"Revisado"},
         1,
         false,
         {"<p>Revisado</p>", "<p>Revisado</p>"}},
        {"two texts, the second killed before Odoo",
         nullptr,
         {"Uno", "Dos"},
         2,
         false,
         {"<p>Uno</p>", "<p>Dos</p>"}},
        {"the same text twice, the second killed once Odoo took it",
         nullptr,
         {"Llamé", "Llamé"},
         2,
         true,
         {"<p>Llamé</p>", "<p>Llamé</p>"}},
        {"the same text written in Odoo first, the queued one killed once Odoo took it",
         "<p>Revisado</p>",
         {"Revisado"},
         1,
         true,
         {"<p>Revisado</p>", "<p>Revisado</p>"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Id task = new_task(c.name);
        if (c.written_in_odoo)
            odoo.create("mail.message", {{"model", "project.task"},
                                         {"res_id", task},
                                         {"body", c.written_in_odoo},
                                         {"message_type", "comment"},
                                         {"author_id", partner},
                                         {"date", odoo.now_text()}});
        for (const std::string& text : c.queued)
            queue("n" + std::to_string(n++), task, "note", Json{{"body", text}});
        killed_then_restarted(c.kill_at, c.after);
        EXPECT_EQ(notes_on(task), c.notes);
    }
}

TEST_F(Resend, UndoAfterAWriteSentAgainRestoresTheValueBeforeTheFirstSend) {
    const Id task = new_task("Pospuesta");
    queue("s1", task, "snooze", Json{{"date", "2027-01-15"}});
    killed_then_restarted(1, true);
    EXPECT_NE(odoo.value("project.task", task, "date_deadline"), "2026-12-10 12:00:00");

    auto conn = db::open_cache(data);
    ASSERT_TRUE(conn) << conn.error().text();
    Cache cache(std::move(*conn));
    ActionHost host;
    host.instance = [this](std::string_view id) -> std::optional<InstanceConfig> {
        InstanceConfig c;
        c.instance = std::string(id);
        c.base_url = odoo.base_url();
        c.db = "odoo";
        c.login = "ana";
        c.monogram = c.instance;
        return c;
    };
    host.has_instances = [] { return true; };
    host.open_url = [](std::string_view) -> Status<> { return {}; };
    host.emit_sync_hint = [] {};
    host.language = [] { return std::string("es"); };
    host.api_key = [](std::string_view) -> Result<std::optional<std::string>> {
        return std::optional<std::string>(std::string(CRASH_KEY));
    };
    host.request_sync = [] {};
    host.follow_refresh = [] {};
    const ActionOutcome undone = undo_last(host, cache);
    EXPECT_EQ(undone.outcome, Outcome::applied) << undone.detail.value_or("");
    EXPECT_EQ(odoo.value("project.task", task, "date_deadline"), "2026-12-10 12:00:00");
}

}  // namespace
}  // namespace qv::test
