/*
 * Drives the Odoo JSON-RPC client in two ways: its URL, request and probing functions are called
 * directly, and whole exchanges run against servers on the local machine. In the networked tests a
 * handler is registered, the server is started, a client is built for its URL, one or more calls
 * are made, and the returned value or error is compared with the expected one. Routes are
 * registered before the server starts, and many tests also check the recorded requests, because
 * how often the client calls and what it sends matter as much as what it returns. Most
 * expectations compare exact text, so changing an error message or the key order of a request
 * breaks them.
 */
#include "core/odoo/transport.h"

#include "core/common/json_bounded.h"
#include "core/common/log.h"
#include "tests/core/odoo/local_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>

namespace qv {
namespace {

using test::LocalServer;
using test::RequestLog;

// The id is fixed at 1 to match the one jsonrpc_request writes, so a reply built here answers the
// request that was sent.
Json rpc_result(Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", std::move(result)}};
}

// ASSERT macros need a function that returns void, so a failed construction is recorded with
// EXPECT, together with the error message, and null is returned.
std::unique_ptr<OdooClient> client_for(std::string base_url, const Clock& clock = system_clock()) {
    auto client = new_odoo_client(
        odoo_connection_settings(std::move(base_url), "prod", "ana@example.com", "k3y-s3cr3t"), clock);
    EXPECT_TRUE(client) << (client ? "" : client.error().message);
    return client ? std::move(*client) : nullptr;
}

// A JSON-RPC server whose "/jsonrpc" answers from a handler and records every request.
struct RpcServer {
    LocalServer server;
    RequestLog log;
    // Called from the server's handler while the test waits inside a client call, so it should
    // touch only data that outlives the server.
    std::function<void(const Json& request, httplib::Response& res)> answer;

