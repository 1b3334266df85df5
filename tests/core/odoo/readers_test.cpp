/*
 * Checks the helpers that turn Odoo's JSON rows into typed values, and those that build domains,
 * item metadata and note HTML. Most cases go through row, which parses literal JSON so that a test
 * shows the data in the form it has on the wire. One rule runs through the readers: Odoo writes
 * false where a value is absent, and false, a missing key or a wrong type gives an empty result
 * and not an error. Parsing an item uid is different, as a bad one returns an error with a
 * message. The last block checks how the list of followed users is cleaned.
 */
#include "core/odoo/readers.h"
#include "core/odoo/source.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Json row(std::string_view text) {
    return Json::parse(text);
}

TEST(OdooReaders, TextFieldsReadOdooFalseShapesAsNoValue) {
    // Tabs, spaces and no-break spaces are trimmed from both ends, and text made only of blanks
    // counts as no value. A number is not turned into text.
    Json r = row(R"({"a":"  Ana \t","b":"   ","c":false,"d":7,"e":null,"f":["x"],"nb":"\u00a0Ana\u00a0"})");
    EXPECT_EQ(row_str(r, "a"), "Ana");
    EXPECT_EQ(row_str(r, "nb"), "Ana");
    for (auto f : {"b", "c", "d", "e", "f", "missing"}) EXPECT_EQ(row_str(r, f), std::nullopt) << f;
    // The row itself may be something other than an object; that too reads as no value.
    EXPECT_EQ(row_str(Json(false), "a"), std::nullopt);
}

TEST(OdooReaders, IntegersAndIds) {
    // 9223372036854775808 is one more than a signed 64-bit integer can hold, so it has to be
    // refused and not wrapped to a negative number. 2.0 is refused as well, because the type
    // counts and not the value.
    Json r = row(R"({"id":42,"neg":-3,"real":2.0,"big":9223372036854775808,"txt":"5","f":false,
                     "ids":[1,2.5,"x",4,-7,9223372036854775808],"no_ids":false})");
    EXPECT_EQ(row_id(r), 42);
    EXPECT_EQ(row_int(r, "neg"), -3);
    for (auto f : {"real", "big", "txt", "f", "missing"}) EXPECT_EQ(row_int(r, f), std::nullopt) << f;
    // Unusable elements are dropped one by one and the rest keep their order, so a single bad
    // entry does not empty the list.
    EXPECT_EQ(row_ids(r, "ids"), (std::vector<std::int64_t>{1, 4, -7}));
    EXPECT_TRUE(row_ids(r, "no_ids").empty());
    EXPECT_TRUE(row_ids(r, "missing").empty());
}

TEST(OdooReaders, Many2one) {
    Json r = row(R"({"a":[5,"Ana "],"b":[5],"c":false,"d":["5","Ana"],"e":[],"f":[5,false],"g":[2.5,"x"]})");
    // The name keeps its trailing space here, unlike text read through row_str.
    EXPECT_EQ(row_many2one(r, "a"), (Many2one{5, "Ana "}));
    // An absent or false name becomes an empty string, because the id alone is still useful. A bad
    // id, such as "5" or 2.5, discards the whole value.
    EXPECT_EQ(row_many2one(r, "b"), (Many2one{5, ""}));
    EXPECT_EQ(row_many2one(r, "f"), (Many2one{5, ""}));
    for (auto f : {"c", "d", "e", "g", "missing"}) EXPECT_EQ(row_many2one(r, f), std::nullopt) << f;
}

