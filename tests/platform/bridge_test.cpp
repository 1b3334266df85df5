/*
 * Follows a page's message into native code and its answer back out. receive() takes the page
 * address, the raw text and a sink; a call goes to the handler with a Reply that puts one envelope
 * into the sink, while an event goes to the listeners and the forwarder and gets no answer. The
 * fixture collects envelopes in replies, so tests can count answers as well as compare them. Two
 * further tests cover the check on links for the opener, and Reply and Envelope without a bridge.
 */
#include "platform/bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace qv::platform {
namespace {

constexpr std::string_view OWN_PAGE = "quorvalen://app/index.html?surface=capture";

// An error as a page receives it: its code and params, and the text the log keeps.
Json page_error(std::string_view code, std::string_view text, Json params = Json::object()) {
    return Json{{"code", code}, {"params", std::move(params)}, {"text", text}};
}

class BridgeTest : public ::testing::Test {
  protected:
    // The sink points back at the fixture, so a Reply that a test keeps has to be gone before the
    // fixture is.
    Reply::Sink sink() {
        return [this](const Json& envelope) { replies.push_back(envelope); };
    }
    Json call(std::string_view cmd) { return Json{{"id", 7}, {"cmd", cmd}, {"args", {{"x", 1}}}}; }

    // Declared ahead of bridge, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    EventListeners listeners;
    CommandBridge bridge{listeners};
    std::vector<Json> replies;
};

TEST_F(BridgeTest, CallsFromAnotherOriginAreRefusedWithoutRunningTheCommand) {
    int ran = 0;
    bridge.set_handler([&](const std::string&, const Json&, Reply& reply) {
        ++ran;
        reply.ok(true);
        return true;
    });
    for (std::string_view page :
         {"https://evil.example/index.html", "quorvalen://other/index.html", "quorvalen://app.evil.example/",
          "QUORVALEN://app/index.html", "file:///tmp/index.html", "about:blank", ""}) {
        replies.clear();
        bridge.receive(page, call("list_instances").dump(), sink());
        ASSERT_EQ(replies.size(), 1u) << page;
        // The refusal carries the call's id, so the page can match it to the request it made.
        EXPECT_EQ(replies[0], (Json{{"id", 7}, {"error", page_error("bad_request", "origen no permitido")}}))
            << page;
    }
    EXPECT_EQ(ran, 0);
}

TEST_F(BridgeTest, EventsFromAnotherOriginAreDropped) {
    int heard = 0;
    listeners.add("panel:close", [&](const Json&) { ++heard; });
    bridge.receive("https://evil.example/", R"({"event":"panel:close","payload":null})", sink());
    EXPECT_EQ(heard, 0);
    // The same text from the own page is heard, which shows that the address alone stopped the
    // first one.
    bridge.receive(OWN_PAGE, R"({"event":"panel:close","payload":null})", sink());
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(replies.empty());
}

TEST_F(BridgeTest, AnUnknownCommandAnswersAnErrorNamingIt) {
    bridge.receive(OWN_PAGE, call("no_such_command").dump(), sink());  // no dispatcher at all
    // Returning false says the command is not known here; the bridge then answers by itself, just
    // as it does with no handler set.
    bridge.set_handler([](const std::string&, const Json&, Reply&) { return false; });
    bridge.receive(OWN_PAGE, call("list_instancess").dump(), sink());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], (Json{{"id", 7},
                                {"error", page_error("bad_request", "comando desconocido: no_such_command",
                                                     {{"command", "no_such_command"}})}}));
    EXPECT_EQ(replies[1], (Json{{"id", 7},
                                {"error", page_error("bad_request", "comando desconocido: list_instancess",
                                                     {{"command", "list_instancess"}})}}));
}

TEST_F(BridgeTest, AKnownCommandGetsItsArgumentsAndAnswersOnce) {
    bridge.set_handler([](const std::string& cmd, const Json& args, Reply& reply) {
        reply.ok(Json{{"cmd", cmd}, {"x", args.at("x")}});
        // The first answer uses up the Reply, so this one does not reach the sink.
        reply.error(Error{"a second answer is dropped"});
        return true;
    });
    bridge.receive(OWN_PAGE, call("echo").dump(), sink());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"id", 7}, {"ok", {{"cmd", "echo"}, {"x", 1}}}}));
}

