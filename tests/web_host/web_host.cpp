// Loopback test host of the front end: serves the embedded assets through the same table and
// content security policy as the application, and answers the page's commands through the
// application's own dispatcher over a data folder (settings file, cache, keys from the credential
// store), so that the page and every command can be tried from any browser or script against a
// real or a fake Odoo. Built with the tests, never installed.
//
//   web_host [--data DIR] [--memory-keys] [--port N] [--script answers.json]
//
// --memory-keys keeps the API keys in memory only (tests); otherwise they come from the desktop's
// secret store, as the application reads them. Without --data the host runs on a fresh temporary
// folder, removed at exit, with the keys in memory. Prints
// "web_host: http://127.0.0.1:<port>/<token>/index.html" on start. Everything lives under the
// random token; requests without it get 404. Under the token:
//   GET  <asset path>        the embedded files (index.html with the host's bridge script added)
//   POST invoke              {"id", "cmd", "args"} → {"id", "ok"} or {"id", "error"}
//   POST event               a page event {"event", "payload"}, sent on to every page
//   GET  events?after=N      {"next", "events": [{"event", "payload"}]}: what the native side sent
//   POST script              overrides: {"<cmd>": {"ok": value} | {"error": {code, params, text}} |
//                            {"hold": true} | null}
//   POST release             {"cmd"}: the held calls of cmd go on (to the override or the dispatcher)
//   POST browser             {"fails": "why" | null}: the desktop's browser fails to start, or starts
//   GET  calls               the calls received so far, oldest first (API keys left out)
// A command without an override goes to the dispatcher. An override with "hold" keeps the calls
// until release; with neither "ok" nor "error" they then reach the dispatcher. null drops one.
#include <httplib.h>
#include <signal.h>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/commands.h"
#include "client/lib/sync_loops.h"
#include "client/lib/updates.h"
#include "core/app/cache/db.h"
#include "core/app/settings/credentials.h"
#include "core/app/settings/folder_identity.h"
#include "core/app/settings/mudanza.h"
#include "core/app/settings/settings.h"
#include "core/common/json.h"
#include "core/common/runtime.h"
#include "platform/bridge.h"
#include "platform/doubles.h"
#include "platform/events.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/libsecret_store.h"
#include "platform/memory_secret_store.h"
#include "platform/web_assets.h"

namespace {

using qv::Json;
namespace platform = qv::platform;

// The page's origin as the application's scheme serves it: the token stands for it here.
constexpr std::string_view PAGE_ORIGIN = "quorvalen://app/index.html";
constexpr std::size_t EVENT_LOG_LIMIT = 1000;

// The host's bridge: calls go to POST invoke; events the native side sends are fetched from
// GET events, after every answer and every half second, once the page says it listens (as the
// shell holds them until then). `START` is the log's position when the page was served, so a page
// sees every event sent after it loaded.
constexpr std::string_view HOST_BRIDGE = R"js((() => {
  const base = location.pathname.replace(/[^/]*$/, '');
  const deliver = (m) => window.__qv && window.__qv.receive(m);
  const post = (path, text) => fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text });
  let after = START, polling = false, again = false, listening = false;
  const poll = async () => {
    if (!listening) return;
    if (polling) { again = true; return; }
    polling = true;
    try {
      const answer = await (await fetch(base + 'events?after=' + after)).json();
      after = answer.next;
      for (const e of answer.events) deliver({ event: e.event, payload: e.payload });
    } catch (e) {
      // The host went away; the next round tries again.
    } finally {
      polling = false;
      if (again) { again = false; void poll(); }
    }
  };
  setInterval(poll, 500);
  window.webkit = { messageHandlers: {
    qv: { postMessage(text) {
      const msg = JSON.parse(text);
      if ('event' in msg) { post('event', text).then(poll, poll); return; }
      post('invoke', text).then((r) => r.json()).then((m) => { deliver(m); void poll(); },
        (e) => deliver({ id: msg.id, error: String(e) }));
    } },
    qvListening: { postMessage() { listening = true; void poll(); } },
  } };
})();
)js";

