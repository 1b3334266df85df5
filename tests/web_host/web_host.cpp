// Loopback test host of the front end: serves the embedded assets through the same table and
// content security policy as the application, and answers the page's commands over HTTP, so that
// the page can be tried from any browser or script. Built with the tests, never installed.
//
//   web_host [--port N] [--script answers.json]
//
// Prints "web_host: http://127.0.0.1:<port>/<token>/index.html" on start. Everything lives under
// the random token; requests without it get 404. Under the token:
//   GET  <asset path>        the embedded files (index.html with the host's bridge script added)
//   POST invoke              {"id", "cmd", "args"} → {"id", "ok"} or {"id", "error"}
//   POST event               a page event {"event", "payload"} (recorded)
//   POST script              replaces scripted answers: {"<cmd>": {"ok": value} | {"error": text}}
//   GET  calls               the calls received so far, oldest first
// A command without a scripted answer answers the bridge's unknown-command error.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>

#include "core/common/json.h"
#include "platform/bridge.h"
#include "platform/events.h"
#include "platform/web_assets.h"

namespace {

using qv::Json;
namespace platform = qv::platform;

constexpr std::string_view HOST_BRIDGE = R"js((() => {
  const base = location.pathname.replace(/[^/]*$/, '');
  const deliver = (m) => window.__qv && window.__qv.receive(m);
  const post = (path, text) => fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text });
  window.webkit = { messageHandlers: { qv: { postMessage(text) {
    const msg = JSON.parse(text);
    if ('event' in msg) { post('event', text); setTimeout(() => deliver(msg), 0); return; }
    post('invoke', text).then((r) => r.json()).then(deliver, (e) => deliver({ id: msg.id, error: String(e) }));
  } } } };
})();
)js";

std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) token += std::to_string(device()).substr(0, 6);
    return token;
}

class Host {
  public:
    explicit Host(Json script) : script_(std::move(script)) {
        bridge_.set_handler([this](const std::string& cmd, const Json& args, platform::Reply& reply) {
            std::lock_guard lock(mutex_);
            calls_.push_back(Json{{"cmd", cmd}, {"args", args}});
            auto it = script_.find(cmd);
            if (it == script_.end() || !it->is_object()) return false;
            if (auto error = it->find("error"); error != it->end()) {
                reply.error(error->is_string() ? error->get<std::string>() : error->dump());
            } else {
                reply.ok(it->value("ok", Json()));
            }
            return true;
        });
    }

    void routes(httplib::Server& server, const std::string& token) {
        const std::string root = "/" + token + "/";
        server.Post(root + "invoke", [this](const httplib::Request& req, httplib::Response& res) {
            Json answer;
            // The page's own origin: the token stands for it here.
            bridge_.receive("quorvalen://app/index.html", req.body,
                            [&](const Json& envelope) { answer = envelope; });
            res.set_content(answer.is_null() ? "{}" : answer.dump(), "application/json");
        });
        server.Post(root + "event", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            calls_.push_back(Json{{"event", Json::parse(req.body, nullptr, false)}});
            res.set_content("{}", "application/json");
        });
        server.Post(root + "script", [this](const httplib::Request& req, httplib::Response& res) {
            Json update = Json::parse(req.body, nullptr, false);
            if (!update.is_object()) {
                res.status = 400;
                return;
            }
            std::lock_guard lock(mutex_);
            for (auto& [cmd, answer] : update.items()) script_[cmd] = answer;
            res.set_content("{}", "application/json");
        });
        server.Get(root + "calls", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(calls_.dump(), "application/json");
        });
        server.Get(root + "host-bridge.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", std::string(platform::CONTENT_SECURITY_POLICY));
            res.set_content(std::string(HOST_BRIDGE), "text/javascript; charset=utf-8");
        });
        server.Get(root + ".*", [root](const httplib::Request& req, httplib::Response& res) {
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
                if (at != std::string::npos) body->insert(at, "<script src=\"host-bridge.js\"></script>\n");
            }
            res.set_header("Content-Security-Policy", std::string(platform::CONTENT_SECURITY_POLICY));
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
            res.set_content(std::move(*body), std::string(platform::mime_type(asset->path)));
        });
    }

  private:
    platform::EventListeners listeners_;
    platform::CommandBridge bridge_{listeners_};
    std::mutex mutex_;
    Json script_;
    Json calls_ = Json::array();
};

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    Json script = Json::object();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--port") {
            port = std::atoi(argv[i + 1]);
        } else if (flag == "--script") {
            std::ifstream in(argv[i + 1]);
            script = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
            if (!script.is_object()) {
                std::fprintf(stderr, "web_host: %s is not a JSON object\n", argv[i + 1]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: web_host [--port N] [--script answers.json]\n");
            return 2;
        }
    }
    Host host(std::move(script));
    httplib::Server server;
    const std::string token = random_token();
    host.routes(server, token);
    const int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                               : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "web_host: could not listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("web_host: http://127.0.0.1:%d/%s/index.html\n", bound, token.c_str());
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
