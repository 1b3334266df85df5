// The fake Odoo as a program of its own, for runs of the test host and the browser tests: two
// servers (two accounts) on 127.0.0.1 with a small seeded day of work around today, hostile texts
// included (markup in titles, project names and chatter, as any Odoo user may type it). Built with
// the tests, never installed. Runs until SIGINT or SIGTERM.
//
// A run may have Odoo refuse one later call, answer one with a window of its own, or revoke an
// account's key (install_fault_control).
//
// Prints one line per account, then "fake_odoo: ready":
//   fake_odoo: account=<name> url=http://127.0.0.1:<port> db=<db> login=<login> key=<api key>
// The keys are made up at each start and live only in this process and on its standard output.
//
//   fake_odoo_server [--request-log FILE]
// With --request-log, each SIGUSR1 writes the requests received so far to FILE (replaced whole,
// never half-written): a JSON array of {account, service, method, model, args}, oldest first.
// QV_FAKE_ODOO_VERSION picks the series and edition served ("19.0", "18.0+e"; 17.0+e by default).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "tests/support/fake_odoo.h"

namespace {

using qv::Json;
using qv::fake::FakeOdoo;
using qv::fake::Id;

constexpr std::string_view XSS_IMG = "<img src=x onerror=\"window.__pwned=1\">";
constexpr std::string_view XSS_SCRIPT = "<script>window.__pwned=2</script>";

std::string made_up_key() {
    std::random_device device;
    return fmt::format("fake-{:08x}{:08x}", device(), device());
}

// "YYYY-MM-DD HH:MM:SS" (UTC) `days` from today at `hour`.
std::string at(int days, int hour) {
    using namespace std::chrono;
    const auto day = floor<std::chrono::days>(system_clock::now()) + std::chrono::days(days);
    return fmt::format("{:%F} {:02}:00:00", sys_days(day), hour);
}

// Today's stand-up, start and stop: at 21:00, or 45 minutes from now when that is later, so that
// a run in the evening never finds it about to start, under way or over (only a run in the last
// 45 minutes of the day finds it tomorrow).
std::pair<std::string, std::string> standup_times() {
    using namespace std::chrono;
    const auto now = floor<minutes>(system_clock::now());
    const auto nine_pm = floor<days>(now) + hours(21);
    const auto start = std::max<sys_time<minutes>>(nine_pm, now + minutes(45));
    // Written field by field: fmt's own time formats follow the local zone.
    const auto utc = [](sys_time<minutes> t) {
        const auto day = floor<days>(t);
        const year_month_day ymd{day};
        const hh_mm_ss hm{t - day};
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:00", static_cast<int>(ymd.year()),
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                           hm.hours().count(), hm.minutes().count());
    };
    return {utc(start), utc(start + minutes(60))};
}

// The system clock, held back while old records are seeded so that Odoo stamps them as written
// back then; at zero it is the system clock.
class SeedClock final : public qv::Clock {
  public:
    std::chrono::system_clock::time_point now() const override {
        return qv::system_clock().now() - std::chrono::days(days_back_.load());
    }
    void sleep_for(std::chrono::nanoseconds d) const override { qv::system_clock().sleep_for(d); }
    void set_days_back(int days) { days_back_.store(days); }

  private:
    std::atomic<int> days_back_{0};
};

SeedClock seed_clock;

struct Account {
    std::string name;
    std::string db;
    std::string login;
    std::string key = made_up_key();
    std::unique_ptr<FakeOdoo> odoo;
    Id uid = 0;
    Id partner = 0;
};

std::string served_version() {
    const char* v = std::getenv("QV_FAKE_ODOO_VERSION");
    return v && *v ? v : "17.0+e";
}

void seed_user(Account& a, const std::string& company, const std::string& user_name) {
    a.odoo = std::make_unique<FakeOdoo>(
        qv::fake::Options{.server_version = served_version(), .db = a.db, .clock = &seed_clock});
    a.odoo->add_company(company, "2019-03-04 10:11:12");
    a.uid = a.odoo->add_user({.login = a.login, .api_key = a.key, .name = user_name, .tz = "UTC"});
    qv::fake::install_project(*a.odoo);
    qv::fake::install_helpdesk(*a.odoo);
    qv::fake::install_calendar(*a.odoo);
    qv::fake::install_activities(*a.odoo);
    if (a.odoo->enterprise()) qv::fake::install_timesheet_timer(*a.odoo);  // an Enterprise module
    a.partner = a.odoo->value("res.users", a.uid, "partner_id")[0].get<Id>();
}

