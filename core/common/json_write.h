// Appending JSON values to a text directly, for answers too large to build as a Json value
// first. The output is byte for byte what Json::dump (compact, UTF-8 kept, invalid UTF-8
// replaced) writes for the same value. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// A quoted JSON string: quote, backslash and control characters escaped (\b \t \n \f \r, the
// others as \u00XX), other text kept as it is; each ill-formed UTF-8 sequence becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);
// The shortest form that reads back the same, with ".0" on a whole number; null when not finite.
void append_json_number(std::string& out, double value);

}  // namespace qv
