// The fake Odoo as a program of its own, for runs of the test host and the browser tests: two
// servers (two accounts) on 127.0.0.1 with a small seeded day of work around today, hostile texts
// included (markup in titles, project names and chatter, as any Odoo user may type it). Built with
// the tests, never installed. Runs until SIGINT or SIGTERM.
//
// Prints one line per account, then "fake_odoo: ready":
//   fake_odoo: account=<name> url=http://127.0.0.1:<port> db=<db> login=<login> key=<api key>
// The keys are made up at each start and live only in this process and on its standard output.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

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

struct Account {
    std::string name;
    std::string db;
    std::string login;
    std::string key = made_up_key();
    std::unique_ptr<FakeOdoo> odoo;
    Id uid = 0;
    Id partner = 0;
};

void seed_user(Account& a, const std::string& company, const std::string& user_name) {
    a.odoo = std::make_unique<FakeOdoo>(qv::fake::Options{.server_version = "17.0+e", .db = a.db});
    a.odoo->add_company(company, "2019-03-04 10:11:12");
    a.uid = a.odoo->add_user({.login = a.login, .api_key = a.key, .name = user_name, .tz = "UTC"});
    qv::fake::install_project(*a.odoo);
    qv::fake::install_helpdesk(*a.odoo);
    qv::fake::install_calendar(*a.odoo);
    qv::fake::install_activities(*a.odoo);
    a.partner = a.odoo->value("res.users", a.uid, "partner_id")[0].get<Id>();
}

// Alpha: overdue, today and later work, with the hostile texts.
void seed_alpha(Account& a) {
    seed_user(a, "Alpha One", "Ana");
    FakeOdoo& odoo = *a.odoo;
    const Id project = odoo.create("project.project", {{"name", fmt::format("Project {}", XSS_SCRIPT)}});
    const Id team = odoo.create("helpdesk.team", {{"name", "Support"}});
    const Id hostile = odoo.create("project.task", {{"name", fmt::format("Task {}", XSS_IMG)},
                                                    {"user_ids", {a.uid}},
                                                    {"project_id", project},
                                                    {"date_deadline", at(-3, 12)}});
    odoo.create("project.task",
                {{"name", "Write the report"}, {"user_ids", {a.uid}}, {"date_deadline", at(0, 12)}});
    odoo.create("calendar.event", {{"name", "Stand-up"},
                                   {"start", at(0, 21)},
                                   {"stop", at(0, 22)},
                                   {"partner_ids", {a.partner}}});
    odoo.create("helpdesk.ticket", {{"name", "Printer"}, {"user_id", a.uid}, {"team_id", team}});
    odoo.create("project.task",
                {{"name", "Plan the fair"}, {"user_ids", {a.uid}}, {"date_deadline", at(6, 12)}});
    // The chatter of the hostile task: an author and a body with markup, and a message without author.
    odoo.create("mail.message", {{"model", "project.task"},
                                 {"res_id", hostile},
                                 {"message_type", "comment"},
                                 {"author_id", odoo.create("res.partner", {{"name", fmt::format("Eve {}", XSS_IMG)}})},
                                 {"body", fmt::format("<p>Hello {}</p>", XSS_SCRIPT)},
                                 {"date", at(-1, 9)}});
}

// Beta: one overdue task, so that a filter on the account shows something of its own.
void seed_beta(Account& a) {
    seed_user(a, "Beta SL", "Bea");
    a.odoo->create("project.task",
                   {{"name", "Sign the lease"}, {"user_ids", {a.uid}}, {"date_deadline", at(-1, 12)}});
}

}  // namespace

int main() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Account alpha{.name = "Alpha", .db = "alpha", .login = "ana"};
    Account beta{.name = "Beta", .db = "beta", .login = "bea"};
    seed_alpha(alpha);
    seed_beta(beta);
    for (const Account* a : {&alpha, &beta}) {
        std::printf("fake_odoo: account=%s url=%s db=%s login=%s key=%s\n", a->name.c_str(),
                    a->odoo->base_url().c_str(), a->db.c_str(), a->login.c_str(), a->key.c_str());
    }
    std::printf("fake_odoo: ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