std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) token += std::to_string(device()).substr(0, 6);
    return token;
}

// The host's main thread: runs what is posted, in order, until exit. Any thread may post.
class MainLoop final : public platform::AppShell {
  public:
    qv::Status<> post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (!stopped_) {
                queue_.push_back(std::move(fn));
                cv_.notify_one();
                return {};
            }
        }
        return qv::fail("el anfitrión se está cerrando");
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        code_ = code;
        cv_.notify_one();
    }
    // The host has no windows: the reason goes to its log.
    void show_fatal_error(std::string_view title, std::string_view body) override {
        std::fprintf(stderr, "web_host: %.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(body.size()), body.data());
    }
    // Main thread only. Work still queued at exit is dropped (its calls answer an error).
    int run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
                if (stopped_) {
                    queue_.clear();
                    return code_;
                }
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
    int code_ = 0;
};

// The native side's events, kept in a numbered log the pages read. Any thread.
class PageEvents final : public platform::Events {
  public:
    qv::Status<> emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        log_.push_back(Json{{"event", std::string(event)}, {"payload", payload}});
        ++next_;
        if (log_.size() > EVENT_LOG_LIMIT) log_.pop_front();
        return {};
    }
    void listen(std::string event, platform::EventHandler handler) override {
        listeners.add(std::move(event), std::move(handler));
    }
    std::int64_t next() {
        std::lock_guard lock(mutex_);
        return next_;
    }
    Json since(std::int64_t after) {
        std::lock_guard lock(mutex_);
        Json events = Json::array();
        const auto first = next_ - static_cast<std::int64_t>(log_.size());
        for (std::int64_t n = std::max(after, first); n < next_; ++n)
            events.push_back(log_[static_cast<std::size_t>(n - first)]);
        return Json{{"next", next_}, {"events", std::move(events)}};
    }

    platform::EventListeners listeners;

  private:
    std::mutex mutex_;
    std::deque<Json> log_;
    std::int64_t next_ = 0;
};

// The desktop's environment, with the data folder given on the command line.
class HostEnvironment final : public platform::Environment {
  public:
    explicit HostEnvironment(std::filesystem::path dir) : dir_(std::move(dir)) {}
    qv::Result<std::filesystem::path> data_dir() const override { return dir_; }
    std::optional<std::string> variable(std::string_view name) const override { return xdg_.variable(name); }
    std::vector<std::string> preferred_languages() const override { return xdg_.preferred_languages(); }

  private:
    std::filesystem::path dir_;
    platform::desktop::XdgEnvironment xdg_;
};

// The call's record as GET calls shows it: the arguments without any API key.
Json recorded(const std::string& cmd, const Json& args) {
    Json shown = args;
    if (shown.is_object()) shown.erase("apiKey");
    return Json{{"cmd", cmd}, {"args", std::move(shown)}};
}

class Host {
  public:
    Host(MainLoop& loop, PageEvents& events, platform::FakeOpener& opener,
         platform::CommandHandler dispatcher, Json script)
        : loop_(loop),
          events_(events),
          opener_(opener),
          bridge_(events.listeners),
          dispatcher_(std::move(dispatcher)),
          script_(std::move(script)) {
        bridge_.set_handler([this](const std::string& cmd, const Json& args, platform::Reply& reply) {
            return handle(cmd, args, reply);
        });
        // As in the shell: a page's event goes on to every page, the sending one included.
        bridge_.set_event_forwarder(
            [this](std::string_view event, const Json& payload) { (void)events_.emit(event, payload); });
    }