TEST(OdooReaders, CursorAndNewestFirstOrder) {
    Json same = row(R"({"id":3,"write_date":"2025-03-10 10:00:00"})");
    Json older = row(R"({"id":4,"write_date":"2025-03-10 09:59:59"})");
    // A row in exactly the cursor's second still counts, while one second earlier does not. With
    // no cursor, a row needs just an id and a date.
    EXPECT_EQ(row_cursor_after(same, "2025-03-10 10:00:00"),
              (std::pair<std::int64_t, std::string>{3, "2025-03-10 10:00:00"}));
    EXPECT_EQ(row_cursor_after(older, "2025-03-10 10:00:00"), std::nullopt);
    EXPECT_TRUE(row_cursor_after(older, std::nullopt));
    EXPECT_EQ(row_cursor_after(row(R"({"id":3,"write_date":false})"), std::nullopt), std::nullopt);
    EXPECT_EQ(row_cursor_after(row(R"({"write_date":"2025"})"), std::nullopt), std::nullopt);

    std::vector<Json> rows = {older, row(R"({"id":1})"), same,
                              row(R"({"id":9,"write_date":"2025-03-10 10:00:00"})")};
    // Newest first, with the higher id winning a tie, so 9 comes before 3. The row without a date
    // sorts last.
    std::sort(rows.begin(), rows.end(), cmp_write_date_id);
    std::vector<std::int64_t> order;
    for (const auto& r : rows) order.push_back(*row_id(r));
    EXPECT_EQ(order, (std::vector<std::int64_t>{9, 3, 4, 1}));
}

TEST(OdooReaders, DomainBuildersKeepOrderAndShapes) {
    Domain d;
    push_term_int(d, "user_ids", "in", 7);
    // In an Odoo domain "|" stands before the two terms it joins, here active and name. Changing
    // the order of the entries would change what the domain means.
    d.emplace_back("|");
    push_term_bool(d, "active", "=", true);
    push_term_str(d, "name", "ilike", "ana");
    Domain more;
    // The ids stay in the order given, 3 before 1.
    push_in_ids_term(more, "id", "not in", {3, 1});
    push_term(more, "date_deadline", "!=", Json(false));
    extend_domain(d, more);
    EXPECT_EQ(domain_to_value(d).dump(),
              R"([["user_ids","in",7],"|",["active","=",true],["name","ilike","ana"],["id","not in",[3,1]],)"
              R"(["date_deadline","!=",false]])");
    // An empty domain must be an empty list, not null.
    EXPECT_EQ(domain_to_value({}).dump(), "[]");
}

TEST(OdooReaders, MetaSettersReplaceInPlace) {
    Json meta = Json::object();
    meta_set_string(meta, "a", "x");
    meta_set_count(meta, "n", std::int64_t{-2});
    // Overwrites the string set above with a bool. The key stays in first place, as the dumped
    // text at the end shows.
    meta_set_bool(meta, "a", true);
    meta_set_assignee_ids(meta, {4, 2});
    // Sets the count to 1 and leaves the two assignee ids as they are.
    meta_set_sole_assignee(meta);
    meta_set_value(meta, "document", row(R"({"amount":5,"currency":"EUR","name":"F1"})"));
    meta_set_value(meta, "approval", Json("not an object"));
    // Removes amount and currency from the document and keeps its name. The approval, which is not
    // an object, is left untouched.
    strip_amounts(meta);
    EXPECT_EQ(meta.dump(),
              R"({"a":true,"n":-2,"assignee_ids":[4,2],"assignee_count":1,"document":{"name":"F1"},)"
              R"("approval":"not an object"})");
}

TEST(OdooReaders, RowParsersSkipRowsWithoutIdOrName) {
    std::vector<Json> rows = {row(R"({"id":1,"name":" Ana ","login":false})"),
                              row(R"({"id":2,"name":false})"), row(R"({"id":false,"name":"X"})"),
                              row(R"({"id":3,"name":"Bo","login":"bo@x"})")};
    auto users = parse_user_login_rows(rows);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0], (UserLoginRow{1, "Ana", std::nullopt}));
    EXPECT_EQ(users[1], (UserLoginRow{3, "Bo", "bo@x"}));
    // Collecting ids needs no name, so row 2 appears here although the user parser skipped it; the
    // row whose id is false is left out of both.
    EXPECT_EQ(ids_of_rows(rows), (std::vector<std::int64_t>{1, 2, 3}));

    auto choices = parse_id_name_rows_with_current(rows, 3);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_FALSE(choices[0].current);
    EXPECT_TRUE(choices[1].current);
    // The id of a choice is held as a JSON value, hence the comparison with Json(3).
    EXPECT_EQ(choices[1].id, Json(3));

    EXPECT_EQ(parse_user_partner_row(row(R"({"id":1,"name":"A","partner_id":false})")),
              (UserPartnerRow{1, "A", std::nullopt}));
    EXPECT_EQ(parse_user_partner_row(row(R"({"id":1,"name":"A","partner_id":[8,"A"]})")),
              (UserPartnerRow{1, "A", 8}));
    // A user without a picture still gives a row, but a picture without an id gives none.
    EXPECT_EQ(parse_avatar_row(row(R"({"id":1,"avatar_128":false})")), (AvatarRow{1, std::nullopt}));
    EXPECT_EQ(parse_avatar_row(row(R"({"avatar_128":"iVBOR"})")), std::nullopt);
    EXPECT_EQ(parse_company_row(row(R"({"id":6,"name":"P","company_id":[2,"ACME"]})")),
              (CompanyProjectRow{6, "P", Many2one{2, "ACME"}}));
    EXPECT_EQ(parse_company_row(row(R"({"id":6,"name":"P","company_id":false})")),
              (CompanyProjectRow{6, "P", std::nullopt}));
    // A message with no type is shown; the two notification types are what gets hidden.
    EXPECT_TRUE(shown_in_chatter(row(R"({"message_type":false})")));
    EXPECT_TRUE(shown_in_chatter(row(R"({"message_type":"comment"})")));
    EXPECT_FALSE(shown_in_chatter(row(R"({"message_type":"notification"})")));
    EXPECT_FALSE(shown_in_chatter(row(R"({"message_type":"user_notification"})")));
}

