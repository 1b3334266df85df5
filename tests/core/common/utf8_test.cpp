#include <gtest/gtest.h>

#include <glib.h>

#include <cstdint>
#include <string>

#include "core/common/utf8.h"
#include "tests/support/turkish_locale.h"

namespace qv {
namespace {

struct CaseRow {
    const char* in;
    const char* upper;
    const char* lower;
};

// Full mappings, the final sigma, and the dotted/dotless i pairs that a Turkish locale would
// turn around.
constexpr CaseRow kCases[] = {
    {"istanbul", "ISTANBUL", "istanbul"},
    {"ISTANBUL", "ISTANBUL", "istanbul"},
    {"Diyarbak\u0131r", "DIYARBAKIR", "diyarbak\u0131r"},
    {"\u0130zmir", "\u0130ZMIR", "i\u0307zmir"},
    {"stra\u00dfe", "STRASSE", "stra\u00dfe"},
    {"\uFB01n \u0149", "FIN \u02BCN", "\uFB01n \u0149"},
    {"\u1FB3", "\u0391\u0399", "\u1FB3"},
    {"\u039F\u0394\u039F\u03A3 \u03A3\u0391", "\u039F\u0394\u039F\u03A3 \u03A3\u0391",
     "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1"},
    {"\uFF29", "\uFF29", "\uFF49"},  // fullwidth I
    {"", "", ""},
    {"\xff", "\xff", "\xff"},  // ill-formed: unchanged
};

void expect_cases(const char* where) {
    for (const auto& row : kCases) {
        EXPECT_EQ(utf8::to_upper(row.in), row.upper) << where << ": " << row.in;
        EXPECT_EQ(utf8::to_lower(row.in), row.lower) << where << ": " << row.in;
    }
}

TEST(Utf8Case, FullMappingTable) {
    expect_cases("process locale");
}

// Outside the locales with their own rules (the test runs in "C"), GLib's locale-following
// calls are the reference, one character at a time. Cased letters end in plane 1.
TEST(Utf8Case, AgreesWithGLibInTheCLocaleForEveryCharacter) {
    int differences = 0;
    for (char32_t c = 1; c <= 0x1FFFF && differences < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string one = utf8::encode(std::u32string(1, c));
        gchar* up = g_utf8_strup(one.data(), static_cast<gssize>(one.size()));
        gchar* down = g_utf8_strdown(one.data(), static_cast<gssize>(one.size()));
        if (utf8::to_upper(one) != up || utf8::to_lower(one) != down) {
            ++differences;
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
        }
        g_free(up);
        g_free(down);
    }
}

TEST(Utf8Case, SameUnderATurkishLocale) {
    test::TurkishLocale turkish;
    if (!turkish.active()) GTEST_SKIP() << "no C.UTF-8 locale data to copy";
    // The fixture does put GLib's locale-following calls in Turkish mode.
    gchar* glib_up = g_utf8_strup("i", -1);
    EXPECT_STREQ(glib_up, "\u0130");
    g_free(glib_up);
    expect_cases("Turkish locale");
}

}  // namespace
}  // namespace qv
