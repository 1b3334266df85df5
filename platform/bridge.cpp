#include "platform/bridge.h"

#include "core/common/json_bounded.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/common/json_strict.h"

namespace qv::platform {

bool is_own_origin(std::string_view page_uri) {
    // Compared exactly: WebKit hands over URIs with the scheme and host in lower case.
    const std::string prefix = fmt::format("{}://{}", APP_SCHEME, APP_HOST);
    if (!page_uri.starts_with(prefix)) return false;
    const auto rest = page_uri.substr(prefix.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?';
}

namespace {

std::string written(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Envelope::Envelope(Json envelope)
    : json_(std::move(envelope)), text_(std::make_shared<const std::string>(written(*json_))) {
    if (json_->is_object()) id_ = json_->value("id", Json());
}

Envelope::Envelope(const Json& id, std::string ok_text) : id_(id) {
    // Built around the value where it lies: the writer's spare room usually holds the few bytes.
    const std::string head = R"({"id":)" + written(id) + R"(,"ok":)";
    ok_text.reserve(ok_text.size() + head.size() + 1);
    ok_text.insert(0, head);
    ok_text.push_back('}');
    text_ = std::make_shared<const std::string>(std::move(ok_text));
}

Json Envelope::json() const {
    return json_ ? *json_ : Json::parse(*text_);
}

Reply::Reply(Json id, std::string command, Sink sink)
    : id_(std::move(id)), command_(std::move(command)), sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept
    : id_(std::move(other.id_)), command_(std::move(other.command_)), sink_(std::move(other.sink_)) {
    other.sink_ = nullptr;
}

Reply::~Reply() {
    if (sink_)
        error(Error{fmt::format("el comando '{}' terminó sin respuesta", command_), ErrorCode::no_answer,
                    Json{{"command", command_}}});
}

void Reply::ok(Json value) {
    Json envelope = Json::object();
    envelope["id"] = id_;
    envelope["ok"] = std::move(value);
    send(Envelope(std::move(envelope)));
}

void Reply::ok_text(std::string json_text) {
    send(Envelope(id_, std::move(json_text)));
}

void Reply::error(const Error& error) {
    Json envelope = Json::object();
    envelope["id"] = id_;
    Json body = error_json(error);
    body["text"] = error.message;
    envelope["error"] = std::move(body);
    send(Envelope(std::move(envelope)));
}

void Reply::send(const Envelope& envelope) {
    if (!sink_) return;  // answered already: a second answer is dropped
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(envelope);
}

namespace {

Error bad_request(std::string message, std::string_view command = {}) {
    Json params = Json::object();
    if (!command.empty()) params["command"] = std::string(command);
    return Error{std::move(message), ErrorCode::bad_request, std::move(params)};
}

// The id of a call the bridge cannot read, when the message starts with it as the pages write
// their calls ({"id":<integer or plain string>,...}): the page's call then gets an error instead
// of waiting for an answer that never comes.
std::optional<Json> leading_id(std::string_view m) {
    auto skip = [&] {
        while (!m.empty() &&
               (m.front() == ' ' || m.front() == '\t' || m.front() == '\n' || m.front() == '\r'))
            m.remove_prefix(1);
    };
    auto take = [&](std::string_view token) {
        skip();
        if (!m.starts_with(token)) return false;
        m.remove_prefix(token.size());
        return true;
    };
    if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
    skip();
    std::optional<Json> id;
    if (!m.empty() && m.front() == '"') {
        const auto end = m.find_first_of("\"\\", 1);
        if (end == std::string_view::npos || m[end] != '"' || end > 64) return std::nullopt;
        id = Json(std::string(m.substr(1, end - 1)));
        m.remove_prefix(end + 1);
    } else {
        std::size_t n = 0;
        while (n < m.size() && n < 18 && m[n] >= '0' && m[n] <= '9') ++n;
        if (n == 0 || (n < m.size() && m[n] >= '0' && m[n] <= '9')) return std::nullopt;
        id = Json(std::stoll(std::string(m.substr(0, n))));
        m.remove_prefix(n);
    }
    skip();
    if (m.empty() || (m.front() != ',' && m.front() != '}')) return std::nullopt;
    return id;
}

}  // namespace

void CommandBridge::receive(std::string_view page_uri, std::string_view message, Reply::Sink send) {
    // Past the depth bound a message counts as unreadable; only a leading id can be answered.
    auto parsed = parse_json_bounded(message);
    if (!parsed || !parsed->is_object()) {
        if (auto id = leading_id(message))
            Reply(std::move(*id), "", std::move(send)).error(bad_request("mensaje ilegible"));
        return;
    }
    const Json& msg = *parsed;

    if (auto event = msg.find("event"); event != msg.end()) {
        if (!event->is_string() || !is_own_origin(page_uri)) return;
        static const Json no_payload;
        auto payload = msg.find("payload");
        // Handed over by reference: the listeners get the parsed value itself.
        const Json& value = payload != msg.end() ? *payload : no_payload;
        listeners_.dispatch(event->get_ref<const std::string&>(), value);
        if (forward_) forward_(event->get_ref<const std::string&>(), value);
        return;
    }

    auto id = msg.find("id");
    if (id == msg.end() || !(id->is_number_integer() || id->is_string())) return;
    auto cmd = msg.find("cmd");
    const std::string command = cmd != msg.end() && cmd->is_string() ? cmd->get<std::string>() : "";
    Reply reply(*id, command, std::move(send));

    if (!is_own_origin(page_uri)) {
        reply.error(bad_request("origen no permitido"));
        return;
    }
    if (command.empty()) {
        reply.error(bad_request("mensaje sin comando"));
        return;
    }
    // Arguments hold records a page wrote: a key given twice is refused, never silently resolved.
    if (auto strict = parse_json_strict(message); !strict) {
        reply.error(bad_request(
            fmt::format("argumentos inválidos en el comando `{}`: {}", command, strict.error().text()),
            command));
        return;
    }
    auto args = msg.find("args");
    const Json no_args = Json::object();
    const Json& arguments = args != msg.end() && !args->is_null() ? *args : no_args;
    if (!handler_ || !handler_(command, arguments, reply)) {
        reply.error(bad_request(fmt::format("comando desconocido: {}", command), command));
    }
}

}  // namespace qv::platform
