/*
 * Tests the functions that append JSON strings and numbers straight to a text buffer. The small
 * helpers run them on an empty buffer, and the results are checked twice: against a written-out
 * expectation and against what Json::dump gives for the same value. Whoever changes the writer
 * must keep both in step, ill-formed UTF-8 and non-finite numbers included.
 */
#include "core/common/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace qv {
namespace {

std::string string_of(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string number_of(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

// What Json::dump writes for the same text, the reference the feeds must agree with.
std::string dumped(std::string_view text) {
    // With these arguments dump writes compactly, leaves non-ASCII characters as they are, and
    // puts U+FFFD in place of bad bytes where it would throw by default.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonWrite, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    // The nul case passes its length, 7, because a plain literal would end at the zero byte.
    // Characters below 0x20 are escaped, by a short form where there is one, while 0x7f and the
    // slash are written as they stand.
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"</script>", R"("</script>")"},
        {"Reunión €5 — 日本 🙂", "\"Reunión €5 — 日本 🙂\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string_of(c.text), c.json) << c.json;
        EXPECT_EQ(string_of(c.text), dumped(c.text)) << c.json;
    }
}

TEST(JsonWrite, ReplacesIllFormedUtf8AsJsonDumpDoes) {
    struct Case {
        std::string text;
        std::string json;
    };
    // U+FFFD in UTF-8, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    // A sequence that starts well and breaks off gives one replacement for all its bytes so far:
    // E2 82 before z becomes one. Where the second byte is already impossible, each byte gets its
    // own: ED A0 80 becomes three. The z after a hex escape matters, since a hex digit there would
    // be read as part of the escape.
    const std::vector<Case> cases = {
        {"a\x80z", "\"a" + r + "z\""},                      // stray continuation byte
        {"a\xC3", "\"a" + r + "\""},                        // cut off at the end
        {"a\xC3z", "\"a" + r + "z\""},                      // cut off: the next byte is read again
        {"\xE2\x82z", "\"" + r + "z\""},                    // two of three bytes
        {"\xC0\xAF", "\"" + r + r + "\""},                  // overlong slash
        {"\xED\xA0\x80", "\"" + r + r + r + "\""},          // surrogate
        {"\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},  // above U+10FFFF
        {"\xFF\"", "\"" + r + "\\\"\""},                    // a quote right after is still escaped
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},               // the euro sign, well formed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string_of(c.text), c.json) << c.json;
        EXPECT_EQ(string_of(c.text), dumped(c.text)) << c.json;
    }
}

TEST(JsonWrite, NumbersMatchJsonDumpAndNonFiniteIsNull) {
    for (double v : {0.0, -0.0, 1.0, 12.3, 1.25, 0.1, 1.0 / 3, 1e20, 1e-7, -42.5, 123456789.0})
        EXPECT_EQ(number_of(v), Json(v).dump()) << v;
    // A whole number keeps its .0, so it still reads back as a floating-point value.
    EXPECT_EQ(number_of(42.0), "42.0");
    EXPECT_EQ(number_of(1.25), "1.25");
    // JSON has no notation for NaN or infinity.
    EXPECT_EQ(number_of(std::nan("")), "null");
    EXPECT_EQ(number_of(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(number_of(-std::numeric_limits<double>::infinity()), "null");

    std::string out;
    // The smallest value has no positive counterpart in 64 bits, so a writer that simply negates
    // it would overflow.
    append_json_integer(out, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out, "-9223372036854775808");
}

}  // namespace
}  // namespace qv
