/*
 * Runs the sync loop against a seeded fake Odoo on simulated time and counts the requests it makes
 * once a warm-up has passed. The loop's own waits drive everything: HourClock advances the shared
 * manual clock on each one, starts the measurement when the warm-up is over and asks the loop to
 * stop at the end. sync_loop runs on the calling thread with callbacks that count passes and
 * follow-up rounds. When it returns, the requests left in the fake's log are totalled by call
 * name, and the cache and captured log supply the rest of the result.
 */
#include "tests/support/idle_hour.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <stop_token>

#include "core/app/cache/db.h"
#include "core/app/follow/refresh.h"
#include "core/app/sync/pass.h"
#include "core/odoo/bootstrap.h"
#include "platform/doubles.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/log_capture.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv::test {

namespace {

using namespace std::chrono;

// The loop's clock: time moves only when the loop waits. Crossing `measure_from` clears the
// fake's log (the loop is between passes then); reaching `end` stops the loop.
class HourClock final : public Clock {
  public:
    // The inner clock is held by reference and must outlive this one.
    HourClock(ManualClock& inner, system_clock::time_point measure_from, system_clock::time_point end)
        : inner_(inner), measure_from_(measure_from), end_(end) {}

    system_clock::time_point now() const override { return inner_.now(); }
    // Thresholds are looked at only after a wait, so measuring can begin later than measure_from
    // by part of that wait. A wait that crosses both limits still runs on_measure before the stop
    // is requested.
    void sleep_for(nanoseconds d) const override {
        inner_.sleep_for(d);
        const auto t = inner_.now();
        // The flag makes this fire once; without it every later wait would wipe the counts again.
        if (!measuring_ && t >= measure_from_) {
            measuring_ = true;
            if (on_measure) on_measure();
        }
        if (t >= end_) stop.request_stop();
    }

    std::function<void()> on_measure;
    // Mutable, like measuring_, because sleep_for is const in the Clock interface yet has to
    // change them.
    mutable std::stop_source stop;

