// The dispatcher over a temporary cache, settings and key store, with the shell's state as
// doubles. Work sent to a pool waits in `jobs` (cache and settings) or `remote_jobs` (Odoo and
// the credential store) until the test runs it, so that a test sees what was answered before and
// after the dispatcher returned, and where the work went.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/actions/actions.h"
#include "core/app/capture/timer.h"
#include "core/app/commands/dispatcher.h"
#include "core/app/follow/refresh.h"
#include "platform/autostart.h"
#include "platform/bridge.h"
#include "platform/doubles.h"
#include "tests/core/app/instances/instances_fixture.h"
#include "tests/support/page_error.h"

namespace qv::test {

class FakeAutostart final : public platform::Autostart {
  public:
    Result<bool> enabled() const override {
        if (fail_with) return fail(*fail_with);
        return on;
    }
    Status<> set_enabled(bool value) override {
        if (fail_with) return fail(*fail_with);
        on = value;
        return {};
    }
    bool on = false;
    std::optional<std::string> fail_with;
};

class DispatchTest : public InstancesTest {
  protected:
    DispatchTest() {
        dctx.cache = [this] { return cache.get(); };
        dctx.config = &config;
        dctx.instances = [this] { return &ctx; };
        dctx.clock = &clock;
        dctx.events = &events;
        dctx.opener = &opener;
        dctx.autostart = &autostart;
        dctx.system_languages = [this] { return languages; };
        dctx.spawn = [this](std::function<void()> work) { jobs.push_back(std::move(work)); };
        dctx.spawn_remote = [this](std::function<void()> work) { remote_jobs.push_back(std::move(work)); };
        dctx.post_tray_refresh = [this] { ++tray_posts; };
        dctx.timer_payload = [] {
            return Json{{"uid", nullptr}, {"title", nullptr}, {"elapsed_secs", 0}, {"needs_review", false}};
        };
        dctx.tray_preset = [this] { return preset; };
        dctx.apply_tray_preset = [this](std::string_view p) {
            preset = std::string(p);
            return "texto " + preset;
        };
        dctx.tray_rendered_title = [this] { return "texto " + preset; };

        // The write path over the settings and the key store, its follow-ups counted.
        host.instance = [this](std::string_view id) -> std::optional<InstanceConfig> {
            auto settings = config.lock();
            if (const InstanceConfig* found = settings->find_instance(id)) return *found;
            return std::nullopt;
        };
        host.has_instances = [this] { return !config.copy().instances.empty(); };
        host.open_url = [this](std::string_view url) { return opener.open_url(url); };
        host.emit_sync_hint = [this] { (void)events.emit("sync:hint", Json()); };
        host.language = [] { return std::string("es"); };
        host.api_key = [this](std::string_view id) { return keys.fetch_api_key(runtime, id); };
        host.request_sync = [this] { ++action_syncs; };
        host.follow_refresh = [this] { ++follow_refreshes; };
        host.clock = &clock;
        dctx.action_host = [this] { return &host; };
        dctx.timer = &timer;
        dctx.refresh_tray_line = [this] { ++tray_refreshes; };
        dctx.follow = [this] { return &follow; };
    }

    struct Outcome {
        bool handled = false;
        std::vector<Json> replies;  // shared with the reply's sink: grows when a job answers
    };

    // One call; the replies collected so far (jobs not run).
    std::shared_ptr<Outcome> call(const std::string& command, Json args = Json::object()) {
        auto out = std::make_shared<Outcome>();
        platform::Reply reply(Json(1), command,
                              [out](const Json& envelope) { out->replies.push_back(envelope); });
        out->handled = commands::invoke_handler(dctx, command, args, reply);
        if (!out->handled) EXPECT_FALSE(reply.answered()) << command;
        return out;
    }

    // Runs the pools' work, including work that work adds.
    void drain() {
        while (!jobs.empty() || !remote_jobs.empty()) {
            auto& queue = jobs.empty() ? remote_jobs : jobs;
            auto job = std::move(queue.front());
            queue.erase(queue.begin());
            job();
        }
    }

    // Adds a configured connection `id` to the settings.
    void configure(const std::string& id) {
        config.lock()->instances.push_back(
            InstanceConfig{.instance = id, .base_url = "https://" + id + ".example", .monogram = "AC"});
    }

    // The one answer of a call once its work ran: {"ok": value} or {"error": {code, params, text}}.
    Json answer(const std::string& command, Json args = Json::object()) {
        auto out = call(command, std::move(args));
        drain();
        EXPECT_EQ(out->replies.size(), 1u) << command;
        if (out->replies.empty()) return nullptr;
        Json r = out->replies.front();
        r.erase("id");
        return r;
    }
    static Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
    // An error answer as the page receives it: the code and params it says, the text the log keeps.
    static Json error(std::string_view code, std::string text, Json params = Json::object()) {
        return Json{{"error", error_is(code, std::move(text), std::move(params))}};
    }
    // The page sent a call the command cannot read: `key` of `command`.
    static Json bad_request(std::string_view command, std::string_view key, std::string text) {
        return error("bad_request", std::move(text), Json{{"command", command}, {"key", key}});
    }

    commands::CommandContext dctx;
    std::vector<std::function<void()>> jobs;
    std::vector<std::function<void()>> remote_jobs;
    platform::FakeEvents events;
    FakeAutostart autostart;
    std::vector<std::string> languages;
    std::string preset = "counter";
    int tray_posts = 0;
    ActionHost host;
    RunningTimer timer;
    std::atomic<int> action_syncs{0};
    int follow_refreshes = 0;
    // A follow-up round that only counts; it answers an error, as a connection out of reach does.
    std::vector<std::string> follow_rounds;
    FollowContext follow{config, *cache, clock, [this](const InstanceConfig& c, const FollowRoundHooks&) {
                             follow_rounds.push_back(c.instance);
                             return Result<FollowReport>(fail("sin red"));
                         }};
};

}  // namespace qv::test
