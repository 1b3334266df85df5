/*
 * These tests turn a line typed in Spanish into a title, a kind, a due date, a time and hints for
 * the connection and the project. Most of them feed parse_capture a line with a fixed day, so that
 * relative words such as "mañana" have one right answer; one test lets it take the day from a
 * clock and the system zone. The rest check the steps it rests on: folding text for matching,
 * cutting a match out of the original line and taking a marked word.
 */
#include "core/app/capture/parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/turkish_locale.h"

namespace qv::capture {
namespace {

using namespace std::chrono;

// A Monday.
constexpr year_month_day TODAY{year{2025}, June, day{2}};

// A year_month_day cannot have days added to it directly, so the sum goes through sys_days, which
// also carries it over the end of a month.
year_month_day in_days(int n) {
    return year_month_day(sys_days(TODAY) + days(n));
}

// An empty optional means that nothing was found and differs from zero: minutes of 0 are midnight,
// as for "12am", and due_in_days of 0 is today. Days are counted from TODAY and may be negative.
struct Case {
    const char* line;
    std::string title;
    std::string kind;
    std::optional<int> due_in_days;
    std::optional<int> minutes;
    std::optional<std::string> instance = std::nullopt;
    std::optional<std::string> project = std::nullopt;
};

TEST(ParseCapture, Table) {
    // A recognised word is cut out of the line and the title is what remains. In "llamar a Juan
    // mañana a las 5" both "mañana" and the 5 go, and so do the words "a las" left at the end. A
    // bare number from the range of hours is a time (5 gives 300 minutes), so "comprar 2 cajas"
    // loses its 2, while 99 and 25 stay in the title. Day names match inside words, which turns
    // "hoyo" into "o". With two weekdays, "domingo y lunes", Monday is the one taken.
    const Case cases[] = {
        {"", "", "task", {}, {}},
        {" \t\u00A0\u3000 ", "", "task", {}, {}},
        {"llamar a Juan mañana a las 5", "llamar a Juan", "activity", 1, 300},
        {"reunión con Ana el lunes 10:30", "reunión con Ana", "event", 7, 630},
        {"ticket impresora @VT #soporte pasado mañana 5pm", "ticket impresora", "ticket", 2, 1020, "VT",
         "soporte"},
        {"5 pm", "", "task", {}, 1020},
        {"cita 7 PM", "cita", "event", {}, 1140},
        {"12am", "", "task", {}, 0},
        {"12pm", "", "task", {}, 720},
        {"0pm", "", "task", {}, 720},
        {"11:05am informe", "informe", "task", {}, 665},
        // The token goes where it was read, not at the first "9" of the line.
        {"99 cajas a las 9", "99 cajas", "task", {}, 540},
        {"comprar 2 cajas", "comprar cajas", "task", {}, 120},
        // Upper-case accents fold as their lower-case forms do.
        {"MAÑANA", "", "task", 1, {}},
        {"INFORME MIÉRCOLES", "INFORME", "task", 2, {}},
        {"REUNIÓN CON ANA PASADO MAÑANA", "REUNIÓN CON ANA", "event", 2, {}},
        {"LLAMAR A JUAN EL SÁBADO", "LLAMAR A JUAN", "activity", 5, {}},
        // The "@" of an e-mail address names no account; one that starts a word does.
        {"escribir a ana@example.com mañana", "escribir a ana@example.com", "task", 1, {}},
        {"ana@example.com @VT hoy", "ana@example.com", "task", 0, {}, "VT"},
        {"pedido#A #ventas", "pedido#A", "task", {}, {}, std::nullopt, "ventas"},
        {"Mañana", "", "task", 1, {}},
        {"ayer", "", "task", -1, {}},
        {"hoy", "", "task", 0, {}},
        {"hoyo", "o", "task", 0, {}},
        {"viernes informe", "informe", "task", 4, {}},
        {"domingo y lunes", "domingo y", "task", 7, {}},
        {"sábado", "", "task", 5, {}},
        {"felicitar a Ana", "felicitar a Ana", "event", {}, {}},
        {"incidencia correo", "incidencia correo", "ticket", {}, {}},
        {"@ hola", "@ hola", "task", {}, {}},
        {"#", "#", "task", {}, {}},
        {"@Ñu @otra tarea", "@otra tarea", "task", {}, {}, "Ñu"},
        {"informe para el de la a", "informe", "task", {}, {}},
        {"informe a la", "informe", "task", {}, {}},
        // Minutes saturate: no wrap into a valid time, no overflow.
        {"10:999999999999999999999", "10:999999999999999999999", "task", {}, {}},
        {"99999999999999999999999 9", "99999999999999999999999", "task", {}, 540},
        {"1234 cosas", "1234 cosas", "task", {}, {}},
        {"25 5", "25", "task", {}, 300},
        // "am" inside a word is no morning.
        {"llamar 3 amigos", "llamar amigos", "activity", {}, 180},
        // Lower-casing "İ" gives two characters: folded positions map back to the line.
        {"İİİ hoy compras", "İİİ compras", "task", 0, {}},
        {"İİİİİİ hoy", "İİİİİİ", "task", 0, {}},
        {"İİİİ 9 Σx mañana", "İİİİ Σx", "task", 1, 540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CaptureParse p = parse_capture(c.line, TODAY);
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.kind, c.kind);
        // The test is whether a value is present, not whether it is zero, so a 0 still gives
        // today's date.
        EXPECT_EQ(p.due_date, c.due_in_days ? std::optional(in_days(*c.due_in_days)) : std::nullopt);
        EXPECT_EQ(p.due_time_minutes, c.minutes);
        EXPECT_EQ(p.instance_hint, c.instance);
        EXPECT_EQ(p.project_hint, c.project);
    }
}

// A weekday means its next occurrence after today, so on a Wednesday "miercoles" is 7 days away
// and "lunes" 5. The unaccented spelling is matched as well.
TEST(ParseCapture, WeekdayOfTodayIsNextWeek) {
    const year_month_day wednesday{year{2025}, June, day{4}};
    EXPECT_EQ(parse_capture("miercoles", wednesday).due_date, year_month_day(sys_days(wednesday) + days(7)));
    EXPECT_EQ(parse_capture("lunes", wednesday).due_date, year_month_day(sys_days(wednesday) + days(5)));
}

TEST(ParseCapture, IllFormedTextIsReadNotRefused) {
    // Each of the three bad bytes becomes U+FFFD, and "hoy" between them is still found. Cutting
    // it out leaves two spaces, which the title joins into one.
    const CaptureParse p = parse_capture("\xff\xfe hoy \xc3", TODAY);
    EXPECT_EQ(p.title, "\uFFFD\uFFFD \uFFFD");
    EXPECT_EQ(p.due_date, TODAY);
}

// The valid accents next to the bad bytes have to survive, because both the title and the
// recognition of "mañana" or "miércoles" depend on them.
TEST(ParseCapture, OnlyTheIllFormedBytesAreReplaced) {
    struct Case {
        const char* line;
        const char* title;
        std::optional<int> due_in_days;
    } cases[] = {
        {"reunión \xff mañana", "reunión \uFFFD", 1},
        {"caña\xc3 pasado mañana", "caña\uFFFD", 2},
        // A truncated sequence, a surrogate and an overlong form: each bad byte alone.
        {"\xe2\x82 café miércoles", "\uFFFD\uFFFD café", 2},
        {"\xed\xa0\x80 té hoy", "\uFFFD\uFFFD\uFFFD té", 0},
        {"\xc0\xaf año", "\uFFFD\uFFFD año", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CaptureParse p = parse_capture(c.line, TODAY);
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.due_date, c.due_in_days ? std::optional(in_days(*c.due_in_days)) : std::nullopt);
    }
}

// Sets TZ for one scope and puts the old value back.
class ScopedTz {
  public:
    explicit ScopedTz(const char* value) {
        // The old value is copied because the pointer from getenv may no longer be valid after
        // setenv.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value, 1);
    }
    ~ScopedTz() {
        // A variable that was not set is removed again: an empty TZ does not mean the same as
        // none.
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }
    // A copy would restore the variable a second time, perhaps after another scope had changed it.
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