  private:
    ManualClock& inner_;
    system_clock::time_point measure_from_;
    system_clock::time_point end_;
    mutable bool measuring_ = false;
};

struct World {
    fake::Id acme = 0, ana = 0, bea = 0, carla = 0;
};

// Returns the ids because the instance configuration later needs them for the signed-in user and
// the followed people.
World seed(fake::FakeOdoo& odoo) {
    World w;
    w.acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
    w.ana = odoo.add_user({.login = "ana",
                           .api_key = "k-ana",
                           .name = "Ana",
                           .groups = {"project.group_project_manager", "sales_team.group_sale_salesman",
                                      "purchase.group_purchase_manager"}});
    w.bea = odoo.add_user({.login = "bea", .api_key = "k-bea", .name = "Bea"});
    w.carla = odoo.add_user({.login = "carla", .api_key = "k-carla", .name = "Carla"});
    fake::install_project(odoo);
    fake::install_helpdesk(odoo);
    fake::install_calendar(odoo);
    fake::install_activities(odoo);
    fake::install_avatars(odoo);
    // CRM, sales and purchase of the business documents; the other apps are not installed.
    fake::install_business_documents(odoo);
    for (const char* model : {"account.move", "mrp.production", "maintenance.request"})
        odoo.remove_model(model);

    const auto project = odoo.create("project.project", {{"name", "Web"}});
    const auto team = odoo.create("helpdesk.team", {{"name", "Soporte"}});
    // The field reads as an id and name pair, so element 0 is the id. Events list partners as
    // attendees, not users.
    const auto partner = odoo.value("res.users", w.ana, "partner_id")[0].get<fake::Id>();
    std::vector<fake::Id> tasks;
    // i % 4 == 3 holds for 3, 7, 11, 15 and 19, so Bea gets five tasks and Ana fifteen.
    for (int i = 0; i < 20; ++i)
        tasks.push_back(odoo.create("project.task", {{"name", fmt::format("Tarea {}", i)},
                                                     {"user_ids", {i % 4 == 3 ? w.bea : w.ana}},
                                                     {"project_id", project}}));
    for (int i = 0; i < 5; ++i)
        odoo.create("helpdesk.ticket",
                    {{"name", fmt::format("Ticket {}", i)}, {"user_id", w.ana}, {"team_id", team}});
    // Days run from 15 to 19, the first being the day after the simulated start.
    for (int i = 0; i < 5; ++i)
        odoo.create("calendar.event", {{"name", fmt::format("Reunión {}", i)},
                                       {"start", fmt::format("2026-12-{} 09:00:00", 15 + i)},
                                       {"stop", fmt::format("2026-12-{} 10:00:00", 15 + i)},
                                       {"partner_ids", {partner}}});
    // Uses tasks 0 to 9, so the loop above must create at least ten. Carla gets activities 2, 5
    // and 8, Ana the other seven.
    for (int i = 0; i < 10; ++i)
        odoo.create("mail.activity", {{"res_model", "project.task"},
                                      {"res_id", tasks[static_cast<std::size_t>(i)]},
                                      {"summary", fmt::format("Llamar {}", i)},
                                      {"date_deadline", "2026-12-16"},
                                      {"user_id", i % 3 == 2 ? w.carla : w.ana},
                                      {"active", true}});
    for (int i = 0; i < 3; ++i)
        odoo.create("crm.lead", {{"name", fmt::format("Oportunidad {}", i)},
                                 {"type", "opportunity"},
                                 {"user_id", i == 2 ? w.bea : w.ana},
                                 {"company_id", w.acme}});
    odoo.create("purchase.order",
                {{"name", "P001"}, {"user_id", w.ana}, {"state", "to approve"}, {"company_id", w.acme}});
    for (int i = 0; i < 2; ++i)
        odoo.create("sale.order", {{"name", fmt::format("S{:03}", i)},
                                   {"user_id", w.ana},
                                   {"state", "draft"},
                                   {"company_id", w.acme}});
    return w;
}

// Object calls carry the model, so a read of res.users counts as "object.read res.users", apart
// from reads of other models.
std::string call_name(const fake::LoggedRequest& r) {
    if (r.service == "object") return fmt::format("object.{} {}", r.method, r.model);
    return fmt::format("{}.{}", r.service, r.method);
}

// Expects a query whose first row is a number, as COUNT(*) gives; no rows count as 0. The cache
// stays locked until the return.
std::size_t count_rows(Cache& cache, const char* sql) {
    auto locked = cache.lock();
    auto rows = sql_rows(locked.conn(), sql);
    return rows.empty() ? 0 : static_cast<std::size_t>(std::stoll(rows.front()));
}

}  // namespace

std::string IdleHourCounts::table() const {
    std::vector<std::pair<std::string, std::size_t>> rows(by_call.begin(), by_call.end());
    // The stable sort leaves calls with equal counts in the order by_call lists them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (const auto& [call, n] : rows) out += fmt::format("{:>6}  {}\n", n, call);
    out += fmt::format("{:>6}  in all ({} passes, {} follow-up rounds)\n", total, passes, follow_rounds);
    return out;
}

