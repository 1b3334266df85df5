/*
 * Turns UTF-8 bytes into code points and back, and builds trimming, case mapping and counting on
 * that pair. The text functions run decode first, which accepts only well-formed input, work on
 * the code points and pass the result to encode when they return text. Each caller has its own
 * answer for ill-formed input instead of an error. GLib supplies the one-character case mappings
 * and letter tests, while a constant table holds the upper-case forms that need several
 * characters.
 */
#include "core/common/utf8.h"

#include <glib.h>

#include <algorithm>
#include <iterator>

namespace qv::utf8 {

// The lead byte gives the length and the first bits, and each further byte shifts in six more. E2
// 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC. Empty text gives an empty string, not
// none.
std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and the string
    // does not grow again.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        // The smallest value that needs this length. A lower result is an overlong form: C0 80
        // decodes to 0, below 0x80.
        char32_t min;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot begin a
            // character.
            return std::nullopt;
        }
        // Catches a sequence cut off by the end of the text, before the loop below indexes its
        // bytes.
        if (i + len > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (b & 0x3F);
        }
        // The bit pattern alone is not enough: F4 90 80 80 is well shaped but gives 0x110000, past
        // the last code point.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Nothing is checked here: a surrogate would be written as three bytes that decode then rejects.
// U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
std::string encode(std::u32string_view code_points) {
    std::string out;
    // Exact for ASCII only; the string grows when characters take more bytes.
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Costs a whole decode, allocation included. Empty text is valid.
bool is_valid(std::string_view text) {
    return decode(text).has_value();
}

// The no-break space 0xA0 counts, so trim removes it; the zero-width space 0x200B lies just past
// the 0x200A limit and stays.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string trim(std::string_view text) {
    auto cps = decode(text);
    if (!cps) {
        // Without code points the search goes by bytes, over the same six ASCII characters that
        // is_space accepts below 0x80.
        const auto first = text.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string_view::npos) return {};
        const auto last = text.find_last_not_of(" \t\n\v\f\r");
        return std::string(text.substr(first, last - first + 1));
    }
    // The view only moves its ends over the decoded string, so cps must live until encode has read
    // it.
    std::u32string_view v(*cps);
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    return encode(v);
}

