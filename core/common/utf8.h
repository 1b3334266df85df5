// Small UTF-8 helpers for user-entered text. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::utf8 {

// The code points of `text`, or none when it is not well-formed UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<std::u32string> decode(std::string_view text);
std::string encode(std::u32string_view code_points);
bool is_valid(std::string_view text);

// Whether c has the Unicode White_Space property.
bool is_space(char32_t c);

// `text` without white space at either end. Ill-formed text is only trimmed of ASCII space.
std::string trim(std::string_view text);

// Unicode full upper-case mapping: a character may expand ("ß" gives "SS"). The same in every
// process locale ("i" gives "I" in a Turkish one too). Ill-formed text is answered unchanged.
std::string to_upper(std::string_view text);
// Unicode full lower-case mapping, the same in every process locale; ill-formed text is
// answered unchanged.
std::string to_lower(std::string_view text);
// Appends the full lower-case mapping of text[i] to `out` (one or two code points: the final
// form of sigma depends on what follows). The mapping of to_lower, one character at a time.
void append_lower(std::u32string_view text, std::size_t i, std::u32string& out);

// The number of code points; ill-formed text counts as 0.
std::size_t length(std::string_view text);

// Whether c is an upper-case letter (general category Lu).
bool is_upper(char32_t c);

}  // namespace qv::utf8