// Block tags and br become line breaks, empty lines vanish and other tags leave no trace. An
// unclosed "<" drops the rest of the text, while a lone ">" stays. Unknown entities are kept as
// written.
TEST(OdooReaders, ChatterHtmlToText) {
    struct Case {
        std::string_view html, want;
    } cases[] = {
        {"<p>Hola&nbsp;<b>Ana</b></p><p>&lt; ok &gt;</p>", "Hola Ana\n< ok >"},
        // Entities are decoded once: an escaped entity stays an entity.
        {"<p>&amp;lt;b&amp;gt; &amp;amp;</p>", "&lt;b&gt; &amp;"},
        {"<p>a &quot;b&quot; c&#39;s &unknown;</p>", "a \"b\" c's &unknown;"},
        {"uno<br/>dos<BR>tres<br />\r\ncuatro", "uno\ndos\ntres\ncuatro"},
        {"<div>a</div><ul><li>b</li><li>c</li></ul><table><tr><td>d</td></tr></table>", "a\nb\nc\nd"},
        {"x > y <span>z", "x > y z"},
        {"texto <sin cerrar", "texto"},
        {"<p>  </p><p></p>", ""},
        {"", ""},
        // A closing block tag ends the line too.
        {"<p>Hello</p>World", "Hello\nWorld"},
        {"<div>a</div>b<li>c</li>d", "a\nb\nc\nd"},
        // Numeric references, decimal and hexadecimal, and every named one.
        {"<p>it&#x27;s &#39;ok&#39; &#233;t&eacute; &copy; &euro;&hellip;</p>", "it's 'ok' été © €…"},
        {"&#xE9;&#XE9;&Eacute;", "ééÉ"},
        // A no-break space, written or referenced, is a space: trimmed at the ends of a line.
        {"<p>&nbsp;a&nbsp;b\xC2\xA0</p>", "a b"},
        {"<p>a<style>p{color:red}</style><script>alert(1)</script>b</p>", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.want) << c.html;
}

TEST(OdooReaders, ChatterMessageInTheUserZone) {
    auto madrid = *TimeZone::locate("Europe/Madrid");
    // 23:30 UTC becomes 00:30 on the following day, with the winter offset of +01:00.
    auto msg = parse_chatter_message(
        row(R"({"id":12,"author_id":[3,"Ana"],"date":"2025-03-10 23:30:00","body":"<p>hola</p>"})"), madrid);
    EXPECT_EQ(msg, (ChatterMessage{12, "Ana", "2025-03-11T00:30:00+01:00", "hola"}));
    // Nothing usable in the row still gives a message, with its fields at their defaults, and not
    // a failure.
    EXPECT_EQ(parse_chatter_message(row(R"({"author_id":false,"date":false,"body":false})"), madrid),
              ChatterMessage{});
}

TEST(OdooReaders, NoteHtml) {
    const struct {
        std::string_view text;
        // Empty when the text is blank, so that no note with an empty paragraph is built.
        std::optional<std::string> html;
    } cases[] = {
        {"  a < b\nTom & Jerry > x  ", "<p>a &lt; b<br>Tom &amp; Jerry &gt; x</p>"},
        {"&lt;", "<p>&amp;lt;</p>"},
        {" \n\t ", std::nullopt},
        // Quotes stay as typed: Odoo stores them so in text, and a lost answer is found by it.
        {"dice \"sí\" y 'no'", "<p>dice \"sí\" y 'no'</p>"},
    };
    // The ends are trimmed and inner line breaks become br. An ampersand is escaped even if it
    // already starts an entity: "&lt;" turns into "&amp;lt;", so the reader sees exactly what was
    // typed.
    for (const auto& c : cases) EXPECT_EQ(text_to_note_html(c.text), c.html) << c.text;
}

TEST(OdooReaders, ParseItemUid) {
    struct Case {
        std::string_view uid;
        std::string_view model;
        std::int64_t id;
        // Left empty when parsing should succeed; the loop chooses its branch by this.
        std::string_view error;
    } cases[] = {
        {"abc:project.task:42", "project.task", 42, ""},
        {"abc:x:y.z:-7", "x:y.z", -7, ""},
        {"abc:helpdesk.ticket:+9", "helpdesk.ticket", 9, ""},
        {"abc:project.task:", "", 0, "id no numerico en abc:project.task:"},
        {"abc:project.task:4x", "", 0, "id no numerico en abc:project.task:4x"},
        {"abc:project.task:+-4", "", 0, "id no numerico en abc:project.task:+-4"},
        {"abc:project.task:-", "", 0, "id no numerico en abc:project.task:-"},
        {"abc:m:99999999999999999999", "", 0, "id no numerico en abc:m:99999999999999999999"},
        {"abc:42", "", 0, "uid sin id: abc:42"},
        {"abc", "", 0, "uid sin instancia: abc"},
    };
    for (const auto& c : cases) {
        // The instance ends at the first colon and the id begins after the last one, so a model
        // may contain colons: "abc:x:y.z:-7" gives x:y.z and -7. One leading sign is accepted, two
        // are not, and an id too large for 64 bits is reported as not numeric.
        auto got = parse_item_uid(c.uid);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.uid;
            EXPECT_EQ(got->first, c.model);
            EXPECT_EQ(got->second, c.id);
        } else {
            ASSERT_FALSE(got) << c.uid;
            EXPECT_EQ(got.error().message, c.error);
            EXPECT_EQ(got.error().kind, ErrorKind::upstream_error);
            // A malformed uid stays malformed, so the error must not invite a retry.
            EXPECT_FALSE(got.error().transient);
        }
    }
}