namespace {

// Characters whose full upper-case form is more than the simple one-to-one mapping: the
// unconditional entries of Unicode's special casing, as GLib knows them. GLib's own
// g_utf8_strup/strdown apply them too, but also follow the process locale (a Turkish locale
// upper-cases "i" to U+0130), so the mapping here goes one character at a time.
struct FullUpper {
    char32_t from;
    // Unused places are 0, which to_upper skips, so a two-character form needs no length.
    char32_t to[3];
};
// Keep the entries in ascending order of `from`: to_upper finds them by binary search and would
// miss one out of place.
constexpr FullUpper kFullUpper[] = {
    {0x00DF, {0x0053, 0x0053}},         {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},         {0x0345, {0x0399}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}},
    {0x0587, {0x0535, 0x0552}},         {0x1E96, {0x0048, 0x0331}},
    {0x1E97, {0x0054, 0x0308}},         {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}},         {0x1E9A, {0x0041, 0x02BE}},
    {0x1F50, {0x03A5, 0x0313}},         {0x1F52, {0x03A5, 0x0313, 0x0300}},
    {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399}},         {0x1F81, {0x1F09, 0x0399}},
    {0x1F82, {0x1F0A, 0x0399}},         {0x1F83, {0x1F0B, 0x0399}},
    {0x1F84, {0x1F0C, 0x0399}},         {0x1F85, {0x1F0D, 0x0399}},
    {0x1F86, {0x1F0E, 0x0399}},         {0x1F87, {0x1F0F, 0x0399}},
    {0x1F88, {0x1F08, 0x0399}},         {0x1F89, {0x1F09, 0x0399}},
    {0x1F8A, {0x1F0A, 0x0399}},         {0x1F8B, {0x1F0B, 0x0399}},
    {0x1F8C, {0x1F0C, 0x0399}},         {0x1F8D, {0x1F0D, 0x0399}},
    {0x1F8E, {0x1F0E, 0x0399}},         {0x1F8F, {0x1F0F, 0x0399}},
    {0x1F90, {0x1F28, 0x0399}},         {0x1F91, {0x1F29, 0x0399}},
    {0x1F92, {0x1F2A, 0x0399}},         {0x1F93, {0x1F2B, 0x0399}},
    {0x1F94, {0x1F2C, 0x0399}},         {0x1F95, {0x1F2D, 0x0399}},
    {0x1F96, {0x1F2E, 0x0399}},         {0x1F97, {0x1F2F, 0x0399}},
    {0x1F98, {0x1F28, 0x0399}},         {0x1F99, {0x1F29, 0x0399}},
    {0x1F9A, {0x1F2A, 0x0399}},         {0x1F9B, {0x1F2B, 0x0399}},
    {0x1F9C, {0x1F2C, 0x0399}},         {0x1F9D, {0x1F2D, 0x0399}},
    {0x1F9E, {0x1F2E, 0x0399}},         {0x1F9F, {0x1F2F, 0x0399}},
    {0x1FA0, {0x1F68, 0x0399}},         {0x1FA1, {0x1F69, 0x0399}},
    {0x1FA2, {0x1F6A, 0x0399}},         {0x1FA3, {0x1F6B, 0x0399}},
    {0x1FA4, {0x1F6C, 0x0399}},         {0x1FA5, {0x1F6D, 0x0399}},
    {0x1FA6, {0x1F6E, 0x0399}},         {0x1FA7, {0x1F6F, 0x0399}},
    {0x1FA8, {0x1F68, 0x0399}},         {0x1FA9, {0x1F69, 0x0399}},
    {0x1FAA, {0x1F6A, 0x0399}},         {0x1FAB, {0x1F6B, 0x0399}},
    {0x1FAC, {0x1F6C, 0x0399}},         {0x1FAD, {0x1F6D, 0x0399}},
    {0x1FAE, {0x1F6E, 0x0399}},         {0x1FAF, {0x1F6F, 0x0399}},
    {0x1FB2, {0x1FBA, 0x0399}},         {0x1FB3, {0x0391, 0x0399}},
    {0x1FB4, {0x0386, 0x0399}},         {0x1FB6, {0x0391, 0x0342}},
    {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399}},
    {0x1FC2, {0x1FCA, 0x0399}},         {0x1FC3, {0x0397, 0x0399}},
    {0x1FC4, {0x0389, 0x0399}},         {0x1FC6, {0x0397, 0x0342}},
    {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}}, {0x1FD3, {0x0399, 0x0308, 0x0301}},
    {0x1FD6, {0x0399, 0x0342}},         {0x1FD7, {0x0399, 0x0308, 0x0342}},
    {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}},         {0x1FE6, {0x03A5, 0x0342}},
    {0x1FE7, {0x03A5, 0x0308, 0x0342}}, {0x1FF2, {0x1FFA, 0x0399}},
    {0x1FF3, {0x03A9, 0x0399}},         {0x1FF4, {0x038F, 0x0399}},
    {0x1FF6, {0x03A9, 0x0342}},         {0x1FF7, {0x03A9, 0x0342, 0x0399}},
    {0x1FFC, {0x03A9, 0x0399}},         {0xFB00, {0x0046, 0x0046}},
    {0xFB01, {0x0046, 0x0049}},         {0xFB02, {0x0046, 0x004C}},
    {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}},
    {0xFB05, {0x0053, 0x0054}},         {0xFB06, {0x0053, 0x0054}},
    {0xFB13, {0x0544, 0x0546}},         {0xFB14, {0x0544, 0x0535}},
    {0xFB15, {0x0544, 0x053B}},         {0xFB16, {0x054E, 0x0546}},
    {0xFB17, {0x0544, 0x053D}},
};

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;
// Its lower case is two code points, i and the combining dot, written by append_lower.
constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr char32_t kCombiningDotAbove = 0x0307;

}  // namespace

std::string to_upper(std::string_view text) {
    auto cps = decode(text);
    if (!cps) return std::string(text);
    std::u32string out;
    out.reserve(cps->size());
    for (char32_t c : *cps) {
        auto full = std::ranges::lower_bound(kFullUpper, c, {}, &FullUpper::from);
        // lower_bound stops at the first entry not below c, which may be a later character or the
        // end, so both are tested before the entry is used.
        if (full != std::end(kFullUpper) && full->from == c) {
            for (char32_t u : full->to)
                if (u != 0) out.push_back(u);
        } else {
            out.push_back(g_unichar_toupper(c));
        }
    }
    return encode(out);
}

// append_lower gets the whole text and an index, not one character, because a capital sigma needs
// its neighbour.
std::string to_lower(std::string_view text) {
    auto cps = decode(text);
    if (!cps) return std::string(text);
    std::u32string out;
    out.reserve(cps->size());
    for (std::size_t i = 0; i < cps->size(); ++i) append_lower(*cps, i, out);
    return encode(out);
}

// i must be below text.size(). Looks at most one character ahead: a sigma before a letter gives
// the medial form, while one at the end or before a space gives the final form.
void append_lower(std::u32string_view text, std::size_t i, std::u32string& out) {
    const char32_t c = text[i];
    if (c == kCapitalIWithDot) {
        out.push_back(U'i');
        out.push_back(kCombiningDotAbove);
    } else if (c == kCapitalSigma) {
        // Final unless a letter follows, the test GLib and ICU use.
        const bool letter_follows = i + 1 < text.size() && g_unichar_isalpha(text[i + 1]);
        out.push_back(letter_follows ? kSmallSigma : kFinalSigma);
    } else {
        out.push_back(g_unichar_tolower(c));
    }
}

std::size_t length(std::string_view text) {
    // g_utf8_strlen expects valid UTF-8, so the check comes first.
    if (!is_valid(text)) return 0;
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

bool is_upper(char32_t c) {
    return g_unichar_isupper(static_cast<gunichar>(c));
}

}  // namespace qv::utf8
