// The tray through Ayatana AppIndicator, read back over D-Bus as a desktop's tray host reads it:
// a stand-in StatusNotifierWatcher on the test's session bus sees the item register, and the
// item's properties and its exported menu follow each update.
// Needs a display and a session bus (run_under_xvfb.sh gives both); skipped without.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/lib/tray.h"
#include "platform/linux/gtk_shell.h"
#include "tests/support/status_notifier_watcher.h"

namespace qv {
namespace {

using platform::MenuEntry;
using Kind = MenuEntry::Kind;

// Runs the main loop until `done` holds, waking at least every 10 ms; false after ~10 s.
template <class Pred>
bool spin_until(Pred done) {
    // An iteration that may block sleeps until some source is ready, so without this timer a quiet
    // loop would never test the condition again. The 1000 passes are counted, not timed: at 10 ms
    // each they make the 10 s, and other busy sources use them up sooner.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    // The condition is tested before each pass, so one that already holds returns true without
    // running the loop.
    for (int i = 0; i < 1000 && !(ok = done()); ++i) g_main_context_iteration(nullptr, TRUE);
    // The timer's callback always asks to continue, so it stops only when removed by its id.
    g_source_remove(tick);
    return ok;
}

using Watcher = test::StatusNotifierWatcher;

// One call over the bus, answered while the main loop runs (the item lives in this process).
GVariant* call(GDBusConnection* bus, const std::string& dest, const std::string& path, const char* iface,
               const char* method, GVariant* params) {
    // The callback fills this through a raw pointer into the stack frame, so the frame has to
    // outlast the call.
    struct Pending {
        GVariant* reply = nullptr;
        bool done = false;
        std::string error;
    } pending;
    // A synchronous call would block the very thread that has to answer it. The 5000 ms limit is
    // half the nominal wait below, so a peer that stays silent normally shows up as an error with
    // its text. A floating `params` is consumed here.
    g_dbus_connection_call(
        bus, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            auto* pending = static_cast<Pending*>(p);
            GError* error = nullptr;
            pending->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                pending->error = error->message;
                g_error_free(error);
            }
            pending->done = true;
        },
        &pending);
    EXPECT_TRUE(spin_until([&] { return pending.done; }));
    EXPECT_TRUE(pending.reply) << method << ": " << pending.error;
    // The caller owns this reference and must unref it; it is null when the call failed, which the
    // expectation above has already reported.
    return pending.reply;
}

