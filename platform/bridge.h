// The command bridge between the pages and the native side.
//
// A page sends either a call {"id", "cmd", "args"} or an event {"event", "payload"}. Every call
// gets exactly one reply {"id", "ok": value} or {"id", "error": {"code", "params", "text"}}: the page
// writes an error's sentence from its code and params; the text is the log's. Only pages served by our
// own scheme may call or send events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/common/result.h"
#include "platform/events.h"

namespace qv::platform {

inline constexpr std::string_view APP_SCHEME = "quorvalen";
inline constexpr std::string_view APP_HOST = "app";

// True only for pages of our own scheme and host ("quorvalen://app/...").
bool is_own_origin(std::string_view page_uri);

// One reply on its way to a page: {"id", "ok": value} or {"id", "error": {...}}, written as JSON
// text once, on the answering thread. A value may come already written (a feed of megabytes): it
// is handed on as it is, never read back, and read into a value only for a sink that asks for
// one. Copies share the text; any thread.
class Envelope {
  public:
    explicit Envelope(Json envelope);
    // {"id": id, "ok": <ok_text>}; `ok_text` is one JSON value written by our own writer.
    Envelope(const Json& id, std::string ok_text);

    // The envelope as JSON text, compact, invalid UTF-8 replaced.
    const std::string& text() const { return *text_; }
    std::shared_ptr<const std::string> shared_text() const { return text_; }
    // The call's id; null when the envelope has none.
    const Json& id() const { return id_; }
    // The envelope as a value; a written value is parsed.
    Json json() const;
    operator Json() const { return json(); }

  private:
    std::optional<Json> json_;  // none when the value came written
    Json id_;
    std::shared_ptr<const std::string> text_;
};

// The answer to one call. It answers once; a Reply dropped without an answer answers an error,
// so a page never waits forever. Move it into an asynchronous task to answer later; any thread.
class Reply {
  public:
    using Sink = std::function<void(const Envelope& envelope)>;

    Reply(Json id, std::string command, Sink sink);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply();

    void ok(Json value);
    // A value already written as JSON text by our own writer: sent on without reading it back.
    void ok_text(std::string json_text);
    void error(const Error& error);
    bool answered() const { return !sink_; }

  private:
    void send(const Envelope& envelope);

    Json id_;
    std::string command_;
    Sink sink_;
};

// The command dispatcher. It answers false, without touching the reply, when it does not know
// the command; otherwise it answers through `reply`, at once or later.
using CommandHandler = std::function<bool(const std::string& command, const Json& args, Reply& reply)>;

// Main thread only.
class CommandBridge {
  public:
    explicit CommandBridge(EventListeners& listeners) : listeners_(listeners) {}

    void set_handler(CommandHandler handler) { handler_ = std::move(handler); }
    // Where a page's events go after the native listeners: the shell sends them on to every
    // window, the sending one included.
    void set_event_forwarder(std::function<void(std::string_view event, const Json& payload)> forward) {
        forward_ = std::move(forward);
    }

    // One message from the page at `page_uri`; `send` delivers a reply envelope to that page.
    void receive(std::string_view page_uri, std::string_view message, Reply::Sink send);

    // What runs when the pages' web process has ended, before they load again.
    void set_pages_lost(std::function<void()> lost) { lost_ = std::move(lost); }
    void pages_lost() {
        if (lost_) lost_();
    }

  private:
    EventListeners& listeners_;
    CommandHandler handler_;
    std::function<void(std::string_view, const Json&)> forward_;
    std::function<void()> lost_;
};

}  // namespace qv::platform
