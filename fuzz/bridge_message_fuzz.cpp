// libFuzzer target for the bridge's reader of page messages: any text from any page must end in
// at most one reply per call, and a page outside our scheme reaches no handler and gets only a
// refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "platform/bridge.h"
#include "platform/events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the page, so that the origin check is fuzzed too.
    const bool own = (data[0] & 1) == 0;
    const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
    qv::platform::EventListeners listeners;
    qv::platform::CommandBridge bridge(listeners);
    int handled = 0;
    bridge.set_handler([&](const std::string& command, const qv::Json&, qv::platform::Reply& reply) {
        ++handled;
        if (command == "unknown") return false;
        if (command == "fail")
            reply.error(qv::Error{"no"});
        else if (command != "drop")
            reply.ok(qv::Json::object());
        return true;
    });
    bridge.set_event_forwarder([](std::string_view, const qv::Json&) {});
    int replies = 0;
    bool refused = true;
    bridge.receive(own ? "quorvalen://app/index.html" : "https://evil.example.com/", message,
                   [&](const qv::Json& envelope) {
                       ++replies;
                       refused = refused && envelope.contains("error") && !envelope.contains("ok");
                   });
    if (replies > 1 || (!own && (handled > 0 || !refused))) std::abort();
    return 0;
}