// Alpha: overdue, today and later work, with the hostile texts.
void seed_alpha(Account& a) {
    seed_user(a, "Alpha One", "Ana");
    FakeOdoo& odoo = *a.odoo;
    // Ana manages projects, so she may follow a colleague's work.
    odoo.set_groups(a.uid, {"project.group_project_manager"});
    // A colleague to assign work to.
    odoo.add_user({.login = "jose", .api_key = made_up_key(), .name = "José Núñez", .tz = "UTC"});
    const Id project = odoo.create("project.project", {{"name", fmt::format("Project {}", XSS_SCRIPT)}});
    const Id team = odoo.create("helpdesk.team", {{"name", "Support"}});
    const Id hostile = odoo.create("project.task", {{"name", fmt::format("Task {}", XSS_IMG)},
                                                    {"user_ids", {a.uid}},
                                                    {"project_id", project},
                                                    {"date_deadline", at(-3, 12)}});
    odoo.create("project.task",
                {{"name", "Write the report"}, {"user_ids", {a.uid}}, {"date_deadline", at(0, 12)}});
    const auto [standup_start, standup_stop] = standup_times();
    const Id standup = odoo.create("calendar.event", {{"name", "Stand-up"},
                                                      {"start", standup_start},
                                                      {"stop", standup_stop},
                                                      {"partner_ids", {a.partner}}});
    // Ana's invitation, which she reads but may not answer: Odoo refuses the answer as it refuses
    // any write its access rules forbid.
    odoo.create("calendar.attendee", {{"event_id", standup}, {"partner_id", a.partner}});
    odoo.set_access(a.uid, "calendar.attendee", qv::fake::Access::read_only());
    odoo.create("helpdesk.ticket", {{"name", "Printer"}, {"user_id", a.uid}, {"team_id", team}});
    // A time-off request waiting for Ana's decision, and a deal of hers.
    qv::fake::install_time_off(odoo);
    const Id employee = odoo.create("hr.employee", {{"name", "Ana Ruiz"}});
    const Id leave = odoo.create("hr.leave", {{"employee_id", employee},
                                              {"request_date_from", at(-1, 0).substr(0, 10)},
                                              {"request_date_to", at(0, 0).substr(0, 10)},
                                              {"number_of_days", 2}});
    odoo.create("mail.activity", {{"res_model", "hr.leave"},
                                  {"res_id", leave},
                                  {"date_deadline", at(-1, 0).substr(0, 10)},
                                  {"user_id", a.uid},
                                  {"active", true}});
    qv::fake::install_crm(odoo);
    odoo.add_field("crm.lead",
                   qv::fake::selection_field("type", {{"lead", "Lead"}, {"opportunity", "Opportunity"}}));
    odoo.add_model(
        {.name = "res.currency", .fields = {qv::fake::char_field("name"), qv::fake::char_field("symbol")}});
    odoo.add_field("crm.lead", qv::fake::many2one("company_currency", "res.currency"));
    odoo.add_field("crm.lead", qv::fake::activity_deadline("crm.lead", true));
    odoo.add_field("crm.lead", qv::fake::activity_ids("crm.lead"));
    const Id euro = odoo.create("res.currency", {{"name", "EUR"}, {"symbol", "€"}});
    const Id stage = odoo.create("crm.stage", {{"name", "Proposal"}});
    odoo.create("crm.lost.reason", {{"name", "Too expensive"}});
    const Id deal = odoo.create("crm.lead", {{"name", "Acme deal"},
                                             {"type", "opportunity"},
                                             {"user_id", a.uid},
                                             {"expected_revenue", 12345.67},
                                             {"company_currency", euro},
                                             {"probability", 40},
                                             {"stage_id", stage},
                                             {"date_deadline", at(0, 0).substr(0, 10)}});
    // Its due is the user's next activity on it, as Odoo computes it.
    odoo.create("mail.activity", {{"res_model", "crm.lead"},
                                  {"res_id", deal},
                                  {"summary", "Send the offer"},
                                  {"date_deadline", at(0, 0).substr(0, 10)},
                                  {"user_id", a.uid},
                                  {"active", true}});
    odoo.create("project.task",
                {{"name", "Plan the fair"}, {"user_ids", {a.uid}}, {"date_deadline", at(6, 12)}});
    // The chatter of the hostile task: markup in an author's name and, escaped as Odoo stores what
    // a user typed, in a body; and a mail from outside without author.
    const Id eve = odoo.create("res.partner", {{"name", fmt::format("Eve {}", XSS_IMG)}});
    odoo.create("mail.message", {{"model", "project.task"},
                                 {"res_id", hostile},
                                 {"message_type", "comment"},
                                 {"author_id", eve},
                                 {"body", "<p>Hello &lt;script&gt;window.__pwned=2&lt;/script&gt;</p>"},
                                 {"date", at(-1, 9)}});
    odoo.create("mail.message", {{"model", "project.task"},
                                 {"res_id", hostile},
                                 {"message_type", "email"},
                                 {"author_id", false},
                                 {"body", "<p>Out of office until Monday</p>"},
                                 {"date", at(-1, 10)}});
}

// Beta: one overdue task, so that a filter on the account shows something of its own.
void seed_beta(Account& a) {
    seed_user(a, "Beta SL", "Bea");
    a.odoo->create("project.task",
                   {{"name", "Sign the lease"}, {"user_ids", {a.uid}}, {"date_deadline", at(-1, 12)}});
    // Work due two months ago and untouched since: written back then, it sleeps in the dormant block.
    seed_clock.set_days_back(60);
    a.odoo->create(
        "project.task",
        {{"name", "Archive the old deeds"}, {"user_ids", {a.uid}}, {"date_deadline", at(-60, 12)}});
    seed_clock.set_days_back(0);
}

