// A bare JSON-RPC client for tests that talk to FakeOdoo over HTTP. Any thread.
#pragma once

#include <httplib.h>

#include <string>

#include "core/common/json.h"
#include "tests/support/fake_odoo.h"

namespace qv::fake {

struct RawReply {
    bool sent = false;  // false when no HTTP answer arrived (dropped connection, refused)
    int status = 0;
    std::string body;
    std::string content_type;
    httplib::Headers headers;
    Json json = nullptr;  // null when the body is not JSON

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline RawReply post_jsonrpc(int port, const std::string& body, const std::string& path = "/jsonrpc") {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    auto res = cli.Post(path, body, "application/json");
    RawReply out;
    if (!res) return out;
    out.sent = true;
    out.status = res->status;
    out.body = res->body;
    out.content_type = res->get_header_value("Content-Type");
    out.headers = res->headers;
    auto parsed = Json::parse(res->body, nullptr, false);
    if (!parsed.is_discarded()) out.json = parsed;
    return out;
}

// The request body an Odoo client sends, members in Odoo's order.
inline Json jsonrpc_body(const std::string& service, const std::string& method, Json args, int id = 1) {
    Json params = Json::object();
    params["service"] = service;
    params["method"] = method;
    params["args"] = std::move(args);
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["method"] = "call";
    body["params"] = std::move(params);
    body["id"] = id;
    return body;
}

inline RawReply call_service(const FakeOdoo& odoo, const std::string& service, const std::string& method,
                             Json args) {
    return post_jsonrpc(odoo.port(), jsonrpc_body(service, method, std::move(args)).dump());
}

inline RawReply execute_kw(const FakeOdoo& odoo, Id uid, const std::string& key, const std::string& model,
                           const std::string& method, Json args, Json kwargs = Json::object()) {
    return call_service(
        odoo, "object", "execute_kw",
        Json::array({odoo.options().db, uid, key, model, method, std::move(args), std::move(kwargs)}));
}

}  // namespace qv::fake
