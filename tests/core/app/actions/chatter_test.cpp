// Item chatter and the follow-up note against the fake Odoo.
#include <gtest/gtest.h>

#include "core/app/actions/decide.h"
#include "core/odoo/decisions.h"
#include "tests/core/app/actions/write_fixture.h"

namespace qv::test {
namespace {

// Seeds chatter rows straight into the fake Odoo, so each test picks the type, date and document
// of a message and then checks what item_chatter or the follow-up note functions make of them.
class ChatterTest : public WriteFixture {
  public:
    // Dates use Odoo's own form, UTC without an offset. No author is set, so a test that needs one
    // writes author_id on the returned id afterwards.
    fake::Id message(const std::string& model, fake::Id res_id, const std::string& type,
                     const std::string& body, const std::string& date) {
        return odoo.create(
            "mail.message",
            {{"model", model}, {"res_id", res_id}, {"message_type", type}, {"body", body}, {"date", date}});
    }
};

TEST_F(ChatterTest, OlderConversationShowsBehindManyNotifications) {
    const fake::Id t = odoo.create("project.task", {{"name", "t"}});
    message("project.task", t, "comment", "<p>primera</p>", "2026-01-01 09:00:00");
    message("project.task", t, "comment", "<p>segunda</p>", "2026-01-02 09:00:00");
    // Sixteen notifications, all newer than both comments and one more than the fifteen entries
    // item_chatter returns at most. If the limit were applied before notifications are filtered
    // out, they would fill it and neither comment would appear.
    for (int i = 0; i < 16; ++i)
        message("project.task", t, "notification", "<p>Etapa cambiada</p>",
                fmt::format("2026-02-01 09:{:02}:00", i));
    auto out = item_chatter(uid_of("project.task", t), host, fc.cache());
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 2u) << out->dump();
    EXPECT_EQ((*out)[0]["body"], "segunda");
    EXPECT_EQ((*out)[1]["body"], "primera");
}

// As Odoo's chatter: neither the system's notifications nor a mail to one user alone ("You have
// been assigned..."), and a person by the name on their contact, not "Company, Name".
TEST_F(ChatterTest, ShowsWhatOdoosChatterShowsOfPeople) {
    const fake::Id company = odoo.create("res.partner", {{"name", "YourCompany"}, {"is_company", true}});
    // The parent company is what makes Odoo's display name "YourCompany, Marc Demo"; without it
    // the author check below could not tell the two names apart.
    const fake::Id marc = odoo.create("res.partner", {{"name", "Marc Demo"}, {"parent_id", company}});
    const fake::Id t = odoo.create("project.task", {{"name", "t"}});
    const fake::Id said = message("project.task", t, "comment", "<p>Listo</p>", "2026-01-01 09:00:00");
    odoo.write("mail.message", {said}, {{"author_id", marc}});
    message("project.task", t, "notification", "<p>Etapa cambiada</p>", "2026-01-01 09:01:00");
    // user_notification is a message type of its own, so a filter that drops only "notification"
    // would let this one through.
    message("project.task", t, "user_notification", "<p>Dear Marc Demo, You have been assigned</p>",
            "2026-01-01 09:02:00");
    auto out = item_chatter(uid_of("project.task", t), host, fc.cache());
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 1u) << out->dump();
    EXPECT_EQ((*out)[0]["id"], said);
    EXPECT_EQ((*out)[0]["author"], "Marc Demo");
    EXPECT_EQ((*out)[0]["body"], "Listo");
}

TEST_F(ChatterTest, AtMostFifteenNewestAsPlainText) {
    const fake::Id t = odoo.create("project.task", {{"name", "t"}});
    // With the March message below there are eighteen comments. The fifteen newest are that one
    // and then m16 down to m3, so m0, m1 and m2 fall off and index 14 holds m3.
    for (int i = 0; i < 17; ++i)
        message("project.task", t, "comment", fmt::format("<p>m{}</p>", i),
                fmt::format("2026-01-01 10:{:02}:00", i));
    // The body holds &amp;lt; on purpose: one decoding gives &lt;, while a second would turn it
    // into a bare < that the author never typed. The two paragraphs show that a paragraph break
    // becomes a newline.
    const fake::Id m =
        message("project.task", t, "comment", "<p>uno</p><p>a &amp;lt; b &amp; c</p>", "2026-03-01 10:00:00");
    auto out = item_chatter(uid_of("project.task", t), host, fc.cache());
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 15u);
    // Entities decoded once: the text the author typed was "a &lt; b".
    EXPECT_EQ((*out)[0].dump(), fmt::format(R"({{"id":{},"author":null,"at":"2026-03-01T10:00:00+00:00",)"
                                            R"("body":"uno\na &lt; b & c"}})",
                                            m));
    EXPECT_EQ((*out)[14]["body"], "m3");
}

// A note and the mail it sends are stamped the same second: the later written reads first, and
// the same on every read.
TEST_F(ChatterTest, MessagesOfOneSecondComeNewestIdFirst) {
    const fake::Id t = odoo.create("project.task", {{"name", "t"}});
    const fake::Id first = message("project.task", t, "comment", "<p>nota</p>", "2026-01-01 09:00:00");
    const fake::Id second = message("project.task", t, "email", "<p>correo</p>", "2026-01-01 09:00:00");
    // Created last, so it has the highest id but the earliest date. It must still come last: the
    // date orders first and the id only settles a tie.
    const fake::Id older = message("project.task", t, "comment", "<p>antes</p>", "2026-01-01 08:59:59");
    auto out = item_chatter(uid_of("project.task", t), host, fc.cache());
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[0]["id"], second);
    EXPECT_EQ((*out)[1]["id"], first);
    EXPECT_EQ((*out)[2]["id"], older);
}