IdleHourCounts run_idle_hour(const IdleHourOptions& options) {
    // Created first so that it captures the lines of the setup and the warm-up too.
    LogCapture log;
    const auto start = sys_days{year{2026} / 12 / 14} + hours{10};
    ManualClock base(start);
    // With a warm-up of 30 minutes and 60 measured, counting would start at 10:30 and the stop
    // come at 11:30.
    HourClock clock(base, start + options.warm_up, start + options.warm_up + options.measured);
    // The fake reads the same base clock, so its time moves together with the loop's.
    fake::FakeOdoo odoo({.db = "odoo", .clock = &base});
    const World w = seed(odoo);

    TempDir dir;
    auto conn = db::open_cache(dir.path(), &base);
    if (!conn) throw std::runtime_error(conn.error().message);
    Cache cache(std::move(*conn));

    InstanceConfig instance;
    // Repeats the database name, company creation date and company name that the fake was seeded
    // with.
    instance.instance = huella("odoo", "2019-03-04 10:11:12", "ACME");
    instance.base_url = odoo.base_url();
    instance.db = "odoo";
    instance.login = "ana";
    instance.uid = w.ana;
    instance.monogram = "AN";
    instance.seguimiento = {.activo = true, .personas = {w.bea, w.carla}};
    ConfigState config;
    {
        StoredSettings s;
        s.instances = {instance};
        config.replace(std::move(s));
    }

    // Hands out Ana's key whatever is asked for, matching the login and uid above.
    const KeyFetcher key = [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); };
    std::atomic<std::size_t> passes = 0;
    std::atomic<std::size_t> follow_rounds = 0;
    bool measuring = false;
    // Must be set before the loop starts. Passes, follow-up rounds and requests are reset together
    // so that all three cover the same span.
    clock.on_measure = [&] {
        measuring = true;
        passes = 0;
        follow_rounds = 0;
        odoo.clear_requests();
    };

    Notified notified;
    platform::FakeEvents events;
    platform::FakeNotifier notifier;
    // The executor runs work inline, so whatever is handed to it has finished before the caller
    // goes on.
    SyncContext ctx(config, cache, notified, events, notifier, clock,
                    [](std::function<void()> work) { work(); });
    // Counted before the sync, so a pass that fails is counted as well.
    ctx.run_round = [&](const InstanceConfig& c, bool forced) {
        ++passes;
        return sync_instance(cache, round_config_for(config, c), forced, key, clock);
    };
    ctx.credential_probe = [](const InstanceConfig&) -> Status<> { return {}; };
    // Reports failure without contacting the fake, so actions add no requests to the counts.
    ctx.execute_action = [](const ActionRequest& r) {
        return ActionOutcome{r.op_id, r.uid, Outcome::failed, std::nullopt};
    };
    ctx.refresh_tray_line = [] {};
    ctx.notification_texts = [] {
        return NotificationTexts{
            false, "min", "Empieza ahora", "Tu día en Quorvalen", "Te toca decidir", [](std::int32_t n) {
                return std::to_string(n);
            }};
    };
    ctx.local_offset = [](system_clock::time_point) { return 0; };
    FollowContext follow{config, cache, clock, [&](const InstanceConfig& c, const FollowRoundHooks& hooks) {
                             ++follow_rounds;
                             return follow_sync_instance(cache, c, key, hooks, clock);
                         }};
    // Holds follow by reference, which is valid because the loop ends before this function
    // returns.
    ctx.follow_refresh = [&follow] { return follow_refresh(follow, false); };

    // Blocks until HourClock requests the stop, which depends on the loop waiting through this
    // clock.
    sync_loop(ctx, clock.stop.get_token());

    IdleHourCounts out;
    // If the loop ended before the warm-up was over, the result stays empty instead of reporting
    // warm-up traffic.
    if (!measuring) return out;
    for (const auto& r : odoo.requests()) {
        ++out.total;
        ++out.by_call[call_name(r)];
    }
    out.passes = passes;
    out.follow_rounds = follow_rounds;
    // Both row counts are the cache's state at the end, including what the warm-up stored, unlike
    // the request counts.
    out.cached_items = count_rows(cache, "SELECT COUNT(*) FROM items");
    out.followed_items = count_rows(cache, "SELECT COUNT(*) FROM seguimiento_items");
    // The captured log is not cleared at the start of measuring, so failures during the warm-up
    // are reported too.
    for (const std::string& line : log.lines())
        if (line.find("falló") != std::string::npos || line.find("fallos:") != std::string::npos)
            out.round_failures.push_back(line);
    return out;
}

}  // namespace qv::test
