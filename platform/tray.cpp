/*
 * Doubles underscores in menu labels and guesses the colour of the desktop's bar from its names
 * and theme settings.
 */
#include "platform/tray.h"

#include <algorithm>
#include <cctype>

namespace qv::platform {

namespace {

bool contains_word(std::string_view list, std::string_view word) {
    // XDG_CURRENT_DESKTOP is a colon-separated list, compared without case.
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view item = list.substr(0, colon);
        if (std::ranges::equal(item, word, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
        // "KDE:GNOME" yields "KDE", then "GNOME"; the last name has no colon after it and ends the
        // loop.
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

std::string escape_mnemonics(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

BarTheme desktop_bar_theme(std::string_view current_desktop, std::string_view gtk_theme, bool prefer_dark) {
    for (std::string_view shell : {"GNOME", "Unity", "ubuntu"}) {
        if (contains_word(current_desktop, shell)) return BarTheme::dark;
    }
    std::string lower(gtk_theme);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (prefer_dark || lower.find("dark") != std::string::npos) return BarTheme::dark;
    // A named theme without "dark" in it counts as light: "Adwaita-dark" is dark, "Adwaita" light.
    // With neither a name nor a dark preference there is nothing to go by.
    if (!gtk_theme.empty()) return BarTheme::light;
    return BarTheme::unknown;
}

}  // namespace qv::platform
