// XDG folders and languages, opening links, notifications and the keybinder shortcuts.
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <keybinder.h>
// Xlib's macros clash with our names.
#undef Status
#undef None
#undef Bool
#include <libnotify/notify.h>

#include <algorithm>
#include <cstdlib>

#include "core/common/app_id.h"
#include "platform/linux/gtk_shell.h"

namespace qv::platform::desktop {

namespace {

// Lets GErrorPtr own an error that GLib returned through an out parameter, so every return path
// frees it. unique_ptr skips the deleter for null, which g_error_free does not accept.
struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace

Result<std::filesystem::path> XdgEnvironment::data_dir() const {
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return fail("no se conoce la carpeta de datos del usuario (XDG_DATA_HOME, HOME)");
    return std::filesystem::path(base) / std::string(APP_ID);
}

std::optional<std::string> XdgEnvironment::variable(std::string_view name) const {
    // The view may lack a terminating zero, hence the temporary string. The value is copied on
    // return because GLib's pointer may not survive a later change to the environment.
    const char* value = g_getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> XdgEnvironment::preferred_languages() const {
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        std::string tag(*name);
        if (tag == "C" || tag == "POSIX") continue;
        // Cuts off encoding and modifier, so entries can coincide: "es.UTF-8" and "es" both become
        // "es", kept once at the earlier, more preferred place. Without a dot or at sign the whole
        // tag stays.
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag.empty() || std::ranges::find(languages, tag) != languages.end()) continue;
        languages.push_back(tag);
    }
    return languages;
}

Status<> DesktopOpener::open_url(std::string_view url) {
    if (!is_web_url(url)) return std::unexpected(link_refused(url));
    // Must start as null, since GLib refuses to write over an error that is already set.
    GError* raw = nullptr;
    // No shell is involved: GIO hands the URI to the default handler as one argument.
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        if (!error) return fail(ErrorCode::browser, "no se pudo abrir el enlace");
        // The system's message goes in twice: as the text for the log and as a parameter for the
        // page's sentence.
        return fail(ErrorCode::browser, error->message, Json{{"system", error->message}});
    }
    return {};
}

Status<> DesktopNotifier::notify(std::string_view title, std::string_view body) {
    // libnotify is initialised on the first notification and stays so for the process; a failed
    // attempt is tried again at the next one.
    if (!notify_is_initted() && !notify_init(std::string(APP_NAME).c_str())) {
        return fail("no se pudo iniciar libnotify");
    }
    // Notification bodies are markup for most servers; ours are plain text.
    GCharPtr escaped(g_markup_escape_text(body.data(), static_cast<gssize>(body.size())));
    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(std::string(title).c_str(), escaped.get(), nullptr));
    GError* raw = nullptr;
    // Waits for the notification server's answer, so a desktop without one is reported here as an
    // error.
    if (!notify_notification_show(notification.get(), &raw)) {
        GErrorPtr error(raw);
        return fail(error ? error->message : "no se pudo mostrar la notificación");
    }
    return {};
}

KeybinderShortcuts::~KeybinderShortcuts() {
    // GDK holds a bare pointer to this object and would call the filter on freed memory after
    // destruction. Removal needs the same function and data pair that was added.
    if (watching_releases_) gdk_window_remove_filter(gdk_get_default_root_window(), &on_root_event, this);
}

GdkFilterReturn KeybinderShortcuts::on_root_event(GdkXEvent* native, GdkEvent*, gpointer self) {
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    for (auto& b : static_cast<KeybinderShortcuts*>(self)->bindings_) {
        // A keycode of 0 means the key was not resolved and matches nothing. Modifiers are not
        // compared, so letting go of Ctrl before the letter still ends the stroke, and all
        // shortcuts on that key are released together.
        if (b->keycode && b->keycode == event->xkey.keycode) b->strokes.release(event->xkey.time);
    }
    // The event is always passed on, since other filters and GDK itself still need it.
    return GDK_FILTER_CONTINUE;
}

bool KeybinderShortcuts::supported() const {
    // No X11 grab reaches other programs' windows in a Wayland session.
    const auto wayland = env_.variable("WAYLAND_DISPLAY");
    // Both signs are required. An unset XDG_SESSION_TYPE does not equal "wayland", so such a
    // session counts as supported.
    return !(wayland && !wayland->empty() && env_.variable("XDG_SESSION_TYPE") == "wayland");
}

bool KeybinderShortcuts::is_registered(const Shortcut& shortcut) const {
    return std::ranges::any_of(bindings_, [&](const auto& b) { return b->shortcut == shortcut; });
}

Status<> KeybinderShortcuts::register_shortcut(const Shortcut& shortcut, std::function<void()> on_activate) {
    // Starting keybinder waits for the first registration and happens once, even if that
    // registration then fails.
    if (!initialised_) {
        keybinder_init();
        initialised_ = true;
    }
    std::string accelerator;
    if (shortcut.modifiers & kCtrl) accelerator += "<Ctrl>";
    if (shortcut.modifiers & kShift) accelerator += "<Shift>";
    if (shortcut.modifiers & kAlt) accelerator += "<Alt>";
    std::string key = shortcut.key;
    // Takes unsigned char because std::tolower is undefined for the negative values a signed char
    // can hold.
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
    accelerator += key;

    // Allocated on its own because keybinder keeps this address as callback data; it must not move
    // when bindings_ grows.
    auto binding = std::make_unique<Binding>();
    binding->shortcut = shortcut;
    binding->on_activate = std::move(on_activate);
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &mods);
    GdkDisplay* display = gdk_display_get_default();
    // The Xlib lookup needs an X11 display, and text GTK cannot parse leaves keyval at 0. In
    // either case no keycode is assigned.
    if (keyval && display && GDK_IS_X11_DISPLAY(display))
        binding->keycode = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), keyval);
    const bool bound = keybinder_bind_full(
        accelerator.c_str(),
        +[](const char*, void* data) {
            auto* b = static_cast<Binding*>(data);
            // keybinder reports presses only, repeats included: act once per stroke.
            if (b->strokes.press(keybinder_get_current_event_time())) b->on_activate();
        },
        binding.get(), nullptr);
    // On failure the binding and its callback are destroyed on return. On success only the owning
    // pointer moves into bindings_, so the address given to keybinder stays good.
    if (!bound) return fail(fmt::format("otra aplicación ya usa {}", accelerator));
    bindings_.push_back(std::move(binding));
    // The grab sends the key's release to the root window, where keybinder does not look.
    if (!watching_releases_ && display && GDK_IS_X11_DISPLAY(display)) {
        // One filter serves all bindings, so it is added only once; the flag also tells the
        // destructor to remove it.
        watching_releases_ = true;
        gdk_window_add_filter(gdk_get_default_root_window(), &KeybinderShortcuts::on_root_event, this);
    }
    return {};
}

}  // namespace qv::platform::desktop