    // The route captures this, so the object has to stay where it was built; the tests keep it as
    // a local and never move it.
    explicit RpcServer(std::function<void(const Json&, httplib::Response&)> a) : answer(std::move(a)) {
        // The request is logged before it is parsed and answered, so the log counts it whatever
        // the handler does next.
        server.http().Post("/jsonrpc", [this](const httplib::Request& req, httplib::Response& res) {
            log.add(req);
            answer(Json::parse(req.body), res);
        });
        server.start();
    }
    std::string url() const { return server.url(); }
};

void reply(httplib::Response& res, const Json& body) {
    res.set_content(body.dump(), "application/json");
}

// Compresses in a single deflate call. That works because the buffer is at least deflateBound
// bytes long, so Z_FINISH can write the whole stream without asking for more room.
std::string gzip(std::string_view data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // zlib wrapper, as Content-Encoding: gzip requires.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    // zlib declares next_in as non-const by default but only reads through it, hence the
    // const_cast.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case; total_out is the real length. It has to be read
    // before deflateEnd releases the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// All trailing slashes are dropped before "/jsonrpc" is appended. Surrounding spaces are kept both
// here and in the settings, so trimming a typed address is left to the probing step.
TEST(OdooTransport, EndpointAndRequestBody) {
    EXPECT_EQ(jsonrpc_endpoint("https://h.example/"), "https://h.example/jsonrpc");
    EXPECT_EQ(jsonrpc_endpoint("https://h.example///"), "https://h.example/jsonrpc");
    EXPECT_EQ(jsonrpc_endpoint(" https://h.example "), " https://h.example /jsonrpc");
    // Comparing the dump pins the key order as well as the values.
    EXPECT_EQ(
        jsonrpc_request("common", "version", Json::array()).dump(),
        R"({"jsonrpc":"2.0","method":"call","params":{"service":"common","method":"version","args":[]},"id":1})");
    auto s = odoo_connection_settings(" u ", "db", "l", "k");
    EXPECT_EQ(s.base_url, " u ");
    EXPECT_EQ(s.user_agent, "QuorvalenOdoo/0.1.0");
    EXPECT_EQ(s.timeout, std::chrono::seconds(30));
    EXPECT_EQ(s.connect_timeout, std::chrono::seconds(10));
    EXPECT_FALSE(s.key_expires_at);
}

// Candidates run from the address as typed to its shortest form. Trailing slashes go first, then a
// last segment equal to "web" or "odoo" in any letter case is cut, one per step: /odoo/web gives
// /odoo/web, /odoo and the bare host. Any other last segment ends the cutting, so /odoo/action-5
// stays whole and /erp/odoo stops at /erp.
TEST(OdooTransport, BaseUrlCandidates) {
    struct Case {
        std::string_view address;
        std::vector<std::string> want;
    } cases[] = {
        {"https://h.example/odoo/web/",
         {"https://h.example/odoo/web", "https://h.example/odoo", "https://h.example"}},
        {"https://h.example/odoo", {"https://h.example/odoo", "https://h.example"}},
        {"https://h.example/ODOO/Web",
         {"https://h.example/ODOO/Web", "https://h.example/ODOO", "https://h.example"}},
        {"https://h.example/odoo/action-5", {"https://h.example/odoo/action-5"}},
        {"https://h.example", {"https://h.example"}},
        {"https://odoo", {"https://odoo"}},  // the host itself is never cut
        {"http://h.example/erp/odoo", {"http://h.example/erp/odoo", "http://h.example/erp"}},
    };
    for (const auto& c : cases) EXPECT_EQ(base_url_candidates(c.address), c.want) << c.address;
}

// A scripted network: each base URL either answers, is unreachable, or fails after connecting.
struct ScriptedNet {
    // A base with no entry counts as "refused", so a case lists only the hosts that respond in
    // some other way.
    std::map<std::string, std::string> outcome;  // base -> "ok" | "refused" | "tls" | "404"
    std::vector<std::string> tried;
    // Stands in for one version request and records the base before deciding, so tried holds the
    // failures too, in order.
    ProbeAttempt operator()(const std::string& base) {
        tried.push_back(base);
        auto it = outcome.find(base);
        std::string o = it == outcome.end() ? "refused" : it->second;
        if (o == "ok") return {Json{{"server_version", "17.0"}}};
        if (o == "404") return {std::unexpected(classify_http_status(404, std::nullopt, ""))};
        // "refused" and "tls" carry the same connect error and differ only in the second field,
        // true when nothing accepted the connection. That flag is what lets the probe move on to
        // plain http.
        return {std::unexpected(classify_network_error(NetworkFailure::connect)), o == "refused"};
    }
};

// An address without a scheme is tried on https for all its candidates, then on http, but only if
// every https attempt was refused. One https host that was reached, even with a bad handshake or a
// 404, rules http out, so the key is not sent in clear text to a host that offers https.
TEST(OdooTransport, ProbeOrderAndNoDowngradeAfterTls) {
    struct Case {
        std::string label, address;
        std::map<std::string, std::string> outcome;
        std::vector<std::string> want_tried;
        std::string want_base;  // empty: the probe fails
        // Compared only when the probe fails. It is set in the two cases where an address typed
        // without a scheme was stopped at https, and empty when the scheme was typed or nothing
        // answered anywhere.
        std::optional<std::string> want_detail;
    } cases[] = {
        {"https answers",
         " h.example ",
         {{"https://h.example", "ok"}},
         {"https://h.example"},
         "https://h.example",
         {}},
        {"nothing listens on https: plain http",
         "h.example",
         {{"http://h.example", "ok"}},
         {"https://h.example", "http://h.example"},
         "http://h.example",
         {}},
        {"tls failure: never http",
         "h.example",
         {{"https://h.example", "tls"}, {"http://h.example", "ok"}},
         {"https://h.example"},
         "",
         "https://h.example"},
        {"https reached but no jsonrpc: never http",
         "h.example/odoo",
         {{"https://h.example/odoo", "404"}, {"http://h.example/odoo", "ok"}},
         {"https://h.example/odoo", "https://h.example"},
         "",
         "https://h.example"},
        {"all https before any http",
         "h.example/odoo",
         {{"http://h.example", "ok"}},
         {"https://h.example/odoo", "https://h.example", "http://h.example/odoo", "http://h.example"},
         "http://h.example",
         {}},
        {"typed http is used as typed",
         "http://h.example/web",
         {{"http://h.example", "ok"}},
         {"http://h.example/web", "http://h.example"},
         "http://h.example",
         {}},
        {"typed https never falls back", "https://h.example", {}, {"https://h.example"}, "", {}},
        {"nothing anywhere", "h.example", {}, {"https://h.example", "http://h.example"}, "", {}},
        {"blank address", "  ", {}, {}, "", {}},
    };
    for (auto& c : cases) {
        ScriptedNet net{c.outcome, {}};
        // Passed by reference so the attempts land in this net; a copied callable would record
        // them in its own copy and leave tried empty here.
        auto hit = probe_candidates(c.address, std::ref(net));
        EXPECT_EQ(net.tried, c.want_tried) << c.label;
        if (c.want_base.empty()) {
            ASSERT_FALSE(hit) << c.label;
            EXPECT_EQ(hit.error().detail, c.want_detail) << c.label;
        } else {
            ASSERT_TRUE(hit) << c.label;
            EXPECT_EQ(hit->base_url, c.want_base) << c.label;
        }
    }
}

// The callback would succeed if it were called, so the failure shows that an address made only of
// blanks yields no candidate and no attempt.
TEST(OdooTransport, ProbeWithoutCandidates) {
    auto hit = probe_candidates(" \t", [](const std::string&) -> ProbeAttempt { return {Json()}; });
    ASSERT_FALSE(hit);
    EXPECT_EQ(hit.error().text(), "[upstream_error] sin endpoint /jsonrpc utilizable bajo ");
    EXPECT_FALSE(hit.error().transient);
}

// The typed address has spaces around it and two segments to cut. /odoo/web and /odoo get a 404
// from the pattern route, then the bare host answers.
TEST(OdooTransport, ProbeOverTheNetworkCutsOdooAndWebSegments) {
    LocalServer server;
    RequestLog log;
    server.http().Post("/jsonrpc", [&](const httplib::Request& req, httplib::Response& res) {
        log.add(req);
        reply(res, rpc_result(Json{{"server_version", "17.0+e"}}));
    });
    // The pattern needs a path segment before /jsonrpc, so it cannot catch the root endpoint. It
    // does not log, which is why the log holds one request although three were sent.
    server.http().Post(R"(/.*/jsonrpc)", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<h1>Not Found</h1>", "text/html");
    });
    server.start();
    auto client = client_for("  " + server.url() + "/odoo/web/ ");
    auto version = client->probe_endpoint();
    ASSERT_TRUE(version) << version.error().text();
    EXPECT_EQ((*version)["server_version"], "17.0+e");
    // A successful probe stores the winning base in the client's settings, and the endpoint used
    // for later calls follows from it.
    EXPECT_EQ(client->settings().base_url, server.url());
    EXPECT_EQ(client->endpoint(), server.url() + "/jsonrpc");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.json()[0]["params"]["method"], "version");
}

// An https listener whose certificate nobody trusts: the probe stops there and no plain-http request follows.
TEST(OdooTransport, UntrustedCertificateNeverFallsBackToHttp) {
    LocalServer tls(test::untrusted_https_server());
    // Atomic because the handler increments it on a server thread while the test reads it on its
    // own.
    std::atomic<int> hits{0};
    tls.http().Post("/jsonrpc", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        reply(res, rpc_result(Json::object()));
    });
    tls.start();
    std::vector<std::string> lines;
    // The sink writes into a local vector, so the previous sink is put back before that vector
    // goes out of scope.
    auto previous = set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
    // The same listener is tried without a scheme, where https is assumed, and with https typed;
    // both have to stop there.
    for (std::string address : {"127.0.0.1:" + std::to_string(tls.port()), tls.url("https")}) {
        auto client = client_for(address);
        auto version = client->probe_endpoint();
        ASSERT_FALSE(version) << address;
        EXPECT_EQ(version.error().message, "no se pudo conectar con la instancia");
        EXPECT_TRUE(version.error().transient);
        // A failed probe leaves the settings exactly as typed, so a later attempt starts again
        // from the full address.
        EXPECT_EQ(client->settings().base_url, address);
        EXPECT_EQ(client->endpoint(), jsonrpc_endpoint(address));
    }
    set_log_sink(previous);
    EXPECT_EQ(hits, 0);
    bool saw_certificate = false;
    for (const auto& l : lines) {
        // The user sees only a general connection message, so the certificate cause must reach the
        // log, and the API key must appear in no logged line.
        EXPECT_EQ(l.find("k3y-s3cr3t"), std::string::npos) << l;
        saw_certificate = saw_certificate || l.find("certificate") != std::string::npos;
    }
    EXPECT_TRUE(saw_certificate);
}

