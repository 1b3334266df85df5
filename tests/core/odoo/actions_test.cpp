// The performer's pure helpers: action names, note bodies, the stop wizard, snooze dates.
#include "core/odoo/actions.h"

#include <gtest/gtest.h>

#include "core/odoo/text.h"

namespace qv {
namespace {

// Names match exactly, including case, so "Done" gives nothing. Several names need not resemble
// their kind: "reply" is a note and "timer" starts the timer. A bare "rsvp" is refused, while
// "rsvp_maybe" carries its answer in the name.
TEST(ActionNames, EveryNameARequestMayCarry) {
    const std::pair<const char*, std::optional<ActionKind>> table[] = {
        {"done", ActionKind::done},
        {"rsvp_maybe", ActionKind::rsvp},
        {"reply", ActionKind::note},
        {"timer", ActionKind::timer_start},
        {"timer_stop", ActionKind::timer_stop},
        {"start", ActionKind::start},
        {"rsvp", std::nullopt},
        {"sign", std::nullopt},
        {"Done", std::nullopt},
        {"", std::nullopt},
        {"join", std::nullopt},
    };
    for (const auto& [name, kind] : table) EXPECT_EQ(action_kind_from_name(name), kind) << name;
}

// A blank line ends a paragraph and a single newline becomes a line break, with CRLF read the same
// way as LF.
TEST(NoteHtml, ParagraphsEscapedWithoutAnythingBetween) {
    EXPECT_EQ(note_html("a < b\n\nsegundo\ny"), "<p>a &lt; b</p><p>segundo<br>y</p>");
    EXPECT_EQ(note_html("a < b\r\n\r\nsegundo\r\ny"), "<p>a &lt; b</p><p>segundo<br>y</p>");
    // Paragraphs holding only spaces are dropped, so no empty ones reach the chatter.
    EXPECT_EQ(note_html("\n\n  \n\nx"), "<p>x</p>");
    EXPECT_EQ(optional_note_html("   "), std::nullopt);
    EXPECT_EQ(html_escape(R"(a&<b>"c")"), "a&amp;&lt;b&gt;&quot;c&quot;");
}

// A note whose answer was lost is looked for in the chatter by its body as Odoo stored it.
TEST(NoteHtml, AStoredBodyIsTheNoteSentWhateverFormItsReferencesTake) {
    const std::string sent = note_html("Dice \"sí\" & 'no'\n<ok>");
    const struct {
        const char* stored;
        bool same;
    } cases[] = {
        {"<p>Dice \"sí\" &amp; 'no'<br>&lt;ok&gt;</p>", true},
        {"<p>Dice &quot;sí&quot; &amp; &#39;no&#39;<br>&lt;ok&gt;</p>", true},
        {"<p>Dice &#34;s&#xED;&#x22; &#38; &apos;no&apos;<br/>&#60;ok&#62;</p>", true},
        {"<div><p>Dice  \"sí\"\n&amp;\t'no'<br>&lt;ok&gt;</p></div>", true},
        {"<p>Dice \"si\" &amp; 'no'<br>&lt;ok&gt;</p>", false},
        {"<p>Dice \"sí\" &amp;amp; 'no'<br>&lt;ok&gt;</p>", false},
        {"<p>Dice \"sí\" &amp; 'no'<br>ok</p>", false},
    };
    // Bodies are compared by what they say: references are decoded, runs of whitespace count as
    // one space and a wrapping div is ignored. A changed letter, an ampersand escaped twice or
    // lost angle brackets still make a different note.
    for (const auto& c : cases) EXPECT_EQ(same_note_body(c.stored, sent), c.same) << c.stored;
    // A reference the user typed is text, read once: it is not the character it names.
    EXPECT_TRUE(same_note_body("<p>&amp;quot;</p>", note_html("&quot;")));
    // The note sent is stored with its ampersand escaped, so one decoding gives the six characters
    // the user typed. Both bodies here decode to a lone quote mark instead. Decoding twice would
    // wrongly make them equal.
    EXPECT_FALSE(same_note_body("<p>\"</p>", note_html("&quot;")));
    EXPECT_FALSE(same_note_body("<p>&quot;</p>", note_html("&quot;")));
}

// Both the model name and an integer id are required. An id of 9.5 is not cut to 9, and an answer
// of plain false is simply no wizard.
TEST(StopWizard, OnlyTheWizardWithAnIntegerTimesheet) {
    const auto wizard = [](const char* text) { return timesheet_stop_wizard(Json::parse(text)); };
    EXPECT_EQ(wizard(R"({"res_model": "hr.timesheet.stop.timer.confirmation.wizard",
                         "context": {"default_timesheet_id": 9}})"),
              9);
    EXPECT_EQ(wizard(R"({"res_model": "other", "context": {"default_timesheet_id": 9}})"), std::nullopt);
    EXPECT_EQ(wizard(R"({"res_model": "hr.timesheet.stop.timer.confirmation.wizard",
                         "context": {"default_timesheet_id": 9.5}})"),
              std::nullopt);
    EXPECT_EQ(wizard("false"), std::nullopt);
}

// The form is checked to the character and the day against the calendar: 29 February passes in
// 2024, a leap year, and fails in 2025.
TEST(SnoozeDate, OnlyRealDaysInIsoForm) {
    for (const char* ok : {"2025-03-14", "2024-02-29"}) EXPECT_TRUE(valid_snooze_date(ok)) << ok;
    for (const char* bad :
         {"2025-02-29", "2025-13-01", "2025-3-14", "14-03-2025", "2025-03-14 ", "", "2025-03-1x"})
        EXPECT_FALSE(valid_snooze_date(bad)) << bad;
}

// Two descriptors share this model. A lookup by model alone finds the approval one, so code that
// needs snooze has to look up by action as well.
TEST(Descriptors, PurchaseOrdersOfferSnoozeThroughTheirSecondSource) {
    ASSERT_NE(descriptor_by_model("purchase.order"), nullptr);
    EXPECT_EQ(descriptor_by_model("purchase.order")->key, "purchase_approval");
    ASSERT_NE(descriptor_with_action("purchase.order", ActionKind::snooze), nullptr);
    EXPECT_EQ(descriptor_with_action("purchase.order", ActionKind::snooze)->key, "purchase");
    EXPECT_EQ(model_kind("res.partner"), std::nullopt);
    EXPECT_EQ(model_kind("mail.activity"), Kind::activity);
}

}  // namespace
}  // namespace qv
