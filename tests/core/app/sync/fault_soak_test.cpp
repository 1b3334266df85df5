// Many passes over two connections, one of them answering with every fault its server can
// send: nothing crashes or leaks, the sick connection backs off and recovers, the healthy one
// never notices.
#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "core/app/cache/db.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/transport.h"
#include "tests/core/app/sync/pass_fixture.h"
#include "tests/support/fake_odoo.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using fake::FakeOdoo;
using fake::Fault;
using fake::Match;
using fake::RpcError;

// The count includes the entries for the directory itself, its parent and the descriptor opendir
// uses. They are in each count alike, so only the difference between two calls means something.
int open_fds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// nested(2) gives [[]]: valid JSON whose only difficulty is its depth.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A JSON-RPC answer whose result is `result_text` as written.
std::string answer_with(const std::string& result_text) {
    // The text is spliced in without escaping, so the caller decides whether the result is a
    // well-formed value of the wrong type or something else.
    return R"({"jsonrpc":"2.0","id":1,"result":)" + result_text + "}";
}

// The filler needs no escaping in JSON, so the answer is exactly the given bytes plus the short
// envelope.
std::string big_text_answer(std::size_t bytes) {
    std::string out = R"({"jsonrpc":"2.0","id":1,"result":")";
    out.append(bytes, 'x');
    out += "\"}";
    return out;
}

// The report's failures, without the sources this server does not have.
Json failures(const Json& report) {
    // A report that is not an object, such as the null that outcome returns when it finds no
    // event, gives an empty list. Callers that need a real report have to check for that first.
    Json out = Json::array();
    if (!report.is_object()) return out;
    for (const auto& f : report["failures"])
        if (!f.get<std::string>().ends_with(": no disponible")) out.push_back(f);
    return out;
}

struct SoakFault {
    const char* name;
    // A function rather than a stored Fault, because the table is shared by both loops and both
    // cycles and each injection needs a fresh one.
    std::function<Fault()> make;
    // Makes the step use the 500 ms client timeout, so the 3 s answer counts as a time-out without
    // a long wait.
    bool times_out = false;
    // A line the log must hold after the fault was met (the clear error), or "".
    std::string log_has{};
    // Costly (tens of seconds under the sanitizers): met once, by one source's reads.
    bool once = false;
};