  private:
    std::optional<std::string> old_;
};

TEST(ParseCapture, TodayIsTheDayOfTheSystemZoneHonouringTz) {
    struct Case {
        const char* tz;
        sys_seconds now;
        year_month_day today;
    } cases[] = {
        {"UTC", sys_days{2025y / March / 10} + 23h + 30min, 2025y / March / 10},
        {"Pacific/Kiritimati", sys_days{2025y / March / 10} + 11h, 2025y / March / 11},
        {"America/Los_Angeles", sys_days{2025y / March / 10} + 5h, 2025y / March / 9},
        {"Europe/Madrid", sys_days{2025y / March / 10} + 23h + 30min, 2025y / March / 11},
        // A POSIX rule, as TZ may hold.
        {"<-03>3", sys_days{2025y / March / 10} + 2h, 2025y / March / 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        // The zone has to be set before the parse, which looks up the local day, and is put back
        // at the end of each case.
        ScopedTz tz(c.tz);
        const ManualClock clock(c.now);
        EXPECT_EQ(parse_capture("hoy", clock).due_date, c.today);
    }
}

// The comparison is by text, so it fixes the order of the keys and requires a missing value to
// appear as null rather than be left out.
TEST(ParseCapture, JsonKeysInOrderWithNulls) {
    EXPECT_EQ(
        capture_parse_json(parse_capture("", TODAY)).dump(),
        R"({"title":"","kind":"task","due_date":null,"due_time_minutes":null,"instance_hint":null,"project_hint":null})");
    EXPECT_EQ(
        capture_parse_json(parse_capture("x @A #B hoy 9", TODAY)).dump(),
        R"({"title":"x","kind":"task","due_date":"2025-06-02","due_time_minutes":540,"instance_hint":"A","project_hint":"B"})");
}

// Accented vowels and "ñ" lose their marks, but "ç" and "ã" keep theirs. "İ" becomes two
// characters, an "i" and a combining dot, so folded text can be longer than the line it came from.
TEST(FoldForMatch, AccentsThenFullLowerCase) {
    EXPECT_EQ(fold_for_match("Mañana ÁRBOL ção"), "manana arbol ção");
    EXPECT_EQ(fold_for_match("MAÑANA MIÉRCOLES REUNIÓN"), "manana miercoles reunion");
    EXPECT_EQ(fold_for_match("İ"), "i\u0307");
}

TEST(FoldForMatch, SameInATurkishLocale) {
    // Turkish rules lower "I" to a dotless "ı". The folding must not follow the locale, or Spanish
    // words written in capitals would stop matching.
    test::TurkishLocale turkish;
    EXPECT_EQ(fold_for_match("IIi"), "iii");
    EXPECT_EQ(parse_capture("HOY", TODAY).due_date, TODAY);
}

TEST(RemoveFirstMatch, MapsFoldedPositionsBackToTheLine) {
    // In UTF-8 "İ" takes two bytes and its folded form three, so "hoy" starts at byte 5 of the
    // folded text but at byte 4 of the line. Cutting at the folded position would damage the rest.
    // The spaces on both sides stay.
    EXPECT_EQ(remove_first_match("İx hoy y", "hoy"), "İx  y");
    EXPECT_EQ(remove_first_match("İİ", "i\u0307"), "İ");
    EXPECT_EQ(remove_first_match("nada", "hoy"), "nada");
}

TEST(TakeHintWord, RemovesMarkerAndWordOnly) {
    // The function changes the line it is given and leaves the surrounding spaces to the caller. A
    // marker inside a word, as in an e-mail address, is skipped. A marker that stands alone ends
    // the search: in "a @ b @c" the later "@c" is not taken and the line stays as it was.
    std::string line = "a @Casa b";
    EXPECT_EQ(take_hint_word(line, '@'), "Casa");
    EXPECT_EQ(line, "a  b");
    line = "a @ b @c";
    EXPECT_EQ(take_hint_word(line, '@'), std::nullopt);
    EXPECT_EQ(line, "a @ b @c");
    line = "ana@example.com @Casa";
    EXPECT_EQ(take_hint_word(line, '@'), "Casa");
    EXPECT_EQ(line, "ana@example.com ");
}

}  // namespace
}  // namespace qv::capture