TEST_F(ChatterTest, ActivityShowsItsDocument) {
    const fake::Id t = odoo.create("project.task", {{"name", "t"}});
    // The activity points at the task through res_model and res_id, and its chatter is read from
    // there.
    const fake::Id a = odoo.create(
        "mail.activity", {{"res_model", "project.task"}, {"res_id", t}, {"date_deadline", "2026-01-01"}});
    message("project.task", t, "comment", "<p>del documento</p>", "2026-01-01 09:00:00");
    // Stored on the activity record itself, so it must not show up beside the document's message.
    message("mail.activity", a, "comment", "<p>de la actividad</p>", "2026-01-01 09:00:00");
    auto out = item_chatter(uid_of("mail.activity", a), host, fc.cache());
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0]["body"], "del documento");
    // No connected instance answers to the prefix Z, so the uid gives an error rather than an
    // empty list.
    EXPECT_EQ(error_of(item_chatter("Z:project.task:1", host, fc.cache()).error()),
              error_is("connection_gone", "esa instancia ya no está conectada"));
}

TEST_F(ChatterTest, FollowNoteEscapesEveryInsertedText) {
    odoo.write("res.users", {ana}, {{"name", R"(Ana "A" <&>)"}});
    odoo.write("res.users", {ben}, {{"name", R"(Ben & "Co" <x>)"}});
    const fake::Id carl = odoo.add_user({.login = "carl", .api_key = "k-carl", .name = "Carl<"});
    // With no partner there is nobody to link or notify: Carl becomes plain escaped text in the
    // note and is missing from partner_ids.
    odoo.write("res.users", {carl}, {{"partner_id", false}});
    // A many2one reads as an id and name pair; the first element is the partner id expected in the
    // link.
    const Json ben_partner = odoo.value("res.users", ben, "partner_id")[0];

    auto connected = connect_for_write(configs[0], host);
    ASSERT_TRUE(connected);
    // Ana is both the acting user and a recipient. She is named as the author but not mentioned,
    // which leaves Ben and Carl. The date carries angle brackets because it is inserted into the
    // HTML too.
    auto note = follow_note_text(*connected->client, ana, {ben, ana, carl}, "en-GB", "snooze",
                                 Json{{"date", "<2026-01-05>"}});
    ASSERT_TRUE(note) << note.error().text();
    EXPECT_EQ(
        note->html,
        "<p>Snoozed to &lt;2026-01-05&gt; from Quorvalen (follow-up) by Ana &quot;A&quot; &lt;&amp;&gt;. "
        "<a href=\"#\" class=\"o_mail_redirect\" data-oe-id=\"" +
            ben_partner.dump() +
            "\" data-oe-model=\"res.partner\" target=\"_blank\">@Ben &amp; &quot;Co&quot; &lt;x&gt;</a> "
            "@Carl&lt;</p>");
    EXPECT_EQ(note->partner_ids, std::vector<std::int64_t>{ben_partner.get<std::int64_t>()});

    // When the only recipient is the acting user, no mention remains and the note ends at the full
    // stop.
    auto alone = follow_note_text(*connected->client, ana, {ana}, "es", "done", {});
    EXPECT_EQ(alone->html,
              "<p>Marcado como hecho desde Quorvalen (seguimiento) por Ana &quot;A&quot; &lt;&amp;&gt;.</p>");
}

TEST_F(ChatterTest, FollowNotePostedOnTheDocument) {
    const fake::Id t = odoo.create("project.task", {{"name", "t"}});
    const fake::Id a = odoo.create(
        "mail.activity", {{"res_model", "project.task"}, {"res_id", t}, {"date_deadline", "2026-01-01"}});
    auto connected = connect_for_write(configs[0], host);
    ASSERT_TRUE(connected);
    OdooApi& client = *connected->client;
    // Posting to the activity must reach message_post on its task, as the recorded model shows.
    ASSERT_TRUE(post_follow_note(client, "mail.activity", a, FollowNote{"<p>x</p>", {}}));
    auto posts = calls("message_post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].model, "project.task");
    // body_is_html makes Odoo take the body as markup; without it the tags would be escaped and
    // shown as text.
    EXPECT_NE(posts[0].body.find(R"({"body":"<p>x</p>","body_is_html":true,"message_type":"comment",)"
                                 R"("subtype_xmlid":"mail.mt_note")"),
              std::string::npos)
        << posts[0].body;
    // An empty recipient list is left out of the call, not sent as an empty argument.
    EXPECT_FALSE(posts[0].kwargs.contains("partner_ids"));

    // The call itself succeeds but returns false instead of a message id, which must count as a
    // failure, and not a transient one.
    odoo.on_method("project.task", "message_post",
                   [](fake::MethodCall&) -> fake::Rpc<Json> { return false; });
    auto refused = post_follow_note(client, "project.task", t, FollowNote{"<p>x</p>", {3}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "[upstream_error] message_post no devolvió el mensaje creado (project.task)");
    EXPECT_FALSE(refused.error().transient);
}

}  // namespace
}  // namespace qv::test
