// The tray icon through Ayatana AppIndicator (StatusNotifierItem).
#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "core/common/app_id.h"
#include "core/common/log.h"
#include "platform/linux/gtk_shell.h"

namespace qv::platform::desktop {

namespace {

AppIndicator* as_indicator(const GObjectPtr<GObject>& object) {
    return APP_INDICATOR(object.get());
}

// "CmdOrCtrl+N" as GTK writes it ("<Primary>n"); empty when it names no key.
std::string gtk_accelerator(std::string_view accelerator) {
    std::string out;
    std::string_view rest = accelerator;
    for (;;) {
        const auto plus = rest.find('+');
        if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
        const std::string_view modifier = rest.substr(0, plus);
        if (modifier == "CmdOrCtrl" || modifier == "Ctrl") {
            out += "<Primary>";
        } else if (modifier == "Shift") {
            out += "<Shift>";
        } else if (modifier == "Alt") {
            out += "<Alt>";
        } else {
            return {};
        }
        rest.remove_prefix(plus + 1);
    }
    if (rest == ",") return out + "comma";
    if (rest.size() == 1) return out + static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    return {};
}

// Binds the accelerator to the item so that its text shows beside the label and menu hosts get
// it as the item's shortcut; keys reach a tray menu only while it is open.
void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accelerator) {
    if (accelerator.empty()) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_accelerator(accelerator).c_str(), &key, &mods);
    if (key) gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

}  // namespace

std::filesystem::path IndicatorTray::icon_dir() {
    return std::filesystem::path(g_get_user_runtime_dir()) / std::string(APP_ID);
}

void IndicatorTray::remove_stale_icons() {
    // Icons written by earlier runs: a crash or a kill leaves them behind.
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(icon_dir(), ec)) {
        const std::string name = file.path().filename().string();
        if (name.starts_with("icono-") && name.ends_with(".png")) std::filesystem::remove(file.path(), ec);
    }
}

Status<> IndicatorTray::create(TraySpec spec) {
    if (indicator_) return fail("el icono de la bandeja ya existe");
    indicator_.reset(
        G_OBJECT(app_indicator_new(spec.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)));
    if (!indicator_) return fail("no se pudo crear el icono de la bandeja");
    on_menu_ = std::move(spec.on_menu);
    remove_stale_icons();
    if (auto s = set_icon(spec.icon); !s) return s;
    if (auto s = set_tooltip(spec.tooltip); !s) return s;
    if (auto s = set_text(spec.text); !s) return s;
    if (auto s = set_menu(std::move(spec.menu)); !s) return s;
    app_indicator_set_status(as_indicator(indicator_), APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

BarTheme IndicatorTray::bar_theme() const {
    gchar* theme = nullptr;
    gboolean prefer_dark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &prefer_dark,
                     nullptr);
    }
    const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    const BarTheme bar = desktop_bar_theme(desktop ? desktop : "", theme ? theme : "", prefer_dark);
    g_free(theme);
    return bar;
}

IndicatorTray::~IndicatorTray() {
    if (host_watch_) g_bus_unwatch_name(host_watch_);
    // The menu and its items first; the accelerator group they point to after them.
    indicator_.reset();
    menu_ = nullptr;
    items_.clear();
    accelerators_.reset();
}

void IndicatorTray::on_host_changed(std::function<void(bool has_host)> handler) {
    on_host_ = std::move(handler);
    if (host_watch_) return;
    // Called on the main loop when the host appears or goes; the first call reports the present state.
    host_watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            auto* tray = static_cast<IndicatorTray*>(self);
            if (tray->on_host_) tray->on_host_(true);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
            auto* tray = static_cast<IndicatorTray*>(self);
            if (tray->on_host_) tray->on_host_(false);
        },
        this, nullptr);
}

bool IndicatorTray::has_host() const {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

Status<> IndicatorTray::set_icon(const RgbaImage& icon) {
    if (!indicator_) return fail("no hay icono en la bandeja");
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.pixels.size() !=
            static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        return fail("imagen de icono inválida");
    }
    // Hosts cache icons by file name: every image gets a new one, and the last two are kept.
    const auto dir = icon_dir();
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        return fail(fmt::format("no se pudo crear {}", dir.string()));
    const auto file = dir / fmt::format("icono-{}-{}.png", getpid(), ++icon_serial_);
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          icon.width, icon.height, icon.width * 4, nullptr,
                                                          nullptr));
    GError* error = nullptr;
    if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &error, nullptr)) {
        std::string why = error ? error->message : "gdk-pixbuf";
        if (error) g_error_free(error);
        return fail(fmt::format("no se pudo escribir el icono: {}", why));
    }
    app_indicator_set_icon_full(as_indicator(indicator_), file.c_str(), std::string(APP_NAME).c_str());
    icon_files_.push_back(file.string());
    while (icon_files_.size() > 2) {
        std::error_code ec;
        std::filesystem::remove(icon_files_.front(), ec);
        icon_files_.erase(icon_files_.begin());
    }
    return {};
}

