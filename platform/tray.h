// The tray icon and its menu. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.h"

namespace qv::platform {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

struct MenuEntry {
    enum class Kind { text, check, separator };
    Kind kind = Kind::text;
    std::string id;
    std::string label;        // shown as written: no mnemonics
    std::string accelerator;  // e.g. "CmdOrCtrl+Q", shown beside the label; may be empty
    bool enabled = true;
    bool checked = false;
    bool primary = false;  // what a click on the icon itself opens, where the desktop has no such click
};

using TrayMenu = std::vector<MenuEntry>;

// Menu hosts read "_" as a mnemonic mark: doubled, it shows as itself.
std::string escape_mnemonics(std::string_view label);

// The colour of the desktop's bar, where the tray icon is drawn (not the application's windows).
enum class BarTheme { unknown, light, dark };

// From the desktop's name list (XDG_CURRENT_DESKTOP), its GTK theme name and its dark preference.
// GNOME Shell's top bar is dark whatever the theme; elsewhere the bar follows the desktop's theme.
BarTheme desktop_bar_theme(std::string_view current_desktop, std::string_view gtk_theme, bool prefer_dark);
using MenuHandler = std::function<void(const std::string& id)>;

struct TraySpec {
    std::string id;
    RgbaImage icon;
    std::string tooltip;
    std::string text;  // the live text beside the icon, where the desktop shows one
    TrayMenu menu;
    MenuHandler on_menu;
};

// Desktops without an icon click event open the menu's primary entry on a middle click.
class Tray {
  public:
    virtual ~Tray() = default;
    virtual Status<> create(TraySpec spec) = 0;
    // Whether the desktop shows tray icons at all (a StatusNotifier host is running).
    virtual bool has_host() const = 0;
    // Runs `handler` on the main thread whenever a host appears or goes (and may run it once with
    // the present state). Where hosts cannot be watched, it never runs.
    virtual void on_host_changed(std::function<void(bool has_host)> handler) { (void)handler; }
    virtual BarTheme bar_theme() const = 0;
    virtual Status<> set_icon(const RgbaImage& icon) = 0;
    virtual Status<> set_tooltip(const std::string& tooltip) = 0;
    virtual Status<> set_text(const std::string& text) = 0;
    virtual Status<> set_menu(TrayMenu menu) = 0;
};

}  // namespace qv::platform