TEST_F(BridgeTest, AReplyDroppedUnansweredAnswersAnError) {
    std::optional<Reply> kept;
    bridge.set_handler([&](const std::string&, const Json&, Reply& reply) {
        // Moving the Reply out keeps it alive after the handler returns. Returning true marks the
        // command as known, and the moved-from Reply left behind must not answer when it goes
        // away.
        kept.emplace(std::move(reply));  // an asynchronous command takes the reply with it
        return true;
    });
    bridge.receive(OWN_PAGE, call("slow").dump(), sink());
    EXPECT_TRUE(replies.empty());
    // Destroying an unanswered Reply sends the error itself, with the command's name, so the page
    // is not left waiting.
    kept.reset();  // its task ended without answering
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"id", 7},
                                {"error", page_error("no_answer", "el comando 'slow' terminó sin respuesta",
                                                     {{"command", "slow"}})}}));
}

TEST_F(BridgeTest, MalformedMessagesAreIgnoredOrRefused) {
    bridge.receive(OWN_PAGE, "not json", sink());
    bridge.receive(OWN_PAGE, R"({"cmd":"x"})", sink());  // no id: nobody to answer
    EXPECT_TRUE(replies.empty());
    // With an id there is somebody to answer even though the command is missing. The id is a
    // string here and comes back as one.
    bridge.receive(OWN_PAGE, R"({"id":"a"})", sink());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"id", "a"}, {"error", page_error("bad_request", "mensaje sin comando")}}));
}

std::string nested_arrays(std::size_t levels) {
    // For example, 2 levels give [[]].
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST_F(BridgeTest, ADeeplyNestedMessageIsDroppedWithoutHarm) {
    int heard = 0;
    int ran = 0;
    listeners.add("panel:close", [&](const Json&) { ++heard; });
    bridge.set_handler([&](const std::string&, const Json&, Reply& reply) {
        ++ran;
        reply.ok(true);
        return true;
    });
    // That is 600,000 brackets. Code that recursed once per level, in reading or in freeing the
    // value, could run out of stack.
    const std::string deep = nested_arrays(300'000);
    // An event nobody listens to, one that is listened to, and a call.
    bridge.receive(OWN_PAGE, R"({"event":"page:idle","payload":)" + deep + "}", sink());
    bridge.receive(OWN_PAGE, R"({"event":"panel:close","payload":)" + deep + "}", sink());
    bridge.receive(OWN_PAGE, R"({"id":7,"cmd":"echo","args":)" + deep + "}", sink());
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(ran, 0);
    // The call's id leads the message: the page hears that it was not read instead of waiting.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"id", 7}, {"error", page_error("bad_request", "mensaje ilegible")}}));
    replies.clear();

    // A payload that stays within the bound still arrives whole.
    Json got;
    // Added only now, so the first deep message above really had no listener. The bound on depth
    // thus admits 200 levels and refuses 300,000.
    listeners.add("page:idle", [&](const Json& payload) { got = payload; });
    bridge.receive(OWN_PAGE, R"({"event":"page:idle","payload":)" + nested_arrays(200) + "}", sink());
    EXPECT_EQ(got.dump(), nested_arrays(200));
}

TEST_F(BridgeTest, AnUnreadableCallIsAnsweredWhenItsIdCanBeRead) {
    // None of these texts parses as a whole, but the id can be read from the front: the first
    // breaks off inside args, the second has a trailing comma and spaces around its id, and the
    // third is a full object followed by a stray byte. That byte is a literal of its own because
    // raw strings do not process escapes.
    const std::vector<std::pair<std::string, Json>> cases = {
        {R"({"id":12,"cmd":"rio_feed","args":{)", 12},
        {R"( { "id" : "p-3" , "cmd": "x", "args": [1,})", "p-3"},
        {R"({"id":5})"
         "\xff",
         5},
    };
    for (const auto& [message, id] : cases) {
        replies.clear();
        bridge.receive(OWN_PAGE, message, sink());
        ASSERT_EQ(replies.size(), 1u) << message;
        EXPECT_EQ(replies[0], (Json{{"id", id}, {"error", page_error("bad_request", "mensaje ilegible")}}))
            << message;
    }
    // No leading id, or one that is not plainly an integer or a string: nobody to answer.
    for (std::string_view message : {R"({"cmd":"x","id":3,)", R"({"id":3.5,"cmd")", R"({"id":"a\"b","cmd")",
                                     R"({"id":123456789012345678901,)", R"([{"id":1}])"}) {
        replies.clear();
        bridge.receive(OWN_PAGE, message, sink());
        // In turn: the id is not the first key, it is a fraction, it holds an escaped quote, it
        // has 21 digits and so exceeds 64 bits, or the message is an array.
        EXPECT_TRUE(replies.empty()) << message;
    }
}

TEST_F(BridgeTest, ARepeatedKeyInTheArgumentsIsRefusedWithoutRunningTheCommand) {
    int ran = 0;
    bridge.set_handler([&](const std::string&, const Json&, Reply& reply) {
        ++ran;
        reply.ok(true);
        return true;
    });
    // The repeat sits inside config, one level below args, so checking the top keys alone would
    // miss it. Many JSON readers quietly keep one of the two values; here the call is refused
    // before the handler runs.
    bridge.receive(OWN_PAGE,
                   R"({"id":3,"cmd":"save_instance","args":{"config":{"instance":"a","instance":"b"}}})",
                   sink());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].at("id"), 3);
    EXPECT_EQ(replies[0].at("error"),
              page_error("bad_request",
                         "argumentos inválidos en el comando `save_instance`: duplicate field `instance`",
                         {{"command", "save_instance"}}));
    EXPECT_EQ(ran, 0);
}