// A server that speaks plain http where https was assumed fails the TLS handshake: also no fallback.
TEST(OdooTransport, PlainHttpServerWithoutSchemeIsNotDowngradedTo) {
    RpcServer rpc([](const Json&, httplib::Response& res) { reply(res, rpc_result(Json::object())); });
    auto client = client_for("127.0.0.1:" + std::to_string(rpc.server.port()));
    auto version = client->probe_endpoint();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().detail, "https://127.0.0.1:" + std::to_string(rpc.server.port()));
    // The listener did accept the connection, so this is not a refusal. The TLS handshake bytes
    // are no HTTP request, so the route is never reached and nothing is logged.
    EXPECT_EQ(rpc.log.size(), 0u);
    // Typed with its scheme, the same address works.
    auto typed = client_for(rpc.url());
    EXPECT_TRUE(typed->probe_endpoint());
}

// Odoo answers false for a refused login or key; any other answer that is no uid is not Odoo's
// and must not be told to the user as a refused key.
TEST(OdooTransport, AuthenticateStoresOnlyAPositiveIntegerUid) {
    // Only an integer from 1 up to the int64 maximum counts as a uid. Zero, negatives, fractions,
    // strings and null are refused, as is 9223372036854775808, which is one past that maximum and
    // would not fit in the cached value.
    struct Case {
        Json result;
        // Also the expected cached_uid: empty means the refused answer left nothing cached.
        std::optional<std::int64_t> uid;
        // The default covers every refusal except false, the one answer reported as a bad key.
        ErrorCode refused = ErrorCode::upstream_answer;
    } cases[] = {
        {7, 7},        {false, {}, ErrorCode::auth_invalid},    {0, {}}, {-3, {}}, {2.5, {}}, {"7", {}},
        {nullptr, {}}, {Json::parse("9223372036854775808"), {}}};
    for (const auto& c : cases) {
        RpcServer rpc([&](const Json&, httplib::Response& res) { reply(res, rpc_result(c.result)); });
        auto client = client_for(rpc.url());
        auto uid = client->authenticate();
        EXPECT_EQ(client->cached_uid(), c.uid) << c.result.dump();
        if (c.uid) {
            EXPECT_EQ(uid, *c.uid);
        } else {
            ASSERT_FALSE(uid) << c.result.dump();
            EXPECT_EQ(uid.error().code, c.refused) << c.result.dump();
            EXPECT_EQ(uid.error().kind, c.refused == ErrorCode::auth_invalid ? ErrorKind::auth_invalid
                                                                             : ErrorKind::upstream_error)
                << c.result.dump();
            EXPECT_FALSE(uid.error().transient);
        }
        ASSERT_EQ(rpc.log.size(), 1u);
        // Pins the argument order: database, login, key, then an empty environment object.
        EXPECT_EQ(
            rpc.log.json()[0]["params"].dump(),
            R"({"service":"common","method":"authenticate","args":["prod","ana@example.com","k3y-s3cr3t",{}]})");
    }
}

