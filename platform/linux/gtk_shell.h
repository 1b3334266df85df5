// The Linux desktop shell: GtkApplication (single instance over D-Bus, X11 backend), three
// WebKitGTK windows sharing one web context, the command bridge, AppIndicator tray, keybinder
// shortcuts, libnotify and the XDG folders. Main thread unless a method says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/environment.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace qv::platform::desktop {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// One window of the configuration. The page is a path of our scheme ("index.html?surface=...").
struct WindowSpec {
    std::string label;
    std::string title;
    std::string page;
    int width = 0;
    int height = 0;
    int min_width = 0;  // 0: no limit
    int min_height = 0;
    bool resizable = true;
    // Its page waits to load until another page sends ShellContext::load_later_event, the window
    // is asked to show, or load_later_seconds have passed since the views were made: the first
    // page's start has the shared web process to itself.
    bool load_later = false;
};

struct Asset {
    std::string mime;
    std::string body;
};

// What the application is made of: its windows and the files of its front end.
struct ShellContext {
    std::vector<WindowSpec> windows;
    std::map<std::string, Asset, std::less<>> assets;  // by path, without the leading "/"
    // The page event after which the windows marked load_later load their pages; none: only
    // a show or the time loads them.
    std::string load_later_event;
    unsigned load_later_seconds = 5;
};

struct ShellHooks {
    // Runs once inside the event loop, after the windows exist and before their web views do
    // (they are made right after it returns); an error ends the process.
    std::function<Status<>()> setup;
    // A second start reached this copy; `capture` when it was started with --capture. Also
    // called with true once setup has run when the first start had --capture.
    std::function<void(bool capture)> second_start;
};

class XdgEnvironment final : public Environment {
  public:
    Result<std::filesystem::path> data_dir() const override;
    std::optional<std::string> variable(std::string_view name) const override;
    std::vector<std::string> preferred_languages() const override;
};

class DesktopOpener final : public UrlOpener {
  public:
    Status<> open_url(std::string_view url) override;
};

class DesktopNotifier final : public Notifier {
  public:
    Status<> notify(std::string_view title, std::string_view body) override;
};

class KeybinderShortcuts final : public Shortcuts {
  public:
    explicit KeybinderShortcuts(const Environment& env) : env_(env) {}
    ~KeybinderShortcuts() override;
    KeybinderShortcuts(const KeybinderShortcuts&) = delete;
    KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;
    bool supported() const override;
    bool is_registered(const Shortcut& shortcut) const override;
    Status<> register_shortcut(const Shortcut& shortcut, std::function<void()> on_activate) override;

    struct Binding {
        Shortcut shortcut;
        std::function<void()> on_activate;
        KeyStrokes strokes;
        unsigned keycode = 0;  // of the key, to see its release
    };

  private:
    static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent* event, gpointer self);

    const Environment& env_;
    bool initialised_ = false;
    bool watching_releases_ = false;
    std::vector<std::unique_ptr<Binding>> bindings_;
};

class IndicatorTray final : public Tray {
  public:
    Status<> create(TraySpec spec) override;
    ~IndicatorTray() override;
    bool has_host() const override;
    void on_host_changed(std::function<void(bool has_host)> handler) override;
    BarTheme bar_theme() const override;
    Status<> set_icon(const RgbaImage& icon) override;
    Status<> set_tooltip(const std::string& tooltip) override;
    Status<> set_text(const std::string& text) override;
    Status<> set_menu(TrayMenu menu) override;
    // Activates the menu entry `id` as a click would; false when there is no such entry.
    bool activate_entry(const std::string& id);

    struct Entry {
        IndicatorTray* tray;
        std::string id;
    };

  private:
    struct Item {
        MenuEntry::Kind kind;
        std::string id;
        GtkWidget* widget;
        gulong handler = 0;  // the activate handler; 0 for separators
    };
    // Sets label, sensitivity and check mark of an item of the same id and kind; setting the mark
    // would activate the item, so its handler is blocked meanwhile.
    static void update_item(const Item& item, const MenuEntry& entry);
    static std::filesystem::path icon_dir();
    static void remove_stale_icons();

    GObjectPtr<GObject> indicator_;
    GtkWidget* menu_ = nullptr;  // owned by the indicator once set
    // The menu's accelerator group, held past the menu: its items let go of it when destroyed.
    GObjectPtr<GtkAccelGroup> accelerators_;
    std::function<void(bool)> on_host_;
    guint host_watch_ = 0;
    std::vector<Item> items_;
    MenuHandler on_menu_;
    std::string text_;
    std::vector<std::string> icon_files_;
    unsigned icon_serial_ = 0;
};

class WebWindow;