    void routes(httplib::Server& server, const std::string& token) {
        const std::string root = "/" + token + "/";
        server.Post(root + "invoke", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(on_main(req.body).dump(), "application/json");
        });
        server.Post(root + "event", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(Json{{"event", Json::parse(req.body, nullptr, false)}});
            }
            (void)on_main(req.body);
            res.set_content("{}", "application/json");
        });
        server.Get(root + "events", [this](const httplib::Request& req, httplib::Response& res) {
            std::int64_t after = 0;
            if (req.has_param("after")) after = std::atoll(req.get_param_value("after").c_str());
            res.set_header("Cache-Control", "no-store");
            res.set_content(events_.since(after).dump(), "application/json");
        });
        server.Post(root + "script", [this](const httplib::Request& req, httplib::Response& res) {
            Json update = Json::parse(req.body, nullptr, false);
            if (!update.is_object()) {
                res.status = 400;
                return;
            }
            std::lock_guard lock(mutex_);
            for (auto& [cmd, answer] : update.items()) {
                if (answer.is_null())
                    script_.erase(cmd);
                else
                    script_[cmd] = answer;
            }
            res.set_content("{}", "application/json");
        });
        server.Post(root + "release", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
                res.status = 400;
                return;
            }
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            const auto posted = loop_.post([this, cmd = body["cmd"].get<std::string>(), done] {
                release(cmd);
                done->set_value();
            });
            if (posted) finished.wait();
            res.set_content("{}", "application/json");
        });
        // The desktop's browser stops starting ({"fails": "why"}) or starts again ({"fails": null}).
        server.Post(root + "browser", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object() ||
                !(body.value("fails", Json()).is_string() || body.value("fails", Json()).is_null())) {
                res.status = 400;
                return;
            }
            std::optional<std::string> fails;
            if (body["fails"].is_string()) fails = body["fails"].get<std::string>();
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            const auto posted = loop_.post([this, fails = std::move(fails), done] {
                opener_.fail_with = fails;
                done->set_value();
            });
            if (posted) finished.wait();
            res.set_content("{}", "application/json");
        });
        server.Get(root + "calls", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(calls_.dump(), "application/json");
        });
        server.Get(root + "host-bridge.js", [](const httplib::Request& req, httplib::Response& res) {
            std::string start = req.has_param("after") ? req.get_param_value("after") : "0";
            if (start.empty() || start.find_first_not_of("0123456789") != std::string::npos) start = "0";
            std::string script(HOST_BRIDGE);
            script.replace(script.find("START"), 5, start);
            res.set_header("Content-Security-Policy", std::string(platform::CONTENT_SECURITY_POLICY));
            res.set_header("Cache-Control", "no-store");
            res.set_content(std::move(script), "text/javascript; charset=utf-8");
        });
        server.Get(root + ".*", [this, root](const httplib::Request& req, httplib::Response& res) {
            const auto* asset =
                platform::find_asset(platform::embedded_assets(), req.path.substr(root.size()));
            if (!asset) {
                res.status = 404;
                return;
            }
            auto body = platform::decompress(*asset);
            if (!body) {
                res.status = 500;
                res.set_content(body.error().text(), "text/plain");
                return;
            }
            if (asset->path == "index.html") {
                // The host's bridge goes first, from the same origin, so the policy stays as strict.
                const auto at = body->find("<script");
                if (at != std::string::npos)
                    body->insert(at, "<script src=\"host-bridge.js?after=" + std::to_string(events_.next()) +
                                         "\"></script>\n");
            }
            res.set_header("Content-Security-Policy", std::string(platform::CONTENT_SECURITY_POLICY));
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
            res.set_content(std::move(*body), std::string(platform::mime_type(asset->path)));
        });
    }

    // Main thread: the held calls answer an error, so no request waits past the end.
    void drop_held() { held_.clear(); }

  private:
    struct Held {
        std::string cmd;
        Json args;
        platform::Reply reply;
    };

    // The page's one answer. Given {} once the bridge lets go of the sink without a reply (an
    // event, a message nobody can answer, work dropped at exit): no request waits for an answer
    // that cannot come, so no worker of the server is lost to one.
    struct Answer {
        std::promise<Json> promise;
        std::atomic<bool> given{false};
        void give(const Json& value) {
            if (!given.exchange(true)) promise.set_value(value);
        }
        ~Answer() { give(Json::object()); }
    };

    // The bridge belongs to the main thread: the message goes there, and this request's thread
    // waits for the one answer.
    Json on_main(std::string body) {
        auto answer = std::make_shared<Answer>();
        auto future = answer->promise.get_future();
        auto sink = [answer = std::move(answer)](const Json& envelope) { answer->give(envelope); };
        auto posted = loop_.post([this, body = std::move(body), sink = std::move(sink)]() mutable {
            bridge_.receive(PAGE_ORIGIN, body, std::move(sink));
        });
        if (!posted) return Json::object();
        return future.get();
    }

    // Main thread.
    bool handle(const std::string& cmd, const Json& args, platform::Reply& reply) {
        Json override_answer;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(recorded(cmd, args));
            if (auto it = script_.find(cmd); it != script_.end() && it->is_object()) override_answer = *it;
        }
        if (override_answer.is_object() && override_answer.value("hold", false)) {
            held_.push_back(Held{cmd, args, std::move(reply)});
            return true;
        }
        return answer(cmd, args, override_answer, reply);
    }

    // A forced error: {"code", "params", "text"} as the page receives it, or a bare text with no
    // code of its own.
    static qv::Error scripted_error(const Json& error) {
        if (!error.is_object()) return qv::Error{error.is_string() ? error.get<std::string>() : error.dump()};
        qv::Error out{error.value("text", "")};
        if (auto code = qv::error_code_from_name(error.value("code", ""))) out.code = *code;
        if (auto params = error.find("params"); params != error.end() && params->is_object())
            out.params = *params;
        return out;
    }

    bool answer(const std::string& cmd, const Json& args, const Json& override_answer,
                platform::Reply& reply) {
        if (auto error = override_answer.find("error");
            override_answer.is_object() && error != override_answer.end()) {
            reply.error(scripted_error(*error));
            return true;
        }
        if (override_answer.is_object() && override_answer.contains("ok")) {
            reply.ok(override_answer["ok"]);
            return true;
        }
        return dispatcher_(cmd, args, reply);
    }

    // Main thread. The override's hold ends; its answer, if any, still applies.
    void release(const std::string& cmd) {
        Json override_answer;
        {
            std::lock_guard lock(mutex_);
            if (auto it = script_.find(cmd); it != script_.end() && it->is_object()) {
                it->erase("hold");
                override_answer = *it;
            }
        }
        std::list<Held> going;
        for (auto it = held_.begin(); it != held_.end();) {
            const auto here = it++;
            if (here->cmd == cmd) going.splice(going.end(), held_, here);
        }
        for (auto& call : going) {
            if (!answer(call.cmd, call.args, override_answer, call.reply))
                call.reply.error(qv::Error{"comando desconocido: " + call.cmd, qv::ErrorCode::bad_request});
        }
    }

    MainLoop& loop_;
    PageEvents& events_;
    platform::FakeOpener& opener_;  // main thread
    platform::CommandBridge bridge_;
    platform::CommandHandler dispatcher_;
    std::list<Held> held_;  // main thread; Reply moves but does not assign
    std::mutex mutex_;      // script_ and calls_
    Json script_;
    Json calls_ = Json::array();
};