// The server gives the same refusal twice and only the clock moves. Before the expiry the key is
// reported as invalid, afterwards as expired.
TEST(OdooTransport, RefusedKeyPastItsExpiryIsKeyExpired) {
    using namespace std::chrono;
    RpcServer rpc([](const Json&, httplib::Response& res) { reply(res, rpc_result(false)); });
    ManualClock clock(sys_days{2025y / 3 / 10});
    auto settings = odoo_connection_settings(rpc.url(), "prod", "ana", "k");
    settings.key_expires_at = sys_days{2025y / 3 / 10} + hours{1};
    auto client = std::move(*new_odoo_client(settings, clock));
    EXPECT_EQ(client->authenticate().error().kind, ErrorKind::auth_invalid);
    // The clock started one hour before the expiry, so it now stands exactly on it; the key
    // already counts as expired at that instant. The client sees the change because it reads the
    // clock it was given, which therefore has to outlive it.
    clock.advance(hours{1});
    EXPECT_TRUE(client->key_expired_now());
    EXPECT_EQ(client->authenticate().error().kind, ErrorKind::key_expired);
}

// The first call logs in and the uid it gets, 2, is reused by the three that follow. The recorded
// requests show how each caller's context is combined with the client's own state.
TEST(OdooTransport, ExecuteKwAuthenticatesOnceAndMergesTheContext) {
    RpcServer rpc([](const Json& req, httplib::Response& res) {
        // Logins go to the "common" service and model calls to "object", so this line alone tells
        // the two apart.
        if (req["params"]["service"] == "common") return reply(res, rpc_result(2));
        reply(res, rpc_result(Json::array()));
    });
    auto client = client_for(rpc.url());
    Json kwargs = Json::object();
    kwargs["context"] = Json{{"tz", "UTC"}};
    kwargs["order"] = "id asc";
    kwargs["limit"] = 1;
    ASSERT_TRUE(client->execute_kw("project.task", "search_read", {Json::array()}, kwargs));
    // Set after the first call on purpose: that call shows the context without client state, the
    // later ones with it.
    client->set_client_state("Europe/Madrid", "es_ES", Json{{"allowed_company_ids", {1, 3}}});
    ASSERT_TRUE(client->execute_kw("project.task", "search", {Json::array()}, kwargs));
    Json null_context = Json::object();
    // A null context is treated as absent, so the request carries the client's state alone.
    null_context["context"] = nullptr;
    ASSERT_TRUE(client->execute_kw("res.partner", "read", {Json::array({1})}, null_context));
    // Keyword arguments that are no object must not make the call fail, and an empty argument list
    // must still be sent as [].
    ASSERT_TRUE(client->execute_kw("res.partner", "read", {}, Json("not an object")));
    EXPECT_EQ(client->cached_uid(), 2);

    auto sent = rpc.log.json();
    ASSERT_EQ(sent.size(), 5u);  // one authentication, four calls
    EXPECT_EQ(sent[0]["params"]["method"], "authenticate");
    // The arguments are database, uid, key, model, method, positional list and keyword object, so
    // indexes 5 and 6 below are the last two. The client writes the keywords in its own order,
    // limit, order, context, not in the order they were set above.
    EXPECT_EQ(sent[1]["params"]["args"].dump(),
              R"(["prod",2,"k3y-s3cr3t","project.task","search_read",[[]],)"
              R"({"limit":1,"order":"id asc","context":{"tz":"UTC","lang":"en_US"}}])");
    // The caller's values win over the client's: tz stays UTC although the client now has
    // Europe/Madrid, while the missing lang and the company ids are filled in.
    EXPECT_EQ(
        sent[2]["params"]["args"][6].dump(),
        R"({"limit":1,"order":"id asc","context":{"allowed_company_ids":[1,3],"tz":"UTC","lang":"es_ES"}})");
    EXPECT_EQ(sent[3]["params"]["args"][6].dump(),
              R"({"context":{"allowed_company_ids":[1,3],"tz":"Europe/Madrid","lang":"es_ES"}})");
    EXPECT_EQ(sent[4]["params"]["args"][5].dump(), "[]");
    EXPECT_EQ(sent[1]["params"]["service"], "object");

    auto headers = rpc.log.headers[1];
    EXPECT_EQ(headers.find("User-Agent")->second, "QuorvalenOdoo/0.1.0");
    EXPECT_EQ(headers.find("Content-Type")->second, "application/json");
    // Announcing gzip obliges the client to decode it, which GzipAnswersAreDecoded checks.
    EXPECT_NE(headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
}

// Odoo reports failures in an "error" object under HTTP status 200. The login comes first here, so
// its refusal is returned as the call's own error and the search is never sent.
TEST(OdooTransport, AuthenticationErrorEndsTheCall) {
    RpcServer rpc([](const Json&, httplib::Response& res) {
        reply(res,
              Json{{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"error",
                    {{"code", 200},
                     {"message", "Odoo Server Error"},
                     {"data", {{"name", "odoo.exceptions.AccessDenied"}, {"message", "Access Denied"}}}}}});
    });
    auto client = client_for(rpc.url());
    auto answer = client->execute_kw("project.task", "search", {Json::array()}, Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::auth_invalid);
    EXPECT_EQ(answer.error().odoo_exception, "odoo.exceptions.AccessDenied");
    EXPECT_EQ(answer.error().detail, std::nullopt);  // authentication carries no model
    EXPECT_EQ(rpc.log.size(), 1u);
}

// post_jsonrpc is called directly, without probing or login, so each case sees one request and its
// error comes straight from the status, the headers and the body.
TEST(OdooTransport, HttpAndBodyFailures) {
    struct Case {
        std::string label;
        int status;
        // Raw bytes, decoded by the declared charset. Latin-1 F1 becomes UTF-8 C3 B1, an invalid
        // FF becomes the replacement character EF BF BD, and an unknown charset still yields
        // readable text. For a JSON error page the inner data.message is preferred to the general
        // outer message.
        std::string body;
        std::string content_type;
        std::optional<std::string> retry_after;
        ErrorKind kind;
        std::string message;
        // True where a retry may help: 429, 502, or a 200 whose body is not JSON, as with a login
        // page. Well-formed JSON lacking a result, and the 403 and 418 answers, are final.
        bool transient;
        // Only a non-negative number of seconds is taken from Retry-After. A date or -5 leaves
        // this empty, yet the error is still a transient rate limit.
        std::optional<std::uint64_t> want_retry;
    } cases[] = {
        {"2xx html",
         200,
         "<html>login</html>",
         "text/html",
         {},
         ErrorKind::upstream_error,
         "la respuesta de /jsonrpc no es JSON",
         true,
         {}},
        {"2xx without result, answering another request",
         200,
         R"({"jsonrpc":"2.0","id":2})",
         "application/json",
         {},
         ErrorKind::upstream_error,
         "respuesta JSON-RPC sin 'result' ni 'error'",
         false,
         {}},
        {"429 seconds", 429, "slow down", "text/plain", "120", ErrorKind::rate_limited,
         "el servidor o el proxy limito la tasa de peticiones (429)", true, 120},
        {"429 http date",
         429,
         "",
         "text/plain",
         "Wed, 21 Oct 2015 07:28:00 GMT",
         ErrorKind::rate_limited,
         "el servidor o el proxy limito la tasa de peticiones (429)",
         true,
         {}},
        {"429 negative",
         429,
         "",
         "text/plain",
         "-5",
         ErrorKind::rate_limited,
         "el servidor o el proxy limito la tasa de peticiones (429)",
         true,
         {}},
        {"502 from a proxy",
         502,
         "<html>Bad Gateway</html>",
         "text/html",
         {},
         ErrorKind::upstream_error,
         "error del servidor (502)",
         true,
         {}},
        {"latin-1 page",
         418,
         "Se\xf1or",
         "text/plain; charset=ISO-8859-1",
         {},
         ErrorKind::upstream_error,
         "respuesta HTTP inesperada (418): Se\xc3\xb1or",
         false,
         {}},
        {"undecodable utf-8",
         418,
         "a\xff",
         "text/plain",
         {},
         ErrorKind::upstream_error,
         "respuesta HTTP inesperada (418): a\xef\xbf\xbd",
         false,
         {}},
        {"unknown charset",
         418,
         "ok",
         "text/plain; charset=\"x-nope\"",
         {},
         ErrorKind::upstream_error,
         "respuesta HTTP inesperada (418): ok",
         false,
         {}},
        {"403 json-rpc error",
         403,
         R"({"error":{"message":"Odoo Server Error","data":{"message":"Prohibido"}}})",
         "application/json",
         {},
         ErrorKind::upstream_error,
         "el servidor respondió 403: Prohibido",
         false,
         {}},
    };
    for (const auto& c : cases) {
        LocalServer server;
        server.http().Post("/jsonrpc", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            if (c.retry_after) res.set_header("Retry-After", *c.retry_after);
            res.set_content(c.body, c.content_type);
        });
        server.start();
        auto client = client_for(server.url());
        auto answer = client->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
        ASSERT_FALSE(answer) << c.label;
        EXPECT_EQ(answer.error().kind, c.kind) << c.label;
        EXPECT_EQ(answer.error().message, c.message) << c.label;
        EXPECT_EQ(answer.error().transient, c.transient) << c.label;
        EXPECT_EQ(answer.error().retry_after, c.want_retry) << c.label;
    }
}

