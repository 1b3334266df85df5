/*
 * Runs two functions behind the tray icon over tables of inputs and expected results: the escaping
 * of menu labels, and the choice of a light, dark or unknown bar from the desktop's name and
 * theme.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(TrayLabels, UnderscoresAreNotMnemonics) {
    // "SO_0042" must come back as "SO__0042": in a menu label a single underscore would mark the
    // next character as the mnemonic.
    const std::pair<std::string, std::string> cases[] = {
        {"Informe", "Informe"}, {"SO_0042", "SO__0042"}, {"__init__", "____init____"}, {"_", "__"}, {"", ""}};
    for (const auto& [label, shown] : cases) EXPECT_EQ(escape_mnemonics(label), shown);
}

TEST(TrayBar, TheBarsThemeComesFromTheDesktop) {
    struct Case {
        std::string_view desktop, theme;
        bool prefer_dark;
        BarTheme bar;
    };
    // The desktop matches as a whole entry of a colon-separated list, in either case: "gnome" and
    // "ubuntu:GNOME" count, "GNOMEish" does not.
    const Case cases[] = {
        // GNOME Shell's top bar is dark even with the light Adwaita theme.
        {"GNOME", "Adwaita", false, BarTheme::dark}, {"ubuntu:GNOME", "Yaru", false, BarTheme::dark},
        {"Unity", "", false, BarTheme::dark},        {"gnome", "", false, BarTheme::dark},
        {"KDE", "Breeze", false, BarTheme::light},   {"KDE", "Breeze-Dark", false, BarTheme::dark},
        {"XFCE", "Adwaita", true, BarTheme::dark},   {"XFCE", "Greybird", false, BarTheme::light},
        {"", "", false, BarTheme::unknown},          {"GNOMEish", "", false, BarTheme::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_bar_theme(c.desktop, c.theme, c.prefer_dark), c.bar) << c.desktop << " " << c.theme;
    }
}

}  // namespace
}  // namespace qv::platform
