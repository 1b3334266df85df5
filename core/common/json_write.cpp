#include "core/common/json_write.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/common/json.h"

namespace qv {

namespace {

// The continuation bytes after a lead byte and the range of the first of them: the bounds
// leave out overlong forms, surrogates and values above U+10FFFF.
struct Lead {
    int continuations = -1;  // -1: not a lead byte
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {1};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Which ASCII bytes need an escape (0: none).
constexpr std::array<char, 128> kEscapes = [] {
    std::array<char, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of plain text are copied whole.
        std::size_t run = i;
        while (run < n && p[run] < 0x80 && kEscapes[p[run]] == 0) ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            const char e = kEscapes[b];
            out += '\\';
            if (e == 'u') {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "u00";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            } else {
                out += e;
            }
            ++i;
            continue;
        }
        const Lead lead = lead_of(b);
        if (lead.continuations < 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // A sequence broken off stands for one U+FFFD; the byte that broke it starts afresh.
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < lead.continuations; ++k, ++j) {
            const unsigned char low = k == 0 ? lead.low : 0x80;
            const unsigned char high = k == 0 ? lead.high : 0xBF;
            if (j >= n || p[j] < low || p[j] > high) {
                whole = false;
                break;
            }
        }
        if (whole) {
            out.append(text.data() + i, j - i);
        } else {
            out += kReplacement;
        }
        i = j;
    }
    out += '"';
}

void append_json_integer(std::string& out, std::int64_t value) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The formatter of Json::dump, so that both writers agree on every number.
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

}  // namespace qv