// A refused connection and a request that breaks off get different messages, but both are
// transient.
TEST(OdooTransport, NetworkFailures) {
    auto refused = client_for("http://127.0.0.1:" + std::to_string(test::closed_port()));
    auto a = refused->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), "[upstream_error] no se pudo conectar con la instancia");
    EXPECT_TRUE(a.error().transient);

    test::DroppingListener dropping;
    auto dropped = client_for("http://127.0.0.1:" + std::to_string(dropping.port()));
    auto b = dropped->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, "la peticion no llego a completarse");
    EXPECT_TRUE(b.error().transient);

    // Only http and https reach the network.
    auto ftp = client_for("ftp://127.0.0.1:" + std::to_string(dropping.port()));
    // The port has a live listener, yet the message differs from the dropped request's, so the
    // scheme was rejected before any connection was made.
    auto c = ftp->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "fallo de red");
}

// The decoded bytes are parsed whatever the content type says. A body labelled gzip that is not
// gzip ends as a "not JSON" error, not as a crash or an empty result.
TEST(OdooTransport, GzipAnswersAreDecoded) {
    struct Case {
        std::string body;
        std::string want;  // the result, or the error message
    } cases[] = {
        {gzip(rpc_result(Json{{"ok", "sí"}}).dump()), R"({"ok":"sí"})"},
        {"not gzip at all", "la respuesta de /jsonrpc no es JSON"},
    };
    for (const auto& c : cases) {
        LocalServer server;
        server.http().Post("/jsonrpc", [&](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(c.body, "application/octet-stream");
        });
        server.start();
        auto answer = client_for(server.url())
                          ->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
        EXPECT_EQ(answer ? answer->dump() : answer.error().message, c.want);
    }
}

