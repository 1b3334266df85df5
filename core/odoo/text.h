// Small text helpers shared by the Odoo connector.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `s` without leading and trailing Unicode white space (UTF-8).
std::string_view trim_ws(std::string_view s);

// ASCII lower-case copy; other bytes are kept.
std::string ascii_lower(std::string_view s);

// An address without its trailing slashes, as two addresses of one server compare.
std::string without_trailing_slashes(std::string_view url);

// `text` safe inside HTML text: & < > escaped. Quotes stay as typed, as Odoo's sanitizer
// stores them in text.
std::string html_escape_text(std::string_view text);
// `text` safe inside HTML text and attribute values: & < > and " escaped.
std::string html_escape(std::string_view text);

// True when byte `i` of `s` starts a UTF-8 character (or is past the end).
inline bool is_char_boundary(std::string_view s, std::size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace qv
