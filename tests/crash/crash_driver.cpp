// The application's start-up and background work without a window, for tests that kill it: it
// opens the data folder as the application does (settings read, leftovers of interrupted saves
// removed, cache opened and migrated, actions left in flight marked), says "ready", then runs
// work rounds against the configured Odoo servers: a settings save mirrored into the cache, a
// sync pass (every connection's round, then its offline queue) and a forced follow-up refresh.
//
//   crash_driver --data DIR [--rounds N] [--die-after-us N [--die-in PHASE]] [--step]
//
// The API key comes from QV_CRASH_KEY (the same for every connection). Each step is announced on
// standard output as "phase <name> <microseconds since main>" before it starts, unbuffered, so
// that whoever kills the process knows where it was (each queued action sent is a "replay", the
// pass goes on as "sync"). --die-after-us sends SIGKILL to itself that long after main starts, or after it
// first enters the phase named by --die-in. With --step each round waits for a line on standard input ("quit"
// or its end stops). The events the pages would get are printed as "event <name> <payload>", a failed
// settings save as "error save <text>". A failure to start prints "fail <text>" and exits 2.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "core/app/actions/actions.h"
#include "core/app/cache/db.h"
#include "core/app/follow/refresh.h"
#include "core/app/settings/settings.h"
#include "core/app/sync/pass.h"
#include "core/common/log.h"
#include "platform/doubles.h"

namespace {

const auto started = std::chrono::steady_clock::now();

void say(std::string_view text) {
    const std::string line = fmt::format("{}\n", text);
    // One write per line: the reader sees whole lines up to the kill.
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

std::string die_in;  // the phase whose start sets off the kill; empty: main's
long die_after_us = 0;

void arm_kill() {
    std::thread([] {
        qv::system_clock().sleep_for(std::chrono::microseconds(die_after_us));
        ::kill(::getpid(), SIGKILL);
    }).detach();
}

// "phase <name> <microseconds since main started>".
void phase(std::string_view name) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    say(fmt::format("phase {} {}", name, us.count()));
    if (die_after_us > 0 && !die_in.empty() && name == die_in) {
        die_in.clear();
        arm_kill();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path data;
    int rounds = 0;
    bool step = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--step") {
            step = true;
            continue;
        }
        if (i + 1 == argc) break;
        if (flag == "--data")
            data = argv[i + 1];
        else if (flag == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (flag == "--die-after-us")
            die_after_us = std::atol(argv[i + 1]);
        else if (flag == "--die-in")
            die_in = argv[i + 1];
        ++i;
    }
    if (data.empty()) {
        say("fail sin --data");
        return 2;
    }
    if (die_after_us > 0 && die_in.empty()) arm_kill();
    const char* key_env = std::getenv("QV_CRASH_KEY");
    const std::string key = key_env ? key_env : "";
    const qv::KeyFetcher fetch = [&key](std::string_view) {
        return qv::Result<std::optional<std::string>>(key.empty() ? std::nullopt : std::optional(key));
    };
    const qv::Clock& clock = qv::system_clock();

    phase("settings");
    const auto path = qv::config_path(qv::Result<std::filesystem::path>(data));
    qv::ConfigState config([data] { return qv::Result<std::filesystem::path>(data); }, clock);
    config.replace(qv::load_settings_at_startup(path));
    if (path) (void)qv::remove_settings_leftovers(*path);

    phase("cache");
    auto conn = qv::db::open_cache(data);
    if (!conn) {
        say(fmt::format("fail {}", conn.error().text()));
        return 2;
    }
    qv::Cache cache(std::move(*conn));
    {
        auto locked = cache.lock();
        if (auto marked = qv::mark_interrupted_ops(locked.conn()); !marked) {
            say(fmt::format("fail {}", marked.error().text()));
            return 2;
        }
    }
    phase("ready");

    qv::ActionHost host;
    host.instance = [&config](std::string_view id) -> std::optional<qv::InstanceConfig> {
        auto settings = config.lock();
        if (const qv::InstanceConfig* found = settings->find_instance(id)) return *found;
        return std::nullopt;
    };
    host.has_instances = [&config] { return !config.copy().instances.empty(); };
    host.open_url = [](std::string_view) -> qv::Status<> { return {}; };
    host.emit_sync_hint = [] {};
    host.language = [] { return std::string("es"); };
    host.api_key = fetch;
    host.request_sync = [] {};
    host.follow_refresh = [] {};
    host.clock = &clock;

    qv::Notified notified;
    qv::platform::FakeEvents events;
    qv::platform::FakeNotifier notifier;
    qv::SyncContext ctx(config, cache, notified, events, notifier, clock,
                        [](std::function<void()> work) { work(); });
    ctx.run_round = [&](const qv::InstanceConfig& c, bool forced) {
        return qv::sync_instance(cache, qv::round_config_for(config, c), forced, fetch, clock);
    };
    ctx.credential_probe = [](const qv::InstanceConfig&) -> qv::Status<> { return {}; };
    ctx.execute_action = [&](const qv::ActionRequest& r) {
        phase("replay");
        auto outcome = qv::execute_action(r, host, cache);
        phase("sync");
        return outcome;
    };
    ctx.refresh_tray_line = [] {};
    ctx.notification_texts = [] {
        return qv::NotificationTexts{false, "min", "", "", "", [](std::int32_t) { return std::string(); }};
    };
    ctx.follow_refresh = [] { return std::vector<qv::RefreshReport>{}; };
    qv::FollowContext follow{
        .config = config,
        .cache = cache,
        .clock = clock,
        .run_round = [&](const qv::InstanceConfig& c, const qv::FollowRoundHooks& hooks) {
            return qv::follow_sync_instance(cache, c, fetch, hooks, clock);
        }};

    std::size_t events_said = 0;
    auto say_events = [&] {
        for (; events_said < events.emitted.size(); ++events_said)
            say(fmt::format("event {} {}", events.emitted[events_said].first,
                            events.emitted[events_said].second.dump()));
    };
    for (int round = 0; step || round < rounds; ++round) {
        if (step) {
            phase("waiting");
            std::string line;
            if (!std::getline(std::cin, line) || line == "quit") break;
        }
        phase("save");
        for (const qv::InstanceConfig& c : config.copy().instances) {
            const std::string label = fmt::format("{} · vuelta {}", c.instance, round);
            if (auto saved = qv::apply_instance_update(config, cache, c.instance, c.monogram,
                                                       static_cast<std::uint8_t>(round % 8), label);
                !saved)
                say(fmt::format("error save {}", saved.error().text()));
        }
        phase("sync");
        qv::sync_pass(ctx, true);
        say_events();
        phase("follow");
        (void)qv::follow_refresh(follow, true);
    }
    phase("done");
    return 0;
}