// Builds valid JSON of 2 * levels bytes: 3 gives [[[]]]. Zero gives an empty string, which is not
// JSON.
std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A server that answers every call with the same body.
struct FixedAnswer {
    LocalServer server;
    // The body moves into the route, so it lives as long as the server. An empty encoding sends no
    // Content-Encoding header, and any status but 200 is served as HTML, like a proxy's error
    // page.
    explicit FixedAnswer(std::string body, int status = 200, std::string encoding = {}) {
        server.http().Post("/jsonrpc", [body = std::move(body), status, encoding](const httplib::Request&,
                                                                                  httplib::Response& res) {
            res.status = status;
            if (!encoding.empty()) res.set_header("Content-Encoding", encoding);
            res.set_content(body, status == 200 ? "application/json" : "text/html");
        });
        server.start();
    }
};

// Depth has to be bounded separately from size: 300,000 levels take only about 600,000 bytes. The
// probe and an ordinary query must both report it as an error.
TEST(OdooTransport, ADeeplyNestedAnswerFailsWithoutHarm) {
    // Well under a megabyte, and enough levels to exhaust the stack of any recursive copy.
    FixedAnswer hostile(R"({"jsonrpc":"2.0","id":1,"result":)" + nested_arrays(300'000) + "}");
    auto client = client_for(hostile.server.url());
    // The first thing sent to an address the user types is the version probe.
    auto probed = client->probe_endpoint();
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().text(), "[upstream_error] la respuesta de /jsonrpc anida más de 256 niveles");
    // Not transient, unlike a body that is not JSON: the answer arrived intact, so asking again
    // would bring the same one.
    EXPECT_FALSE(probed.error().transient);
    auto rows = client->search_read("res.partner", {}, {"name"}, Json::object());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "la respuesta de /jsonrpc anida más de 256 niveles");

    // The same nesting inside an error page's JSON is read as plain text.
    FixedAnswer page(R"({"error":{"message":)" + nested_arrays(300'000) + "}}", 418);
    auto refused = client_for(page.server.url())
                       ->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().message.starts_with(R"(respuesta HTTP inesperada (418): {"error":{"message":[[[)"))
        << refused.error().message;

    // Nesting within the bound is an ordinary answer.
    const std::string deep_enough = nested_arrays(kMaxJsonDepth - 1);
    // The enclosing object is a level of its own, so kMaxJsonDepth - 1 arrays land exactly on the
    // bound; with 256 levels, that is 255 arrays plus the object.
    FixedAnswer fine(R"({"jsonrpc":"2.0","id":1,"result":)" + deep_enough + "}");
    auto answer = client_for(fine.server.url())
                      ->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->dump(), deep_enough);
}