class GtkShell final : public AppShell, public Windows, public Events {
  public:
    GtkShell();
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // The windows and files the application is made of; before run().
    void set_context(ShellContext context) { context_ = std::move(context); }
    // Opens the display and creates the application; fails when there is no display.
    // `capture_option_text` describes --capture in the program's --help.
    Status<> build(const std::string& capture_option_text = "Abre o cierra la captura rápida");
    // Runs the event loop and answers the process's exit code.
    int run(int argc, char** argv, ShellHooks hooks);
    // Gives up the single-instance name on the session bus and waits for the bus to confirm, so
    // that a program started next owns it. After run() has returned.
    void release_single_instance_name();

    // Test builds only, before build(): a second start's hidden --command=NAME runs NAME, with no
    // arguments, through `handler` in the running copy; the reply envelope is printed on the second
    // start's standard output.
    void forward_commands(CommandHandler handler) { forwarded_ = std::move(handler); }
    // Test builds only, before build(): a second start's hidden --tray-menu-item=ID activates that
    // tray menu entry in the running copy, as a click would.
    void accept_tray_menu_items() { tray_menu_items_ = true; }

    CommandBridge& bridge() { return bridge_; }
    IndicatorTray& tray() { return tray_; }
    KeybinderShortcuts& shortcuts() { return shortcuts_; }
    DesktopNotifier& notifier() { return notifier_; }
    DesktopOpener& opener() { return opener_; }
    XdgEnvironment& environment() { return env_; }

    // AppShell; post() may be called from any thread.
    Status<> post(std::function<void()> fn) override;
    void exit(int code) override;
    void show_fatal_error(std::string_view title, std::string_view body) override;
    // Windows
    Window* find(std::string_view label) override;
    Result<std::vector<Monitor>> monitors() const override;
    std::optional<Monitor> primary_monitor() const override;
    Result<PixelPoint> pointer_position() const override;
    void on_window_event(WindowEventHandler handler) override { window_events_ = std::move(handler); }
    // From the windows' signals; before the handler is set, a close request only hides.
    void window_event(std::string_view label, WindowEvent event);
    // Events; emit() may be called from any thread.
    Status<> emit(std::string_view event, const Json& payload) override;
    void listen(std::string event, EventHandler handler) override {
        listeners_.add(std::move(event), handler);
    }

    // The web view of the window `label`; null when there is none. For tests.
    WebKitWebView* view_of(std::string_view label);
    // For the window and scheme callbacks.
    WebKitWebView* create_view(WebWindow& window);
    // Hands an envelope to the page: as a call's argument, or, when large, as a file of our scheme
    // the page fetches once (`id`, the call's, answers a failed fetch).
    void deliver(WebKitWebView* view, const std::shared_ptr<const std::string>& envelope, const Json& id);
    // The envelope waiting at `path`, taken: a second fetch finds nothing.
    std::shared_ptr<const std::string> take_fetched(std::string_view path);
    // Hands freed heap memory back to the system once the loop is idle. Main thread.
    void release_memory_later();
    const ShellContext& context() const { return context_; }
    void on_startup();
    // Starts WebKit and gives every window its view, all at once, and its page, except the
    // windows whose page loads later. Main thread, once.
    void create_views();
    // Loads the pages that wait to load. Main thread.
    void load_later_pages();
    // Whether `window` may start loading now: once a page is in the web process, or while no
    // other view is loading. Main thread.
    bool may_start_load(const WebWindow& window) const;
    // A page has loaded: the views waiting for one load theirs. Main thread.
    void page_in();
    // The web process is gone; its views load again, one first. Main thread.
    void process_lost();
    int on_command_line(GApplicationCommandLine* command_line);

  private:
    ShellContext context_;
    XdgEnvironment env_;
    DesktopOpener opener_;
    DesktopNotifier notifier_;
    KeybinderShortcuts shortcuts_{env_};
    IndicatorTray tray_;
    EventListeners listeners_;
    CommandHandler forwarded_;
    bool tray_menu_items_ = false;
    CommandBridge bridge_{listeners_};
    ShellHooks hooks_;
    WindowEventHandler window_events_;
    GObjectPtr<GtkApplication> app_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::vector<std::unique_ptr<WebWindow>> windows_;
    WebKitWebView* first_view_ = nullptr;
    bool process_up_ = false;  // a page has loaded in the current web process
    bool started_ = false;
    bool capture_at_start_ = false;     // the first start had --capture
    guint signal_sources_[2] = {0, 0};  // SIGTERM and SIGINT, once run
    std::string capture_option_text_;
    int exit_code_ = 0;
    guint release_source_ = 0;
    guint load_later_source_ = 0;  // the timeout that loads the waiting pages at the latest
    struct Fetched {
        std::shared_ptr<const std::string> text;
        guint expiry = 0;  // the timeout that drops it
    };
    std::map<std::string, Fetched, std::less<>> fetched_;

    void call_receive(WebKitWebView* view, const std::string& text);
};

}  // namespace qv::platform::desktop