Status<> IndicatorTray::set_tooltip(const std::string& tooltip) {
    if (!indicator_) return fail("no hay icono en la bandeja");
    // AppIndicator has no tooltip; the title is what hosts show on hover.
    app_indicator_set_title(as_indicator(indicator_), tooltip.c_str());
    return {};
}

Status<> IndicatorTray::set_text(const std::string& text) {
    if (!indicator_) return fail("no hay icono en la bandeja");
    text_ = text;
    app_indicator_set_label(as_indicator(indicator_), text.c_str(), "");
    return {};
}

void IndicatorTray::update_item(const Item& item, const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::separator) return;
    // Labels may carry Odoo text: every "_" is doubled so that menu hosts show it as written.
    gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), escape_mnemonics(entry.label).c_str());
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item.widget), TRUE);
    gtk_widget_set_sensitive(item.widget, entry.enabled);
    if (entry.kind == MenuEntry::Kind::check) {
        if (item.handler) g_signal_handler_block(item.widget, item.handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), entry.checked);
        if (item.handler) g_signal_handler_unblock(item.widget, item.handler);
    }
}

Status<> IndicatorTray::set_menu(TrayMenu menu) {
    if (!indicator_) return fail("no hay icono en la bandeja");
    // The same entries as shown: update them in place, so an open menu does not flicker.
    const bool same_shape = menu_ && menu.size() == items_.size() &&
                            std::ranges::equal(menu, items_, [](const MenuEntry& e, const Item& i) {
                                return e.kind == i.kind && e.id == i.id;
                            });
    if (same_shape) {
        for (std::size_t i = 0; i < menu.size(); ++i) update_item(items_[i], menu[i]);
        return {};
    }
    GtkWidget* gtk_menu = gtk_menu_new();
    GObjectPtr<GtkAccelGroup> group(gtk_accel_group_new());
    GtkAccelGroup* accelerators = group.get();
    gtk_menu_set_accel_group(GTK_MENU(gtk_menu), accelerators);
    std::vector<Item> items;
    GtkWidget* primary = nullptr;
    for (const auto& entry : menu) {
        Item item{entry.kind, entry.id, nullptr};
        switch (entry.kind) {
            case MenuEntry::Kind::separator:
                item.widget = gtk_separator_menu_item_new();
                break;
            case MenuEntry::Kind::check:
                item.widget = gtk_check_menu_item_new();
                break;
            case MenuEntry::Kind::text:
                item.widget = gtk_menu_item_new();
                break;
        }
        // Marks are set before the handler is connected, so setting one is not a click.
        update_item(item, entry);
        if (entry.kind != MenuEntry::Kind::separator) {
            // The handler's data lives exactly as long as the item's signal connection.
            item.handler = g_signal_connect_data(
                item.widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                    auto* e = static_cast<Entry*>(p);
                    if (e->tray->on_menu_) e->tray->on_menu_(e->id);
                }),
                new Entry{this, entry.id}, +[](gpointer p, GClosure*) { delete static_cast<Entry*>(p); },
                GConnectFlags(0));
            if (entry.primary) primary = item.widget;
            add_accelerator(item.widget, accelerators, entry.accelerator);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item.widget);
        items.push_back(std::move(item));
    }
    gtk_widget_show_all(gtk_menu);
    app_indicator_set_menu(as_indicator(indicator_), GTK_MENU(gtk_menu));
    // No click event on AppIndicator: the middle click opens the primary entry.
    app_indicator_set_secondary_activate_target(as_indicator(indicator_), primary);
    menu_ = gtk_menu;
    items_ = std::move(items);
    // The previous menu is gone by now, so its group may go too.
    accelerators_ = std::move(group);
    return {};
}

bool IndicatorTray::activate_entry(const std::string& id) {
    auto it = std::ranges::find(items_, id, &Item::id);
    if (it == items_.end() || it->kind == MenuEntry::Kind::separator || !gtk_widget_get_sensitive(it->widget))
        return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(it->widget));
    return true;
}

}  // namespace qv::platform::desktop