// The envelope adds 36 bytes around the string, so the two bodies are 936 and 1136 bytes, one on
// each side of the 1024 limit set below.
TEST(OdooTransport, AnAnswerPastTheSizeBoundIsNotReadWhole) {
    const std::string within = rpc_result(std::string(900, 'x')).dump();
    const std::string past = rpc_result(std::string(1100, 'x')).dump();
    struct Case {
        std::string label;
        std::string body;
        int status;
        std::string encoding;
        std::string want;  // the result's length, or the error's text
    } cases[] = {
        {"within", within, 200, "", "900"},
        {"past", past, 200, "", "[upstream_error] la respuesta de /jsonrpc supera 1024 bytes"},
        // The bound counts the decoded bytes: a small compressed body may unpack to anything.
        {"past once decoded", gzip(past), 200, "gzip",
         "[upstream_error] la respuesta de /jsonrpc supera 1024 bytes"},
        // An error page past the bound still reports its status.
        {"long error page", std::string(5000, 'x'), 502, "", "[upstream_error] error del servidor (502)"},
    };
    for (const auto& c : cases) {
        FixedAnswer server(c.body, c.status, c.encoding);
        auto settings = odoo_connection_settings(server.server.url(), "prod", "ana", "k");
        settings.max_answer_bytes = 1024;
        auto client = std::move(*new_odoo_client(settings));
        auto answer = client->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
        // get_ref throws if the result is not a string, so a wrongly typed answer fails the test
        // too.
        EXPECT_EQ(
            answer ? std::to_string(answer->get_ref<const std::string&>().size()) : answer.error().text(),
            c.want)
            << c.label;
    }
    // Settings built without an explicit limit still carry one.
    EXPECT_EQ(odoo_connection_settings("u", "d", "l", "k").max_answer_bytes, kMaxAnswerBytes);
}