TEST(OpenerTest, OnlyWebLinksMayLeave) {
    // The scheme is matched without regard to case here, unlike the page address that the bridge
    // checks.
    for (std::string_view url :
         {"https://odoo.example.com/web#id=4", "http://localhost:8069", "HTTPS://x.io"}) {
        EXPECT_TRUE(is_web_url(url)) << url;
    }
    for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "quorvalen://app/index.html",
                                 "https:x", "https:///path", "ftp://x", "", "odoo.example.com"}) {
        EXPECT_FALSE(is_web_url(url)) << url;
    }
}

TEST_F(BridgeTest, PageEventsReachNativeListenersAndGoOnToEveryWindowOnlyFromOwnPages) {
    std::vector<std::pair<std::string, Json>> forwarded;
    int heard = 0;
    listeners.add("theme:changed", [&](const Json&) { ++heard; });
    // The forwarder is given the event's name and its parsed payload, not the raw message.
    bridge.set_event_forwarder([&](std::string_view event, const Json& payload) {
        forwarded.emplace_back(std::string(event), payload);
    });
    const Json event{{"event", "theme:changed"}, {"payload", "dark"}};
    bridge.receive("https://evil.example/", event.dump(), sink());
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(heard, 0);
    bridge.receive(OWN_PAGE, event.dump(), sink());
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].first, "theme:changed");
    EXPECT_EQ(forwarded[0].second, "dark");
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(replies.empty());
}

// A value written as JSON text reaches the page byte for byte: never read back and written again
// (a feed of megabytes would pay for both), while a sink that wants a value still gets one.
TEST(Envelope, AWrittenValueIsHandedOnAsItIs) {
    std::optional<std::string> text;
    std::optional<Json> value;
    {
        Reply reply(Json("k1"), "rio_feed", [&](const Envelope& envelope) {
            text = envelope.text();
            value = envelope.json();
        });
        // The text is chosen to show any rewriting: 2.50 could come back as 2.5, the keys could
        // change order, and the escaped letter could be written out. The value read through json()
        // does have the letter decoded.
        reply.ok_text(R"({"b":1,"a":2.50,"t":"\u00e9"})");
        reply.error(Error{"second answer, dropped"});
    }
    ASSERT_TRUE(text && value);
    EXPECT_EQ(*text, R"({"id":"k1","ok":{"b":1,"a":2.50,"t":"\u00e9"}})");
    EXPECT_EQ(value->at("ok").at("t"), "é");
    EXPECT_EQ(value->at("id"), "k1");

    // Other answers read the same as before, also through a sink that takes a value.
    std::vector<Json> plain;
    // A sink may take a plain value or an Envelope; this Reply and the next use one of each, and
    // both answer before the temporary is destroyed.
    Reply(Json(2), "x", [&](const Json& envelope) { plain.push_back(envelope); }).ok(Json{{"n", 1}});
    Reply(Json(3), "x", [&](const Envelope& envelope) {
        plain.push_back(Json::parse(envelope.text()));
    }).error(Error{"mal", ErrorCode::offline, Json{{"cause", {{"code", "upstream_timeout"}}}}});
    EXPECT_EQ(plain,
              (std::vector<Json>{
                  {{"id", 2}, {"ok", {{"n", 1}}}},
                  {{"id", 3},
                   {"error", page_error("offline", "mal", {{"cause", {{"code", "upstream_timeout"}}}})}}}));
}

}  // namespace
}  // namespace qv::platform