// How a browser run has Odoo refuse one later call, as Odoo refuses a call its access rules forbid:
// execute_kw("fake.fault", "inject", [{"method", "model", "message"}]) makes the next call of that
// method on that model fail with an AccessError carrying the message. Only this program has it.
void install_fault_control(FakeOdoo& odoo) {
    odoo.add_model({.name = "fake.fault", .description = "Test fault"});
    odoo.on_method("fake.fault", "inject", [&odoo](qv::fake::MethodCall& call) -> qv::fake::Rpc<Json> {
        const Json spec = call.args.empty() ? Json::object() : call.args[0];
        if (!spec.is_object() || !spec.value("method", Json()).is_string())
            return std::unexpected(
                qv::fake::RpcError::value_error("inject() needs {method, model, message}"));
        odoo.inject(
            {.service = "object", .method = spec["method"], .model = spec.value("model", "")},
            qv::fake::Fault::rpc(qv::fake::RpcError::access_error(spec.value("message", "Access refused"))));
        return Json(true);
    });
    // execute_kw("fake.fault", "open_window", [{"method", "model", "res_model"}]): the next call of
    // that method on that model answers a window of Odoo's own, as a method that needs a form does.
    odoo.on_method("fake.fault", "open_window", [&odoo](qv::fake::MethodCall& call) -> qv::fake::Rpc<Json> {
        const Json spec = call.args.empty() ? Json::object() : call.args[0];
        if (!spec.is_object() || !spec.value("method", Json()).is_string() ||
            !spec.value("res_model", Json()).is_string())
            return std::unexpected(
                qv::fake::RpcError::value_error("open_window() needs {method, model, res_model}"));
        const Json window = {{"type", "ir.actions.act_window"},
                             {"res_model", spec["res_model"]},
                             {"view_mode", "form"},
                             {"target", "new"}};
        odoo.inject({.service = "object", .method = spec["method"], .model = spec.value("model", "")},
                    qv::fake::Fault::raw(200, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", window}}.dump(),
                                         "application/json"));
        return Json(true);
    });
    // execute_kw("fake.fault", "hold", [{"method", "model"}]): the next call of that method on that
    // model waits unanswered, as on a slow Odoo, until execute_kw("fake.fault", "release", []).
    static std::mutex held_mutex;
    static std::vector<std::shared_ptr<qv::fake::Latch>> held;
    odoo.on_method("fake.fault", "hold", [&odoo](qv::fake::MethodCall& call) -> qv::fake::Rpc<Json> {
        const Json spec = call.args.empty() ? Json::object() : call.args[0];
        if (!spec.is_object() || !spec.value("method", Json()).is_string())
            return std::unexpected(qv::fake::RpcError::value_error("hold() needs {method, model}"));
        auto latch =
            odoo.hold({.service = "object", .method = spec["method"], .model = spec.value("model", "")});
        std::lock_guard lock(held_mutex);
        held.push_back(std::move(latch));
        return Json(true);
    });
    odoo.on_method("fake.fault", "release", [](qv::fake::MethodCall&) -> qv::fake::Rpc<Json> {
        std::lock_guard lock(held_mutex);
        for (const auto& latch : held) latch->release();
        held.clear();
        return Json(true);
    });
    // As the user revoking the key in Odoo's preferences: every later call with it is refused.
    odoo.on_method("fake.fault", "revoke_key", [](qv::fake::MethodCall& call) -> qv::fake::Rpc<Json> {
        call.store.users()[call.uid].api_key = made_up_key();
        return Json(true);
    });
}

void write_request_log(const std::string& path, const std::vector<const Account*>& accounts) {
    Json out = Json::array();
    for (const Account* a : accounts) {
        for (const auto& r : a->odoo->requests())
            out.push_back({{"account", a->name},
                           {"service", r.service},
                           {"method", r.method},
                           {"model", r.model},
                           {"args", r.args}});
    }
    const std::string part = path + ".part";
    {
        std::ofstream file(part, std::ios::trunc);
        file << out.dump();
    }
    std::error_code ignored;
    std::filesystem::rename(part, path, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    std::string request_log;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--request-log") request_log = argv[++i];
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Account alpha{.name = "Alpha", .db = "alpha", .login = "ana"};
    Account beta{.name = "Beta", .db = "beta", .login = "bea"};
    seed_alpha(alpha);
    seed_beta(beta);
    for (Account* a : {&alpha, &beta}) install_fault_control(*a->odoo);
    for (const Account* a : {&alpha, &beta}) {
        std::printf("fake_odoo: account=%s url=%s db=%s login=%s key=%s\n", a->name.c_str(),
                    a->odoo->base_url().c_str(), a->db.c_str(), a->login.c_str(), a->key.c_str());
    }
    std::printf("fake_odoo: ready\n");
    std::fflush(stdout);
    for (;;) {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        if (signal != SIGUSR1) return 0;
        if (!request_log.empty()) write_request_log(request_log, {&alpha, &beta});
    }
}
