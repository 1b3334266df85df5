#include "platform/bridge.h"

#include "core/common/json_bounded.h"

#include <fmt/format.h>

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
    : json_(std::move(envelope)), text_(std::make_shared<const std::string>(written(*json_))) {}

Envelope::Envelope(const Json& id, std::string ok_text) {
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
    if (sink_) error(fmt::format("el comando '{}' terminó sin respuesta", command_));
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

void Reply::error(std::string text) {
    Json envelope = Json::object();
    envelope["id"] = id_;
    envelope["error"] = std::move(text);
    send(Envelope(std::move(envelope)));
}

void Reply::send(const Envelope& envelope) {
    if (!sink_) return;  // answered already: a second answer is dropped
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(envelope);
}

void CommandBridge::receive(std::string_view page_uri, std::string_view message, Reply::Sink send) {
    // Past the depth bound a message counts as unreadable: answering it would need its id.
    auto parsed = parse_json_bounded(message);
    if (!parsed || !parsed->is_object()) return;  // nothing to answer to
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
        reply.error("origen no permitido");
        return;
    }
    if (command.empty()) {
        reply.error("mensaje sin comando");
        return;
    }
    // Arguments hold records a page wrote: a key given twice is refused, never silently resolved.
    if (auto strict = parse_json_strict(message); !strict) {
        reply.error(
            fmt::format("argumentos inválidos en el comando `{}`: {}", command, strict.error().text()));
        return;
    }
    auto args = msg.find("args");
    const Json no_args = Json::object();
    const Json& arguments = args != msg.end() && !args->is_null() ? *args : no_args;
    if (!handler_ || !handler_(command, arguments, reply)) {
        reply.error(fmt::format("comando desconocido: {}", command));
    }
}

}  // namespace qv::platform