TEST(OdooReaders, SmallHelpers) {
    EXPECT_EQ(null_value_keys(row(R"({"b":null,"a":1,"c":null})")), (std::vector<std::string>{"b", "c"}));
    auto state = client_state_from_user("Europe/Madrid", "es_ES");
    EXPECT_EQ(state.tz, "Europe/Madrid");
    EXPECT_EQ(state.lang, "es_ES");
    // The base context starts as an empty object and not as null, and the uid is unset because no
    // login has taken place.
    EXPECT_EQ(state.base_context, Json::object());
    EXPECT_FALSE(state.uid);
    EXPECT_FALSE(field_set_contains({}, "name"));
    EXPECT_TRUE(field_set_contains({"name", "id"}, "name"));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(FollowScopeTest, DedupKeepsOtherPositiveIdsAscendingOnce) {
    // The user's own id 3, the repeated 9 and the values 0 and -2 are dropped, and the rest is
    // sorted, which leaves 5 and 9.
    const FollowScope scope = dedup_user_ids(3, {9, 3, 5, 9, 0, -2}, true);
    EXPECT_EQ(scope.ids, (std::vector<std::int64_t>{5, 9}));
    EXPECT_EQ(scope.uid, 3);
    EXPECT_TRUE(scope.delegado);
    EXPECT_FALSE(scope.sin_responsable);
    // A list with nothing but the user's own id and invalid ones ends up empty.
    EXPECT_TRUE(dedup_user_ids(3, {3, 3, -1}, false).ids.empty());
}

}  // namespace
}  // namespace qv