// Built once and then shared. Nineteen faults, two of them marked once; the pass count at the end
// of the test follows from these numbers.
const std::vector<SoakFault>& soak_faults() {
    static const std::vector<SoakFault> faults = {
        {"time-out", [] { return Fault::slow(3s); }, true},
        {"502", [] { return Fault::http(502); }},
        {"503", [] { return Fault::http(503); }},
        {"504", [] { return Fault::http(504); }},
        {"500 html", [] { return Fault::http(500); }},
        {"429 seconds", [] { return Fault::rate_limited("120"); }},
        {"429 date", [] { return Fault::rate_limited("Wed, 21 Oct 2026 07:28:00 GMT"); }},
        {"html with 200", [] { return Fault::malformed(); }},
        {"json cut short", [] { return Fault::malformed(R"({"jsonrpc":"2.0","id":1,"result":[{"id":)"); }},
        {"result of the wrong type", [] { return Fault::malformed(answer_with(R"({"id":"7"})")); }},
        {"rows of the wrong types",
         [] { return Fault::malformed(answer_with(R"([{"id":"x","write_date":5},7,null,[]])")); }},
        {"deep nesting", [] { return Fault::malformed(answer_with(nested(200'000))); }, false,
         "anida más de 256 niveles"},
        {"50 MB answer", [] { return Fault::malformed(big_text_answer(50u << 20)); }, false, "", true},
        {"answer past the bound",
         [] { return Fault::malformed(big_text_answer(kMaxAnswerBytes + (1u << 20))); }, false,
         fmt::format("[odoo] respuesta cortada: supera {} bytes", kMaxAnswerBytes), true},
        {"dropped", [] { return Fault::drop(); }},
        {"dropped mid-answer", [] { return Fault::cut(40); }},
        {"session expired", [] { return Fault::session_expired(); }},
        {"access error",
         [] { return Fault::rpc(RpcError::access_error("project.task", "Task", fake::Op::read)); }},
        {"server error", [] { return Fault::rpc(RpcError::user_error("Algo falló en el servidor")); }},
    };
    return faults;
}

class FaultSoak : public PassFixture {
  protected:
    static constexpr int kTasks = 3;

    FaultSoak() {
        // Taken before either server starts but after the base fixture is built, so what the base
        // holds open is in both this count and the last one.
        fds_before = open_fds();
        sick.emplace(fake::Options{.db = "odoo", .clock = &fc.clock()});
        healthy.emplace(fake::Options{.db = "odoo", .clock = &fc.clock()});
        // Both servers get the same user, key and tasks and differ in the company name, so any
        // difference between the two connections comes from the injected faults.
        seed(*sick, "ACME");
        seed(*healthy, "Globex");

        InstanceConfig a = instance_config("A", "AAA");
        a.base_url = sick->base_url();
        a.db = "odoo";
        a.login = "ana";
        InstanceConfig b = instance_config("B", "BBB");
        b.base_url = healthy->base_url();
        b.db = "odoo";
        b.login = "ana";
        StoredSettings s;
        s.instances = {a, b};
        config.replace(s);

        ctx.run_round = [this](const InstanceConfig& c, bool forced) -> Result<RoundSummary> {
            // A new client for each round, so short_timeout is read when the round starts and no
            // connection carries over from one step to the next.
            auto client = client_for(c);
            if (!client) return std::unexpected(client.error());
            return sync_instance_with_client(fc.cache(), round_config_for(config, c), forced, **client,
                                             fc.clock());
        };
        // Key, client and sign-in, as the app probes a connection in backoff.
        ctx.credential_probe = [this](const InstanceConfig& c) -> Status<> {
            // Recorded before anything can fail, so the test can count probes whether or not they
            // succeed.
            probes.push_back(c.instance);
            auto client = client_for(c);
            if (!client) return std::unexpected(client.error());
            auto boot = bootstrap_instance(**client);
            // An error here keeps the connection in backoff; success lets the pass go on to a
            // round.
            if (!boot) return fail(boot.error().text());
            return {};
        };
    }

    void seed(FakeOdoo& odoo, const std::string& company) {
        odoo.add_company(company, "2019-03-04 10:11:12");
        const auto ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        fake::install_project(odoo);
        const auto project = odoo.create("project.project", {{"name", "Web"}});
        for (int i = 0; i < kTasks; ++i)
            odoo.create("project.task",
                        {{"name", fmt::format("Tarea {}", i)}, {"user_ids", {ana}}, {"project_id", project}});
    }

    Result<std::unique_ptr<OdooClient>> client_for(const InstanceConfig& c) {
        ConnectionSettings settings = odoo_connection_settings(c.base_url, c.db, c.login, "k-ana");
        // Only a time-out step waits for the client to give up; the others keep the default so
        // that a loaded machine cannot turn a slow healthy answer into a fault.
        if (c.instance == "A" && short_timeout) settings.timeout = 500ms;
        return new_odoo_client(std::move(settings), fc.clock());
    }

    // The statement must take the instance as its only parameter. A value that cannot be read
    // comes out as -1, which no count can be, so it fails the comparison.
    std::int64_t scalar(const std::string& sql, const std::string& instance) {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare(sql);
        EXPECT_TRUE(stmt && stmt->bind_all(instance) && stmt->step());
        return stmt ? stmt->int64(0).value_or(-1) : -1;
    }
    std::int64_t items(const std::string& instance) {
        return scalar("SELECT COUNT(*) FROM items WHERE instance = ?1 AND source = 'task'", instance);
    }
    // A failed query, a missing row and a NULL column all give nullopt, so a check for no backoff
    // accepts both a source without a row and a row whose backoff was cleared.
    std::optional<std::string> text(const std::string& sql, const std::string& instance) {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare(sql);
        if (!stmt || !stmt->bind_all(instance)) return std::nullopt;
        auto row = stmt->step();
        if (!row || !*row) return std::nullopt;
        return stmt->opt_text(0).value_or(std::nullopt);
    }
    // Cut to whole seconds because the stored backoff_until has no fraction and the two are
    // compared as text.
    std::string in_seconds(int s) {
        auto t = std::chrono::floor<std::chrono::seconds>(fc.clock().now() + std::chrono::seconds(s));
        return fmt::format("{:%Y-%m-%d %H:%M:%S}", t);
    }

    // The events of the last pass for one connection: "sync:done" or "sync:failed" and its report.
    std::pair<std::string, Json> outcome(std::size_t from, const std::string& instance) const {
        // The emitted events pile up over the whole test, so the caller notes their number before
        // a pass and the search starts there.
        for (std::size_t i = from; i < events.emitted.size(); ++i) {
            const auto& [name, payload] = events.emitted[i];
            // The name is tested first because value() works on JSON objects only, and other
            // events may carry another kind of payload.
            if ((name == "sync:done" || name == "sync:failed") && payload.value("instance", "") == instance)
                return events.emitted[i];
        }
        return {"none", nullptr};
    }

    // The healthy connection's round went through untouched.
    void expect_healthy(std::size_t from, const std::string& step) {
        const auto [name, report] = outcome(from, "B");
        EXPECT_EQ(name, "sync:done") << step;
        EXPECT_EQ(failures(report), Json::array()) << step;
        EXPECT_EQ(items("B"), kTasks) << step;
        // Looks at all of the connection's rows in sync_state, so a backoff on a single source
        // would count as a disturbance too.
        EXPECT_FALSE(text(
            "SELECT backoff_until FROM sync_state WHERE instance = ?1 AND backoff_until IS NOT NULL", "B"))
            << step;
    }

    // The server answers again. `wait_out` lets every backoff run out first; without it a
    // connection in backoff comes back through its probe.
    void recover(const std::string& step, bool wait_out) {
        // Faults and the short timeout have to go before the pass, since the client it builds
        // reads both the server's state and the timeout anew.
        sick->clear_faults();
        short_timeout = false;
        // The longest source backoff is 600 s, so eleven minutes outlast it.
        if (wait_out) fc.clock().advance(11min);
        const std::size_t from = events.emitted.size();
        pass(false);
        const auto [name, report] = outcome(from, "A");
        EXPECT_EQ(name, "sync:done") << step;
        EXPECT_EQ(failures(report), Json::array()) << step;
        EXPECT_EQ(items("A"), kTasks) << step;
        EXPECT_FALSE(db_backoff("A")) << step;
        expect_healthy(from, step);
    }
    // Reads the row for the connection as a whole, which is separate from the backoff of a single
    // source such as task. Nothing stored gives nullopt.
    std::optional<std::string> db_backoff(const std::string& instance) {
        auto locked = fc.cache().lock();
        return db::backoff_error(locked.conn(), instance, SOURCE_INSTANCE).value_or(std::nullopt);
    }

    int fds_before = 0;
    bool short_timeout = false;
    // Optional so that the test can destroy both servers before it counts descriptors again.
    std::optional<FakeOdoo> sick;
    std::optional<FakeOdoo> healthy;
    // Lives as long as the fixture, so the checks at the end of the test see lines from the
    // earlier passes.
    LogCapture log;
};

bool logged(const LogCapture& log, std::string_view text) {
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(FaultSoak, EveryFaultOnOneConnectionLeavesTheOtherUntouchedAndLeaksNothing) {
    // Fills the cache while both servers are well; the later checks that a failed read keeps the
    // cached tasks need these rows.
    pass(false);
    ASSERT_EQ(items("A"), kTasks);
    ASSERT_EQ(items("B"), kTasks);

    // An empty match applies to any call, while task_reads picks out the reads of one model and
    // leaves the rest of the round working.
    const Match whole{};
    const Match task_reads{.method = "search_read", .model = "project.task"};
    constexpr int kCycles = 2;
    int passes = 1;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // One source failing pass after pass: its own backoff grows, the round goes on.
        int in_a_row = 0;
        for (const SoakFault& f : soak_faults()) {
            // The costly faults run in the first cycle's task reads and nowhere else.
            if (f.once && cycle > 0) continue;
            const std::string step = fmt::format("cycle {} · task reads · {}", cycle, f.name);
            short_timeout = f.times_out;
            sick->inject(task_reads, f.make(), fake::Times::always);
            const std::size_t from = events.emitted.size();
            pass(false);
            ++passes;
            sick->clear_faults();
            ++in_a_row;
            const auto [name, report] = outcome(from, "A");
            EXPECT_EQ(name, "sync:done") << step;
            ASSERT_TRUE(report.is_object()) << step;
            // One failure and no more: the other sources of the same round must have been read.
            // The assertion also guards the index on the next check.
            ASSERT_EQ(failures(report).size(), 1u) << step << " " << report.dump();
            EXPECT_TRUE(failures(report)[0].get<std::string>().starts_with("task: ")) << step;
            EXPECT_EQ(
                scalar("SELECT failure_count FROM sync_state WHERE instance = ?1 AND source = 'task'", "A"),
                in_a_row)
                << step;
            // The wait doubles from 90 s and is capped: 90, 180, 360, then 90 << 3 = 720 cut to
            // 600, which stays from the fourth failure on.
            EXPECT_EQ(
                text("SELECT backoff_until FROM sync_state WHERE instance = ?1 AND source = 'task'", "A"),
                in_seconds(std::min(600, 90 << std::min(3, in_a_row - 1))))
                << step;
            // What the cache held of the failed source stays.
            EXPECT_EQ(items("A"), kTasks) << step;
            expect_healthy(from, step);
            if (!f.log_has.empty()) EXPECT_TRUE(logged(log, f.log_has)) << step;
            // Moves the expected end of the backoff, so that once its length is fixed at 600 s an
            // end left over from the previous step would not match.
            fc.clock().advance(30s);
        }
        // Waits out the backoffs, because the task source has to be readable again before the
        // second loop makes the whole connection fail.
        recover(fmt::format("cycle {} · after the task reads", cycle), true);
        ++passes;
        EXPECT_EQ(text("SELECT backoff_until FROM sync_state WHERE instance = ?1 AND source = 'task'", "A"),
                  std::nullopt);

        // The whole connection failing: it backs off, is only probed while the backoff lasts,
        // and comes back once the server answers again.
        for (const SoakFault& f : soak_faults()) {
            if (f.once) continue;
            const std::string step = fmt::format("cycle {} · every call · {}", cycle, f.name);
            short_timeout = f.times_out;
            sick->inject(whole, f.make(), fake::Times::always);
            std::size_t from = events.emitted.size();
            pass(false);
            ++passes;
            EXPECT_EQ(outcome(from, "A").first, "sync:failed") << step;
            // Whatever the fault was, from a time-out to an access error, a round in which every
            // call fails is stored under the same code.
            EXPECT_EQ(db_backoff("A"), "upstream_error") << step;
            expect_healthy(from, step);
            if (!f.log_has.empty()) EXPECT_TRUE(logged(log, f.log_has)) << step;

            // Still failing, still in backoff: a probe and no round.
            const auto task_calls = sick->requests({.model = "project.task"}).size();
            // Noted before the second pass: one more probe and an unchanged number of task
            // requests show that the connection was tried but no round was run.
            const auto probes_before = probes.size();
            from = events.emitted.size();
            pass(false);
            ++passes;
            EXPECT_EQ(probes.size(), probes_before + 1) << step;
            EXPECT_EQ(sick->requests({.model = "project.task"}).size(), task_calls) << step;
            // Neither done nor failed is emitted for a connection that was only probed.
            EXPECT_EQ(outcome(from, "A").first, "none") << step;
            EXPECT_EQ(db_backoff("A"), "upstream_error") << step;
            expect_healthy(from, step);

            // The backoff is still running, so this one pass has to probe, find the server well
            // and complete a round.
            recover(step, false);
            fc.clock().advance(2min);
            ++passes;
        }
    }
    // The faults give 141 passes: the first one, then 19 + 1 + 17 * 3 = 71 in the first cycle and
    // 17 + 1 + 51 = 69 in the second. The bound catches a table or loop that silently shrinks.
    EXPECT_GE(passes, 140);
    // The two log lines of a connection in backoff: one for a probe that fails, one for the probe
    // that ends it.
    EXPECT_TRUE(logged(log, "AAA sigue sin contestar"));
    EXPECT_TRUE(logged(log, "AAA volvió a contestar; se acaba el backoff"));

    // Nothing left open once both servers are gone: every exchange closed its socket.
    sick.reset();
    healthy.reset();
    EXPECT_EQ(open_fds(), fds_before);
#if defined(__SANITIZE_ADDRESS__)
    // Gives a non-zero value when it finds leaks and lets the process go on, so a leak shows up as
    // a failed expectation of this test.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace qv::test
