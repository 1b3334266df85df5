/*
 * Exercises the fake Odoo server's faults over real HTTP: a test queues a fault with a matcher,
 * sends a JSON-RPC call, then checks the status, headers, body or parsed error that comes back.
 * Matchers left empty match whatever call arrives next, and a fault is used up by one match unless
 * it is queued with Times::always. The order of inject and call therefore matters, and several
 * tests make a second call to prove that the fault is gone. The latch tests run the call on a
 * second thread, because a held request blocks its caller.
 */
#include <gtest/gtest.h>

#include <future>

#include "tests/support/fake_odoo.h"
#include "tests/support/fake_odoo_client.h"

namespace qv::fake {
namespace {

// Each test gets its own server, user and task, so faults and logged requests never carry over
// from one test to the next.
class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        uid = odoo.add_user({.login = "ana", .api_key = "k"});
        install_project(odoo);
        task = odoo.create("project.task", {{"name", "Write"}});
    }
    // The positional arguments are a list holding one empty domain, so the search filters nothing
    // and finds the task named in SetUp.
    RawReply search_read(const std::string& model = "project.task") {
        return execute_kw(odoo, uid, "k", model, "search_read", Json::array({Json::array()}),
                          {{"fields", {"name"}}});
    }

    FakeOdoo odoo;
    Id uid = 0, task = 0;
};

TEST_F(FaultTest, OdooExceptionsKeepTheirWireShape) {
    const std::pair<RpcError, const char*> cases[] = {
        {RpcError::access_denied(), "odoo.exceptions.AccessDenied"},
        {RpcError::too_many_login_failures(), "odoo.exceptions.AccessDenied"},
        {RpcError::access_error("project.task", "Task", Op::read), "odoo.exceptions.AccessError"},
        {RpcError::model_missing("x.y"), "odoo.exceptions.UserError"},
        {RpcError::missing_error("project.task", {42}, 2), "odoo.exceptions.MissingError"},
        {RpcError::user_error("No se puede."), "odoo.exceptions.UserError"},
        {RpcError::validation_error("Fecha incorrecta"), "odoo.exceptions.ValidationError"},
        {RpcError::bad_field("x.y", "company_id"), "builtins.ValueError"},
    };
    for (const auto& [error, name] : cases) {
        // Each pass queues one fault and uses it up with one call, so no case sees the error of
        // the one before.
        odoo.inject({.method = "search_read"}, Fault::rpc(error));
        auto r = search_read();
        // Odoo reports RPC errors inside an HTTP 200 answer; the failure shows only in the JSON
        // body.
        ASSERT_EQ(r.status, 200) << name;
        EXPECT_EQ(r.json["jsonrpc"], "2.0");
        EXPECT_EQ(r.json["error"]["code"], 200);
        EXPECT_EQ(r.json["error"]["message"], "Odoo Server Error");
        EXPECT_EQ(r.json["error"]["data"]["name"], name);
        EXPECT_EQ(r.json["error"]["data"]["message"], error.message);
        EXPECT_EQ(r.json["error"]["data"]["arguments"], Json::array({error.message}));
        EXPECT_TRUE(r.json["error"]["data"]["debug"].get<std::string>().starts_with("Traceback"));
    }
    EXPECT_EQ(RpcError::model_missing("x.y").message, "Object x.y doesn't exist");
    // The ids print as a Python tuple, so the single id 42 becomes "(42,)" with its trailing
    // comma.
    EXPECT_EQ(RpcError::missing_error("project.task", {42}, 2).message,
              "Record does not exist or has been deleted.\n(Record: project.task(42,), User: 2)");
    EXPECT_EQ(RpcError::bad_field("x.y", "company_id").message, "Invalid field 'company_id' on model 'x.y'");
    // once: the next call is answered normally
    EXPECT_TRUE(search_read().json.contains("result"));
}

TEST_F(FaultTest, ErrorCodeAndNotFoundStatusFollowTheVersion) {
    // A second server is needed because the version is fixed by the options given at construction;
    // the fixture's server keeps the default one.
    FakeOdoo old({.server_version = "16.0"});
    old.inject({}, Fault::rpc(RpcError::user_error("x")));
    EXPECT_EQ(call_service(old, "common", "version", Json::array()).json["error"]["code"], 200);

    old.inject({}, Fault::not_found());
    auto r = call_service(old, "common", "version", Json::array());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json["error"]["code"], 404);
    EXPECT_EQ(r.json["error"]["message"], "404: Not Found");
    EXPECT_EQ(r.json["error"]["data"]["name"], "werkzeug.exceptions.NotFound");

    // The same fault on the default version keeps HTTP status 200, where 16.0 answered 404 above.
    odoo.inject({}, Fault::not_found());
    EXPECT_EQ(call_service(odoo, "common", "version", Json::array()).status, 200);

    odoo.inject({}, Fault::session_expired());
    r = search_read();
    EXPECT_EQ(r.json["error"]["code"], 100);
    EXPECT_EQ(r.json["error"]["message"], "Odoo Session Expired");
    EXPECT_EQ(r.json["error"]["data"]["name"], "odoo.http.SessionExpiredException");
}

