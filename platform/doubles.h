// In-memory doubles of the platform interfaces, for tests. Each records what it was asked and
// can be told to fail. Only FakeShell::post and FakeEvents::emit may be called from other
// threads; everything else belongs to the test's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace qv::platform {

class FakeShell final : public AppShell {
  public:
    Status<> post(std::function<void()> fn) override;
    void exit(int code) override { exit_code = code; }
    void show_fatal_error(std::string_view title, std::string_view body) override {
        fatal_errors.emplace_back(title, body);
    }
    // Runs what was posted, including what the posted work posts; answers how many ran.
    int run_posted();

    std::optional<int> exit_code;
    bool refuse_posts = false;
    std::vector<std::pair<std::string, std::string>> fatal_errors;  // (title, body) as shown

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
};

class FakeWindow final : public Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    std::string_view label() const override { return label_; }
    Result<bool> is_visible() const override;
    Status<> show() override;
    Status<> hide() override;
    Status<> set_focus() override;
    Status<> set_decorations(bool on) override;
    Status<> set_always_on_top(bool on) override;
    Status<> set_skip_taskbar(bool skip) override;
    Status<> set_title(std::string_view title) override;
    Result<double> scale_factor() const override;
    Result<PixelPoint> outer_position() const override;
    Result<PixelSize> outer_size() const override;
    Result<PixelSize> inner_size() const override;
    Status<> move_to(PixelPoint outer) override;
    Status<> move_to_logical(double x, double y) override;
    Status<> set_inner_size_logical(double width, double height) override;
    Result<std::optional<Monitor>> current_monitor() const override;
    Status<> center_by_shell() override;
    Status<> begin_move_drag() override;

    bool visible = false;
    bool decorated = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    std::string title;
    bool fail_all = false;      // every operation fails
    bool fail_queries = false;  // every read fails
    double scale = 1.0;
    PixelPoint position;
    PixelSize size{382, 560};  // inner and outer: the fake has no frame
    std::optional<Monitor> monitor;
    std::vector<std::string> calls;
    // Runs after a move or a resize, as a window manager reporting it at once would.
    std::function<void(WindowEvent)> on_geometry;

  private:
    Status<> record(std::string call);
    Status<> query() const;
    std::string label_;
};

class FakeWindows final : public Windows {
  public:
    FakeWindow& add(std::string label);
    Window* find(std::string_view label) override;
    FakeWindow* fake(std::string_view label);
    Result<std::vector<Monitor>> monitors() const override;
    std::optional<Monitor> primary_monitor() const override { return primary; }
    Result<PixelPoint> pointer_position() const override;
    void on_window_event(WindowEventHandler handler) override { handler_ = std::move(handler); }
    // An event as the window manager would deliver it.
    void send(std::string_view label, WindowEvent event);

    std::vector<Monitor> monitor_list;
    bool fail_monitors = false;
    std::optional<Monitor> primary;
    std::optional<PixelPoint> pointer;

  private:
    std::vector<std::unique_ptr<FakeWindow>> windows_;
    WindowEventHandler handler_;
};

class FakeEvents final : public Events {
  public:
    Status<> emit(std::string_view event, const Json& payload) override;
    void listen(std::string event, EventHandler handler) override {
        listeners.add(std::move(event), handler);
    }
    // An event as a page would send it.
    void from_page(std::string_view event, const Json& payload) { listeners.dispatch(event, payload); }
    std::vector<std::string> emitted_names();

    EventListeners listeners;
    std::vector<std::pair<std::string, Json>> emitted;

  private:
    std::mutex mutex_;
};

class FakeTray final : public Tray {
  public:
    Status<> create(TraySpec spec) override;
    bool has_host() const override { return host; }
    void on_host_changed(std::function<void(bool)> handler) override { host_handler = std::move(handler); }
    // The desktop's host appearing or going, as the watch would report it.
    void set_host(bool present) {
        host = present;
        if (host_handler) host_handler(present);
    }
    BarTheme bar_theme() const override { return bar; }
    Status<> set_icon(const RgbaImage& icon) override;
    Status<> set_tooltip(const std::string& tooltip) override;
    Status<> set_text(const std::string& text) override;
    Status<> set_menu(TrayMenu menu) override;
    // A click on the menu entry `id`, as the desktop would deliver it.
    void click(const std::string& id);

    bool host = true;
    std::function<void(bool)> host_handler;
    BarTheme bar = BarTheme::unknown;
    std::optional<std::string> fail_create;
    std::optional<TraySpec> created;
};

class FakeShortcuts final : public Shortcuts {
  public:
    bool supported() const override { return is_supported; }
    bool is_registered(const Shortcut& shortcut) const override;
    Status<> register_shortcut(const Shortcut& shortcut, std::function<void()> on_activate) override;
    // Fires a registered shortcut; false when it is not registered.
    bool press(const Shortcut& shortcut);

    bool is_supported = true;
    std::vector<std::pair<Shortcut, std::string>> taken;  // shortcut, the error another program causes
    std::vector<std::pair<Shortcut, std::function<void()>>> registered;
};

class FakeNotifier final : public Notifier {
  public:
    Status<> notify(std::string_view title, std::string_view body) override;
    std::vector<std::pair<std::string, std::string>> shown;
    // Set: a desktop without a notification service, which refuses every one with it.
    std::optional<std::string> fail_with;
};

class FakeOpener final : public UrlOpener {
  public:
    Status<> open_url(std::string_view url) override;
    std::vector<std::string> opened;
    // Set: a desktop whose browser does not start, which refuses every web link with it.
    std::optional<std::string> fail_with;
};

class FakeEnvironment final : public Environment {
  public:
    Result<std::filesystem::path> data_dir() const override { return dir; }
    std::optional<std::string> variable(std::string_view name) const override;
    std::vector<std::string> preferred_languages() const override { return languages; }

    Result<std::filesystem::path> dir = fail("sin carpeta de datos en la prueba");
    std::map<std::string, std::string, std::less<>> variables;
    std::vector<std::string> languages;
};

}  // namespace qv::platform
