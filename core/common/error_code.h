// The codes that open every error text a page receives: the page says each in its own language
// and keeps the native words for a second line at most.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Whether `text` opens with "[code]", the code made of lower-case letters and "_".
inline bool has_error_code(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '[') return false;
    std::size_t i = start + 1;
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) ++i;
    return i > start + 1 && i < text.size() && text[i] == ']';
}

// `text` with `code` in front, unless it has a code already.
inline std::string with_error_code(std::string_view code, std::string text) {
    if (has_error_code(text)) return text;
    return "[" + std::string(code) + "] " + text;
}

}  // namespace qv