TEST_F(FaultTest, ProxyPagesRateLimitsAndCharsets) {
    // The matcher names only the service: search_read travels through execute_kw on "object", so
    // it matches whatever the model.
    for (int status : {401, 403, 502, 503, 504}) {
        odoo.inject({.service = "object"}, Fault::http(status));
        auto r = search_read();
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
        EXPECT_NE(r.body.find("<html>"), std::string::npos);
        EXPECT_TRUE(r.json.is_null());
    }
    odoo.inject({}, Fault::rate_limited("120"));
    auto r = search_read();
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.header("Retry-After"), "120");

    // The literal is split after \xF1 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ana" is one. The byte is ñ in ISO-8859-1 and is not valid UTF-8 here, so the
    // body has to arrive byte for byte.
    odoo.inject({}, Fault::raw(503,
                               "Servicio no disponible: ma\xF1"
                               "ana",
                               "text/plain; charset=iso-8859-1"));
    r = search_read();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.content_type, "text/plain; charset=iso-8859-1");
    EXPECT_EQ(r.body,
              "Servicio no disponible: ma\xF1"
              "ana");

    odoo.inject({}, Fault::malformed());
    r = search_read();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.json.is_null());
}

TEST_F(FaultTest, DroppedConnectionGivesNoAnswer) {
    odoo.inject({.method = "search_read"}, Fault::drop());
    EXPECT_FALSE(search_read().sent);
    EXPECT_TRUE(search_read().sent);
}

TEST_F(FaultTest, CutAnswerStopsMidBody) {
    // Taken before the fault is queued, this answer is the yardstick for the cut one, and its
    // logged request is replayed below.
    const auto whole = search_read();
    ASSERT_TRUE(whole.json.contains("result"));
    // Bytes below the cut reach the socket, then the connection closes before the promised length.
    std::string got;
    bool closed_early = false;
    odoo.inject({.method = "search_read"}, Fault::cut(10));
    {
        // A bare client with a content receiver keeps the bytes that arrive even though the
        // request as a whole fails.
        httplib::Client cli("127.0.0.1", odoo.port());
        httplib::Request rq;
        rq.method = "POST";
        rq.path = "/jsonrpc";
        // The last logged request is the one behind `whole`, so replaying its body should give the
        // same answer up to the cut.
        rq.body = odoo.requests().back().body;
        rq.set_header("Content-Type", "application/json");
        rq.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
            got.append(data, n);
            return true;
        };
        closed_early = !cli.send(rq);
    }
    EXPECT_TRUE(closed_early);
    EXPECT_EQ(got, whole.body.substr(0, 10));
    EXPECT_EQ(search_read().body, whole.body);
}

TEST_F(FaultTest, MatchesByServiceMethodAndModelOnceOrAlways) {
    // All three criteria must match: the same method on project.task goes through untouched.
    odoo.inject({.service = "object", .method = "search_read", .model = "res.partner"}, Fault::http(502),
                Times::always);
    EXPECT_EQ(search_read().status, 200);
    EXPECT_EQ(search_read("res.partner").status, 502);
    EXPECT_EQ(search_read("res.partner").status, 502);
    odoo.clear_faults();
    EXPECT_EQ(search_read("res.partner").status, 200);
    // faulted requests are logged too
    EXPECT_EQ(odoo.requests({.model = "res.partner"}).size(), 3u);
}

TEST_F(FaultTest, SlowAnswerStillAnswers) {
    odoo.inject({}, Fault::slow(std::chrono::milliseconds(50)));
    auto r = search_read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json["result"][0]["name"], "Write");
}

TEST_F(FaultTest, LatchHoldsTheAnswerUntilReleased) {
    auto latch = odoo.hold({.method = "search_read"});
    auto pending = std::async(std::launch::async, [&] { return search_read(); });
    // Waiting until the server holds the request ensures that the write below lands while it is
    // pending, not before it arrives.
    ASSERT_TRUE(latch->wait_held());
    // the record changes while the request is held: the answer sees the change
    odoo.write("project.task", {task}, {{"name", "Rewritten"}});
    // A zero wait only polls: timeout means that the call is still blocked.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    latch->release();
    EXPECT_EQ(pending.get().json["result"][0]["name"], "Rewritten");
    // The count still reads 1 after the release, so it is not a number of requests currently
    // waiting.
    EXPECT_EQ(latch->held(), 1);
}

TEST_F(FaultTest, StoppingTheServerReleasesHeldRequests) {
    // Declared outside the block so that it outlives the server. The destructor of a std::async
    // future waits for its task, so inside the block it would run before the server's and wait on
    // a request nobody releases.
    std::future<RawReply> pending;
    {
        FakeOdoo server;
        auto latch = server.hold({}, Times::always);
        pending = std::async(std::launch::async,
                             [&] { return call_service(server, "common", "version", Json::array()); });
        ASSERT_TRUE(latch->wait_held());
    }
    pending.get();  // returns rather than hanging
}

TEST_F(FaultTest, UnknownPathsAnswerWerkzeugNotFound) {
    // The body is valid JSON, so the path alone causes the 404; the next call uses the default
    // path and fails on its body instead.
    auto r = post_jsonrpc(odoo.port(), "{}", "/web/jsonrpc");
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body.find("<title>404 Not Found</title>"), std::string::npos);
    r = post_jsonrpc(odoo.port(), "not json");
    EXPECT_EQ(r.status, 400);
}

}  // namespace
}  // namespace qv::fake