// Gives an empty string both when the call fails and when the property is neither a string nor an
// object path, so a caller that needs a value has to check for emptiness.
std::string string_property(GDBusConnection* bus, const Watcher& w, const char* name) {
    GVariant* reply = call(bus, w.sender, w.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Object paths are accepted because "Menu" is read through here too. The text belongs to
    // `value`, so it is copied before the unref.
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(value, nullptr)
                          : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

// The defaults stand for whatever the reply leaves out: an entry sent without "enabled" counts as
// enabled.
struct ShownEntry {
    std::int32_t id = 0;
    std::string type;  // "separator" or empty
    std::string label;
    bool enabled = true;
    // Empty when the entry carries no toggle state at all, which differs from 0, a toggle that is
    // not marked.
    std::optional<std::int32_t> toggle_state;
    std::string shortcut;  // as "Control+1"
    bool operator==(const ShownEntry&) const = default;
};

// The top level of the exported menu, as a host lays it out.
std::vector<ShownEntry> menu_layout(GDBusConnection* bus, const Watcher& w, const std::string& menu_path) {
    // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for
    // every property.
    GVariant* reply = call(bus, w.sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<ShownEntry> out;
    if (!reply) return out;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    // The root is a triple of id, properties and children, so index 2 is the array of entries.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Each child arrives boxed in a variant and has to be opened before its triple can be
        // read.
        GVariant* child = g_variant_get_variant(boxed);
        ShownEntry e;
        GVariant* props = nullptr;
        // The null skips the entry's own children, so a submenu's contents are not reported.
        g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
        GVariantDict dict;
        g_variant_dict_init(&dict, props);
        const gchar* text = nullptr;
        // "&s" lends a pointer into the dictionary's data; assigning it to the string makes the
        // copy that outlives the clean-up below. A missing key, or one of another type, leaves the
        // field at its default.
        if (g_variant_dict_lookup(&dict, "label", "&s", &text)) e.label = text;
        if (g_variant_dict_lookup(&dict, "type", "&s", &text)) e.type = text;
        gboolean enabled = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) e.enabled = enabled;
        // A shortcut is a list of key combinations, each a list of key names: [["Control", "1"]]
        // comes out as "Control+1".
        if (GVariant* keys = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"))) {
            for (gsize k = 0; k < g_variant_n_children(keys); ++k) {
                GVariant* combo = g_variant_get_child_value(keys, k);
                for (gsize j = 0; j < g_variant_n_children(combo); ++j) {
                    GVariant* part = g_variant_get_child_value(combo, j);
                    e.shortcut +=
                        (e.shortcut.empty() ? "" : "+") + std::string(g_variant_get_string(part, nullptr));
                    g_variant_unref(part);
                }
                g_variant_unref(combo);
            }
            g_variant_unref(keys);
        }
        gint32 state = 0;
        if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) e.toggle_state = state;
        bool visible = true;
        gboolean shown = TRUE;
        if (g_variant_dict_lookup(&dict, "visible", "b", &shown)) visible = shown;
        g_variant_dict_clear(&dict);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
        // Hidden entries are dropped, so positions in the result count only what a host would
        // draw; separators keep their place.
        if (visible) out.push_back(std::move(e));
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
}

// An opaque 44 by 44 image, four bytes a pixel. Only the first byte of each pixel varies, so
// different `red` values give icons with different contents.
platform::RgbaImage square(std::uint8_t red) {
    platform::RgbaImage image{44, 44, std::vector<std::uint8_t>(44 * 44 * 4, 255)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = red;
    return image;
}

// The application's own menu, in English.
platform::TrayMenu menu_with(std::optional<std::string> next, bool pinned, client::TrayPreset preset) {
    return client::tray_menu_model({.next_label = std::move(next),
                                    .configured = true,
                                    .pinned = pinned,
                                    .has_position = false,
                                    .preset = preset},
                                   true);
}

TEST(TrayEndToEnd, TheHostSeesIconTitleLabelAndMenuAndTheirUpdates) {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no display or session bus: run it through tests/e2e/run_under_xvfb.sh";
    // Has to come before GTK is initialised, which is when the backend is chosen.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);

    // An icon left by an earlier run is removed when the tray starts.
    const auto icons = std::filesystem::path(g_get_user_runtime_dir()) / "io.quorvalen.Odoo";
    std::filesystem::create_directories(icons);
    const auto stale = icons / "icono-1-1.png";
    {
        FILE* f = std::fopen(stale.c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }

    Watcher watcher;
    watcher.start(bus);
    // The watcher must own its name before the tray is made, since the tray is expected to find a
    // host straight away.
    ASSERT_TRUE(spin_until([&] { return watcher.owned; }));

    platform::desktop::IndicatorTray tray;
    EXPECT_TRUE(tray.has_host());
    std::vector<std::string> clicks;
    platform::TraySpec spec{"quorvalen.tray",
                            square(0),
                            "Quorvalen for Odoo",
                            "3",
                            menu_with("SO_0042 Revisar", false, client::TrayPreset::counter),
                            [&clicks](const std::string& id) { clicks.push_back(id); }};
    ASSERT_TRUE(tray.create(std::move(spec)));
    // Registration arrives through the main loop, and every later call is addressed to the sender
    // and path it brings.
    ASSERT_TRUE(spin_until([&] { return !watcher.sender.empty(); })) << "the item never registered";
    EXPECT_FALSE(std::filesystem::exists(stale));

    EXPECT_EQ(string_property(bus, watcher, "Title"), "Quorvalen for Odoo");
    EXPECT_EQ(string_property(bus, watcher, "XAyatanaLabel"), "3");
    const std::string first_icon = string_property(bus, watcher, "IconName");
    EXPECT_TRUE(std::filesystem::exists(first_icon)) << first_icon;
    // This path is used again after the menu is replaced, so the new contents must appear under
    // the same exported object.
    const std::string menu_path = string_property(bus, watcher, "Menu");
    ASSERT_FALSE(menu_path.empty());

    // Hosts read "_" as a mnemonic mark: the label is exported doubled, so it shows as written.
    auto shown = menu_layout(bus, watcher, menu_path);
    // Fatal on purpose: the checks below index up to 16 and would read past the end of a shorter
    // menu.
    ASSERT_EQ(shown.size(), 17u);
    EXPECT_EQ(shown[0].label, "UP NEXT");
    EXPECT_FALSE(shown[0].enabled);
    EXPECT_EQ(shown[1].label, "SO__0042 Revisar");
    EXPECT_EQ(shown[2].type, "separator");
    EXPECT_EQ(shown[3].shortcut, "Control+1");  // the accelerator's text beside the label
    EXPECT_EQ(shown[5].label, "Move back to the icon");
    EXPECT_FALSE(shown[5].enabled);
    EXPECT_EQ(shown[16].label, "Quit Quorvalen");
    EXPECT_EQ(shown[16].shortcut, "Control+q");
    // Entry 4 follows `pinned`. Entries 11 to 13 are the presets, of which one is marked: 12 for
    // counter here, 13 for glyph after the refresh.
    EXPECT_EQ(shown[4].toggle_state, 0);
    EXPECT_EQ(shown[11].toggle_state, 0);
    EXPECT_EQ(shown[12].toggle_state, 1);
    EXPECT_EQ(shown[13].toggle_state, 0);

    // A refresh: new icon file, title, label; marks move without firing their handlers.
    ASSERT_TRUE(tray.set_icon(square(255)));
    ASSERT_TRUE(tray.set_tooltip("12 — Quorvalen for Odoo"));
    ASSERT_TRUE(tray.set_text("12"));
    ASSERT_TRUE(tray.set_menu(menu_with(std::nullopt, true, client::TrayPreset::glyph)));
    // Runs everything already queued without blocking, so a handler set off by a moving mark would
    // have recorded its click before the next check.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(clicks.empty()) << clicks.front();
    EXPECT_EQ(string_property(bus, watcher, "Title"), "12 — Quorvalen for Odoo");
    EXPECT_EQ(string_property(bus, watcher, "XAyatanaLabel"), "12");
    const std::string second_icon = string_property(bus, watcher, "IconName");
    EXPECT_NE(second_icon, first_icon);  // hosts cache icons by name
    shown = menu_layout(bus, watcher, menu_path);
    // "Nothing pending" takes the place of the next task's label, so the count and the positions
    // stay the same.
    ASSERT_EQ(shown.size(), 17u);
    EXPECT_EQ(shown[1].label, "Nothing pending");
    EXPECT_FALSE(shown[1].enabled);
    EXPECT_EQ(shown[4].toggle_state, 1);
    EXPECT_EQ(shown[11].toggle_state, 0);
    EXPECT_EQ(shown[12].toggle_state, 0);
    EXPECT_EQ(shown[13].toggle_state, 1);

    // Old icon files go; the last two stay.
    ASSERT_TRUE(tray.set_icon(square(128)));
    // This was the third icon: the first one's file goes, while the second stays beside the new
    // one.
    EXPECT_FALSE(std::filesystem::exists(first_icon));
    EXPECT_TRUE(std::filesystem::exists(second_icon));

    // A click from the host reaches the handler once, with the entry's id.
    GVariant* reply = call(bus, watcher.sender, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", shown[12].id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    ASSERT_TRUE(spin_until([&] { return !clicks.empty(); }));
    // Comparing the whole list checks the id and also that no second click has arrived with it.
    EXPECT_EQ(clicks, std::vector<std::string>{"preset.counter"});

    // Stopping the watcher still needs the connection, so the reference from g_bus_get_sync is
    // dropped last.
    watcher.stop(bus);
    g_object_unref(bus);
}

}  // namespace
}  // namespace qv