TEST(OdooTransport, ATimeOutIsTransient) {
    // Declared before the server so that they are destroyed after it; the handler may still be
    // using them while the server shuts down.
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    LocalServer server;
    server.http().Post("/jsonrpc", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return released; });  // held until the client has given up
        reply(res, rpc_result(1));
    });
    server.start();
    auto settings = odoo_connection_settings(server.url(), "prod", "ana", "k");
    settings.timeout = std::chrono::milliseconds(100);
    auto client = std::move(*new_odoo_client(settings));
    auto answer = client->post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    {
        // The flag changes under the mutex so the handler cannot miss the wake-up between testing
        // it and going to sleep. This comes before the assertions, because a failed ASSERT returns
        // at once and would leave the handler waiting while the server is torn down.
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "[upstream_error] tiempo de espera agotado");
    EXPECT_TRUE(answer.error().transient);
}

// A line break in the value would start a second header in each request. It is refused when the
// client is built, so no request can carry it.
TEST(OdooTransport, ClientNeedsAValidUserAgent) {
    auto settings = odoo_connection_settings("https://h.example", "db", "l", "k");
    settings.user_agent = "bad\r\nX-Injected: 1";
    auto client = new_odoo_client(settings);
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().message.starts_with("no se pudo crear el cliente HTTP: "))
        << client.error().message;
}

}  // namespace
}  // namespace qv
