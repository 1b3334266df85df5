/*
 * Trims, lower-cases and escapes UTF-8 text without shared state. Trimming decodes whole
 * characters from both ends, so a multi-byte space such as U+00A0 goes as a unit, and bytes that
 * do not decode stop it and stay. Lower-casing and escaping work byte by byte, which is enough
 * because the bytes they change are all ASCII.
 */
#include "core/odoo/text.h"

#include <cstdint>

namespace qv {
namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the UTF-8 character that starts at `i`; answers its length, or 0 when it is not valid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // The high bits of the first byte give the length: C2 >> 5 is 6, so two bytes. For C2 A0 the
    // lead leaves 2, and (2 << 6) | 0x20 gives U+00A0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    out = v;
    return len;
}

// Start of the last character of s[0, end).
std::size_t prev_start(std::string_view s, std::size_t end) {
    // `end` must be above 0, or end - 1 would wrap. The search steps back at most three bytes, the
    // longest tail a UTF-8 character has.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && !is_char_boundary(s, i)) --i;
    return i;
}

}  // namespace

std::string_view trim_ws(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c = 0;
        std::size_t len = decode_at(s, begin, c);
        if (len == 0 || !is_unicode_space(c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = prev_start(s, end);
        char32_t c = 0;
        // The length must reach exactly to `end`. With a space followed by a stray 80 byte, the
        // space decodes as 1 byte of 2, so nothing is cut.
        if (decode_at(s, start, c) != end - start || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string without_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

namespace {

// One pass over the input, so the & of an entity just written is not escaped again.
std::string escaped(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (quotes)
                    out += "&quot;";
                else
                    out.push_back(c);
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string html_escape_text(std::string_view text) {
    return escaped(text, false);
}

std::string html_escape(std::string_view text) {
    return escaped(text, true);
}

}  // namespace qv