// A fresh temporary data folder, removed with everything in it at the end.
struct ScratchFolder {
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-web-host-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path path;
};

struct Flags {
    std::filesystem::path data;
    bool memory_keys = false;
    int port = 0;
    Json script = Json::object();
    // The update feed the updater's commands ask (the program's own updater, pointed there); none:
    // the host has no updater.
    std::optional<std::string> update_endpoint;
};

std::optional<Flags> parse_flags(int argc, char** argv) {
    Flags flags;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool has_value = i + 1 < argc;
        if (flag == "--memory-keys") {
            flags.memory_keys = true;
        } else if (flag == "--data" && has_value) {
            flags.data = argv[++i];
        } else if (flag == "--port" && has_value) {
            flags.port = std::atoi(argv[++i]);
        } else if (flag == "--update-endpoint" && has_value) {
            flags.update_endpoint = argv[++i];
        } else if (flag == "--script" && has_value) {
            std::ifstream in(argv[++i]);
            flags.script = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
            if (!flags.script.is_object()) {
                std::fprintf(stderr, "web_host: %s is not a JSON object\n", argv[i]);
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return flags;
}

}  // namespace

int main(int argc, char** argv) {
    auto flags = parse_flags(argc, argv);
    if (!flags) {
        std::fprintf(stderr,
                     "usage: web_host [--data DIR] [--memory-keys] [--port N] [--script answers.json] "
                     "[--update-endpoint URL]\n");
        return 2;
    }
    umask(077);
    std::optional<ScratchFolder> scratch;
    if (flags->data.empty()) {
        scratch.emplace();
        if (scratch->path.empty()) {
            std::fprintf(stderr, "web_host: no temporary folder\n");
            return 1;
        }
        flags->data = scratch->path;
        flags->memory_keys = true;
    }
    // SIGINT and SIGTERM end the host in order; every thread started below inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (flags->memory_keys)
        qv::credentials::instalar_llavero(std::make_shared<qv::MemorySecretStore>());
    else
        qv::credentials::instalar_llavero(std::make_shared<qv::LibsecretStore>());

    MainLoop loop;
    PageEvents events;
    platform::FakeWindows windows;
    platform::FakeTray tray;
    platform::FakeShortcuts shortcuts;
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    HostEnvironment env(flags->data);

    qv::client::SyncLoops loops;
    qv::client::App app(qv::client::Services{loop, windows, events, tray, shortcuts, notifier, opener, env},
                        qv::system_clock(), loops);
    if (auto made = qv::create_data_folder(flags->data); !made) {
        std::fprintf(stderr, "web_host: %s\n", made.error().text().c_str());
        return 1;
    }
    const auto settings_path = qv::config_path(env.data_dir());
    app.config.replace(qv::load_settings_at_startup(settings_path));
    // The keys read and stored from here on are this data folder's.
    qv::use_data_folder_keys(settings_path, qv::credentials::keychain());
    auto conn = qv::db::open_cache(flags->data);
    if (!conn) {
        std::fprintf(stderr, "web_host: no se pudo abrir el cache: %s\n", conn.error().text().c_str());
        return 1;
    }
    app.cache = std::make_unique<qv::Cache>(std::move(*conn));
    loops.start_sync_loop(app);

    qv::Runtime command_runtime{4, 1};
    // The program an install would replace: a file of the host's own, never the host itself.
    std::optional<qv::client::Updates> updates;
    if (flags->update_endpoint)
        updates.emplace(app, flags->data / "program",
                        [endpoint = *flags->update_endpoint](auto& config) { config.endpoint = endpoint; });
    qv::commands::CommandContext command_ctx =
        qv::client::command_context(app, loops, command_runtime, nullptr);
    if (updates) command_ctx.updates = [&updates] { return updates->context(); };
    Host host(loop, events, opener, qv::commands::command_handler(command_ctx), std::move(flags->script));

    httplib::Server server;
    const std::string token = random_token();
    host.routes(server, token);
    const int bound = flags->port > 0 ? (server.bind_to_port("127.0.0.1", flags->port) ? flags->port : -1)
                                      : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "web_host: could not listen on 127.0.0.1\n");
        return 1;
    }
    std::atomic<bool> listened{false};
    std::thread listener([&server, &listened] {
        server.listen_after_bind();
        listened = true;
    });
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        (void)loop.post([&] {
            host.drop_held();
            loop.exit(0);
        });
    });
    std::printf("web_host: http://127.0.0.1:%d/%s/index.html\n", bound, token.c_str());
    std::fflush(stdout);

    const int code = loop.run();
    // The server's stop does nothing until its listener runs: a SIGTERM right after start would
    // leave the join waiting for good. Once it runs, one stop ends it.
    while (!server.is_running() && !listened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    listener.join();
    stopper.join();
    // The commands' and the loops' work uses the application's state: it ends first.
    command_runtime.shutdown();
    loops.stop();
    return code;
}
