#include "platform/linux/gtk_shell.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
// Xlib's macros clash with our names.
#undef Status
#undef None
#undef Bool

#include <glib-unix.h>
#include <malloc.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "core/common/app_id.h"
#include "core/common/log.h"
#include "platform/linux/webkit_tuning.h"
#include "platform/web_assets.h"

namespace qv::platform::desktop {

namespace {

constexpr const char* MESSAGE_HANDLER = "qv";
// A page posts here once its listeners are in place: the events held for it go then.
constexpr const char* LISTENING_HANDLER = "qvListening";

// An answer this large (a feed of thousands of rows) leaves megabytes of freed heap behind it.
constexpr std::size_t LARGE_ENVELOPE = 256 * 1024;

// From this size on an envelope waits here as a file of our scheme that the page fetches: handed
// over as a function's argument, WebKit turns it into script text in this process, copies it
// across and turns it into script text again, which took longer than the whole river.
constexpr std::size_t FETCHED_ENVELOPE = 64 * 1024;
constexpr std::string_view FETCHED_PREFIX = "envelope/";
// Then it is dropped: the page that was to fetch it is gone or stuck.
constexpr guint FETCHED_SECONDS = 300;

std::string page_uri(const std::string& page) {
    return fmt::format("{}://{}/{}", APP_SCHEME, APP_HOST, page);
}

// Replies and events reach the page through one fixed function. The envelope travels as a typed
// string argument (JSON made by the JSON library); no text ever becomes part of a script.
constexpr std::string_view RECEIVE_BODY = "if (window.__qv) window.__qv.receive(JSON.parse(envelope));";

void respond(WebKitURISchemeRequest* request, GBytes* body, const char* mime) {
    const auto size = static_cast<gint64>(g_bytes_get_size(body));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), mime);
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // Ownership of the headers passes to the response.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(CONTENT_SECURITY_POLICY).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    const auto& assets = shell->context().assets;
    if (auto it = assets.find(path); it != assets.end()) {
        // The assets live as long as the shell, so the stream can borrow them.
        GBytes* body = g_bytes_new_static(it->second.body.data(), it->second.body.size());
        respond(request, body, it->second.mime.c_str());
        g_bytes_unref(body);
        return;
    }
    if (path.starts_with(FETCHED_PREFIX)) {
        if (auto text = shell->take_fetched(path)) {
            // The stream holds the text until WebKit has read it.
            auto* held = new std::shared_ptr<const std::string>(std::move(text));
            GBytes* body = g_bytes_new_with_free_func(
                (*held)->data(), (*held)->size(),
                +[](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, held);
            respond(request, body, "application/json");
            g_bytes_unref(body);
            return;
        }
    }
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no existe %.*s",
                                static_cast<int>(path.size()), path.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Only our own pages may load; every other navigation or new window is refused. Links to the
// web go through open_url.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

int to_int(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(std::round(value), -1e9, 1e9));
}

PixelRect physical_rect(const GdkRectangle& r, int scale) {
    return {r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(0, r.width * scale)),
            static_cast<std::uint32_t>(std::max(0, r.height * scale))};
}

Monitor monitor_of(GdkMonitor* monitor) {
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle bounds{}, work{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    return {physical_rect(bounds, scale), physical_rect(work, scale), static_cast<double>(scale)};
}

}  // namespace

// One top-level window and its web view. Closing it only hides it.
class WebWindow final : public Window {
  public:
    WebWindow(GtkShell& shell, WindowSpec spec) : shell_(shell), spec_(std::move(spec)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);  // ours until the destructor, whatever GTK does at quit
        gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), spec_.width, spec_.height);
        gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
        if (spec_.min_width > 0 || spec_.min_height > 0) {
            GdkGeometry geometry{};
            geometry.min_width = spec_.min_width;
            geometry.min_height = spec_.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        // A close request never destroys the window; the application decides whether it hides.
        g_signal_connect(window_, "delete-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* w = static_cast<WebWindow*>(self);
                             w->shell_.window_event(w->label(), WindowEvent::close_requested);
                             return TRUE;
                         }),
                         this);
        g_signal_connect(window_, "focus-out-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer self) -> gboolean {
                             // A list or context menu of our page holds a grab while it is open:
                             // the focus is still ours.
                             if (gtk_grab_get_current()) return FALSE;
                             auto* w = static_cast<WebWindow*>(self);
                             w->shell_.window_event(w->label(), WindowEvent::focus_lost);
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window_, "configure-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                             static_cast<WebWindow*>(self)->configured(*event);
                             return FALSE;
                         }),
                         this);
    }
    ~WebWindow() override {
        // Nothing reaches the application once the windows go.
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_) {
            g_signal_handlers_disconnect_by_data(view_, this);
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        }
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    const WindowSpec& spec() const { return spec_; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

    std::string_view label() const override { return spec_.label; }
    // A show asked for while the page loads counts as shown: it happens once the page is in.
    Result<bool> is_visible() const override {
        return show_queued_ || gtk_widget_get_visible(window_) != FALSE;
    }
    Status<> show() override {
        if (!page_ready_) {
            show_queued_ = true;
            load_page();
            return {};
        }
        gtk_widget_show_all(window_);
        return {};
    }
    Status<> hide() override {
        show_queued_ = false;
        focus_queued_ = false;
        queued_move_.reset();
        // GTK answers a hidden window's position with the last one it was asked to move to, not
        // where the window manager left it after a drag: the place it had on screen is kept.
        if (gtk_widget_get_mapped(window_)) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            hidden_at_ = std::pair{x, y};
        }
        gtk_widget_hide(window_);
        return {};
    }
    Status<> set_focus() override {
        if (show_queued_) {
            focus_queued_ = true;
            return {};
        }
        present();
        return {};
    }
    void present() {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        // With a real server timestamp the window manager lets us take the focus.
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
            gtk_window_present_with_time(GTK_WINDOW(window_), gdk_x11_get_server_time(gdk_window));
        } else {
            gtk_window_present(GTK_WINDOW(window_));
        }
    }
    Status<> set_decorations(bool on) override {
        gtk_window_set_decorated(GTK_WINDOW(window_), on);
        return {};
    }
    Status<> set_always_on_top(bool on) override {
        gtk_window_set_keep_above(GTK_WINDOW(window_), on);
        return {};
    }
    Status<> set_skip_taskbar(bool skip) override {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), skip);
        return {};
    }
    Status<> set_title(std::string_view title) override {
        gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
        return {};
    }
    Result<double> scale_factor() const override { return scale(); }
    Result<PixelPoint> outer_position() const override {
        int x = 0, y = 0;
        if (hidden_at_ && !gtk_widget_get_mapped(window_))
            std::tie(x, y) = *hidden_at_;
        else
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        return PixelPoint{x * scale(), y * scale()};
    }
    Result<PixelSize> outer_size() const override {
        // The overlays have no frame; the planner's frame is the window manager's and unknown
        // until it is mapped.
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        if (gdk_window && gtk_widget_get_mapped(window_)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk_window, &frame);
            return physical_size(frame.width, frame.height);
        }
        return inner_size();
    }
    Result<PixelSize> inner_size() const override {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return physical_size(width, height);
    }
    Status<> move_to(PixelPoint outer) override {
        move(to_int(outer.x / scale()), to_int(outer.y / scale()));
        return {};
    }
    Status<> move_to_logical(double x, double y) override {
        move(to_int(x), to_int(y));
        return {};
    }
    void move(int x, int y) {
        hidden_at_.reset();
        gtk_window_move(GTK_WINDOW(window_), x, y);
        // A window first mapped at a position asked for beforehand is placed by the window
        // manager's rules for a new window (its frame counted differently): the move is made
        // again once the queued show has mapped it, as for any window already on screen.
        if (show_queued_) queued_move_ = {x, y};
    }
    Status<> set_inner_size_logical(double width, double height) override {
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, to_int(width)), std::max(1, to_int(height)));
        return {};
    }
    Result<std::optional<Monitor>> current_monitor() const override {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        if (!gdk_window) return std::optional<Monitor>();
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk_window);
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(monitor_of(monitor));
    }
    Status<> center_by_shell() override {
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        return {};
    }
    Status<> begin_move_drag() override {
        if (!gtk_widget_get_mapped(window_)) return fail("la ventana no está en pantalla");
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("sin puntero");
        // The press reached the page, not GTK: the drag starts where the pointer is now.
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        return {};
    }

    void configured(const GdkEventConfigure& event) {
        const GdkRectangle now{event.x, event.y, event.width, event.height};
        const GdkRectangle before = last_configure_;
        last_configure_ = now;
        if (now.width != before.width || now.height != before.height)
            shell_.window_event(label(), WindowEvent::resized);
        if (now.x != before.x || now.y != before.y) shell_.window_event(label(), WindowEvent::moved);
    }

    // Every view is made in one go, at start-up, before any page has loaded: WebKitGTK's web
    // process crashes when a related view joins it after its first page ran without
    // acceleration. It also crashes when a view is mapped while its page loads, whatever renderer
    // the environment picked; so a view stays unmapped until its page is in, and a window asked to
    // show meanwhile shows then.
    void ensure_view() {
        if (view_) return;
        view_ = shell_.create_view(*this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             auto* w = static_cast<WebWindow*>(self);
                             // The end of a load the dead process broke off is not the page's.
                             if (event == WEBKIT_LOAD_STARTED) {
                                 w->load_started_ = true;
                                 // A new page: it gets its events once it listens in turn.
                                 w->listening_ = false;
                             }
                             if (event == WEBKIT_LOAD_FINISHED && w->load_started_) w->page_loaded();
                         }),
                         this);
        // A window whose page never comes stays blank or never shows: say so, and which.
        g_signal_connect(view_, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer self) -> gboolean {
                             logf("[ventana] {}: la página {} no cargó: {}",
                                  static_cast<WebWindow*>(self)->label(), uri ? uri : "",
                                  error ? error->message : "");
                             return FALSE;
                         }),
                         this);
        // A dead web process leaves a blank window until restart: its page loads again, off screen
        // until it is in. A page still waiting to load has nothing to reload.
        g_signal_connect(view_, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                             auto* w = static_cast<WebWindow*>(self);
                             w->page_ready_ = false;
                             w->listening_ = false;
                             w->load_started_ = false;
                             w->in_flight_ = false;
                             gtk_widget_hide(GTK_WIDGET(w->view_));
                             w->shell_.process_lost();
                             if (w->load_asked_) w->start_load();
                         }),
                         this);
        // Only our own page says it listens; the view never shows another.
        g_signal_connect(webkit_web_view_get_user_content_manager(view_),
                         (std::string("script-message-received::") + LISTENING_HANDLER).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
                             auto* w = static_cast<WebWindow*>(self);
                             const char* uri = webkit_web_view_get_uri(w->view_);
                             if (uri && is_own_origin(uri)) w->page_listening();
                         }),
                         this);
        webkit_user_content_manager_register_script_message_handler(
            webkit_web_view_get_user_content_manager(view_), LISTENING_HANDLER);
        if (!spec_.load_later) load_page();
    }

    // An event for this window's page: handed over when the page listens, held until then (a
    // page that loads has no receiver yet, or its surface has not subscribed).
    void send_event(const std::shared_ptr<const std::string>& envelope) {
        if (listening_) {
            shell_.deliver(view_, envelope, Json());
            return;
        }
        held_.hold(envelope);
    }

    // The page's receiver and its surface's listeners are in place: what was held goes now, in
    // the order it came.
    void page_listening() {
        if (listening_) return;
        listening_ = true;
        if (const auto dropped = held_.dropped())
            logf("[ventana] {}: {} eventos descartados mientras la página cargaba", label(), dropped);
        for (const auto& envelope : held_.take()) shell_.deliver(view_, envelope, Json());
    }

    // Once; a page that waits to load (WindowSpec::load_later) loads when this is first called.
    void load_page() {
        if (!view_ || load_asked_) return;
        load_asked_ = true;
        start_load();
    }

    // Related views share one web process. Loads started in several of them while it starts were
    // seen, on a busy machine, to end with WebKit killing that process and no view's page ever
    // coming: until a page is in (GtkShell::page_in), one view loads and the others wait.
    void start_load() {
        if (!shell_.may_start_load(*this)) {
            load_waiting_ = true;
            return;
        }
        load_waiting_ = false;
        in_flight_ = true;
        // Also after a dead process: a reload does nothing in a view whose first load the process
        // took with it, and that window would stay blank.
        webkit_web_view_load_uri(view_, page_uri(spec_.page).c_str());
    }
    bool load_in_flight() const { return in_flight_; }
    bool load_waiting() const { return load_waiting_; }

    void page_loaded() {
        if (page_ready_) return;
        page_ready_ = true;
        in_flight_ = false;
        logf("[ventana] {}: página lista", label());
        gtk_widget_show(GTK_WIDGET(view_));
        if (show_queued_) {
            show_queued_ = false;
            gtk_widget_show_all(window_);
            if (auto at = std::exchange(queued_move_, std::nullopt))
                gtk_window_move(GTK_WINDOW(window_), at->first, at->second);
            if (std::exchange(focus_queued_, false)) present();
        } else if (gtk_widget_get_visible(window_)) {
            // Back after a dead web process, in a window that stayed open.
            gtk_widget_grab_focus(GTK_WIDGET(view_));
        }
        shell_.page_in();
    }

  private:
    // GTK's coordinates on X11 are logical: the scale is one factor for the whole display.
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }
    PixelSize physical_size(int width, int height) const {
        return {static_cast<std::uint32_t>(std::max(0, width * scale())),
                static_cast<std::uint32_t>(std::max(0, height * scale()))};
    }

    GtkShell& shell_;
    WindowSpec spec_;
    GdkRectangle last_configure_{};
    GtkWidget* window_ = nullptr;  // owns the view through the container
    WebKitWebView* view_ = nullptr;
    bool load_asked_ = false;                         // the page was asked to load
    bool load_started_ = false;                       // a load began since the view (or its process) did
    bool page_ready_ = false;                         // and has finished
    bool in_flight_ = false;                          // a load or reload was started, not finished
    bool load_waiting_ = false;                       // a load waits for another view's page
    bool show_queued_ = false;                        // asked to show before that
    bool focus_queued_ = false;                       // and to take the focus
    std::optional<std::pair<int, int>> queued_move_;  // and to move
    std::optional<std::pair<int, int>> hidden_at_;    // where it was when last hidden, until a move
    bool listening_ = false;                          // the page said its listeners are in place
    HeldEvents held_;                                 // the events for the page until then
};

GtkShell::GtkShell() {
    tune_webkit_process();
}

GtkShell::~GtkShell() {
    for (guint& source : signal_sources_)
        if (source) g_source_remove(std::exchange(source, 0));
    if (release_source_) g_source_remove(release_source_);
    if (load_later_source_) g_source_remove(load_later_source_);
    for (const auto& [path, fetched] : fetched_) g_source_remove(fetched.expiry);
    fetched_.clear();
    window_events_ = nullptr;
    windows_.clear();
    web_context_.reset();
    app_.reset();
}

Status<> GtkShell::build(const std::string& capture_option_text) {
    // Window placement, keep-above and skip-taskbar need X11; Wayland sessions run us on XWayland.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) return fail("no se pudo abrir la pantalla");
    app_.reset(gtk_application_new(std::string(APP_ID).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    if (!app_) return fail("no se pudo crear la aplicación GTK");
    // GLib keeps the pointer, not a copy.
    capture_option_text_ = capture_option_text;
    g_application_add_main_option(G_APPLICATION(app_.get()), "capture", 0, G_OPTION_FLAG_NONE,
                                  G_OPTION_ARG_NONE, capture_option_text_.c_str(), nullptr);
    if (tray_menu_items_) {
        g_application_add_main_option(G_APPLICATION(app_.get()), "tray-menu-item", 0, G_OPTION_FLAG_HIDDEN,
                                      G_OPTION_ARG_STRING, "", "ID");
    }
    if (forwarded_) {
        g_application_add_main_option(G_APPLICATION(app_.get()), "command", 0, G_OPTION_FLAG_HIDDEN,
                                      G_OPTION_ARG_STRING, "", "NAME");
    }
    g_signal_connect(
        app_.get(), "startup",
        G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }), this);
    g_signal_connect(app_.get(), "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) {
                         return static_cast<GtkShell*>(self)->on_command_line(cl);
                     }),
                     this);
    return {};
}

// SIGTERM's or SIGINT's source: ends the loop as Quit does, and stays for a repeat.
template <int Signal>
static gboolean on_end_signal(gpointer shell) {
    logf("[salida] {} recibido: salgo como con Salir", Signal == SIGTERM ? "SIGTERM" : "SIGINT");
    static_cast<GtkShell*>(shell)->exit(0);
    return G_SOURCE_CONTINUE;
}

int GtkShell::run(int argc, char** argv, ShellHooks hooks) {
    hooks_ = std::move(hooks);
    // The desktop ends the session with SIGTERM, a terminal with SIGINT: either ends the loop as
    // Quit does, so that what the program holds is sent before it goes. The sources stay until the
    // shell goes: a repeated signal during that ending must not cut it short.
    if (!signal_sources_[0]) {
        signal_sources_[0] = g_unix_signal_add(SIGTERM, &on_end_signal<SIGTERM>, this);
        signal_sources_[1] = g_unix_signal_add(SIGINT, &on_end_signal<SIGINT>, this);
    }
    const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
    // A second start answers the running copy's status; the first answers ours.
    return started_ ? exit_code_ : status;
}

void GtkShell::release_single_instance_name() {
    // Once the loop has ended GApplication has already let go of its name and its bus.
    if (!app_ || !g_application_get_is_registered(G_APPLICATION(app_.get()))) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", std::string(APP_ID).c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
        logf("[actualizar] no se pudo soltar el nombre {}: {}", APP_ID, error->message);
        g_error_free(error);
    }
}

void GtkShell::on_startup() {
    // The tray keeps the process alive; there may be no visible window.
    g_application_hold(G_APPLICATION(app_.get()));

    bridge_.set_event_forwarder(
        [this](std::string_view event, const Json& payload) { (void)emit(event, payload); });

    // The web views come after setup (create_views): WebKit's start is most of ours, and the tray
    // need not wait for it.
    for (const auto& spec : context_.windows) {
        auto window = std::make_unique<WebWindow>(*this, spec);
        gtk_application_add_window(app_.get(), window->gtk_window());
        windows_.push_back(std::move(window));
    }
}

void GtkShell::create_views() {
    if (web_context_) return;
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    if (auto dir = env_.data_dir()) {
        const auto data = (*dir / "webview").string();
        const auto cache =
            (std::filesystem::path(g_get_user_cache_dir()) / std::string(APP_ID) / "webview").string();
        data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                         "base-cache-directory", cache.c_str(), nullptr)));
    } else {
        data_manager.reset(webkit_website_data_manager_new_ephemeral());
    }
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    tune_web_context(web_context_.get());
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(APP_SCHEME).c_str(), serve_asset,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());

    for (const auto& window : windows_) window->ensure_view();
    const bool waiting = std::ranges::any_of(windows_, [](const auto& w) { return w->spec().load_later; });
    if (!waiting) return;
    if (!context_.load_later_event.empty())
        listeners_.add(context_.load_later_event, [this](const Json&) { load_later_pages(); });
    load_later_source_ = g_timeout_add_seconds(
        context_.load_later_seconds,
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            shell->load_later_source_ = 0;
            shell->load_later_pages();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::load_later_pages() {
    if (load_later_source_) g_source_remove(std::exchange(load_later_source_, 0));
    for (const auto& window : windows_) window->load_page();
}

bool GtkShell::may_start_load(const WebWindow& window) const {
    return process_up_ || std::ranges::none_of(windows_, [&](const auto& other) {
               return other.get() != &window && other->load_in_flight();
           });
}

void GtkShell::page_in() {
    process_up_ = true;
    for (const auto& window : windows_)
        if (window->load_waiting()) window->start_load();
}

void GtkShell::process_lost() {
    process_up_ = false;
}

WebKitWebView* GtkShell::create_view(WebWindow& window) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    struct Origin {
        GtkShell* shell;
        WebKitWebView* view;
    };
    // Views after the first share its web process.
    auto* view =
        WEBKIT_WEB_VIEW(first_view_ ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                                   "user-content-manager", content.get(), nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                   "user-content-manager", content.get(), nullptr));
    if (!first_view_) first_view_ = view;
    tune_web_view(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    // Back, Forward and Reload have no place in these pages.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // What the dead process's pages held goes first, as they would have sent it; each window then
    // loads its page again (WebWindow).
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "falló"
                                           : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                               ? "sin memoria"
                                               : "terminado";
                         logf("[ventana] el proceso web terminó ({}); recargo la página", why);
                         static_cast<GtkShell*>(self)->bridge().pages_lost();
                     }),
                     this);

    auto* origin = new Origin{this, view};
    g_signal_connect_data(
        content.get(), "script-message-received::qv",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* o = static_cast<Origin*>(data);
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (!jsc_value_is_string(value)) return;
            gchar* text = jsc_value_to_string(value);
            std::string message(text ? text : "");
            g_free(text);
            const char* uri = webkit_web_view_get_uri(o->view);
            GtkShell* shell = o->shell;
            WebKitWebView* view = o->view;
            // The reply may come from a worker thread; it is delivered on the main thread.
            // The envelope comes written from the answering thread; its copy shares the text.
            o->shell->bridge().receive(uri ? uri : "", message,
                                       [shell, view](const platform::Envelope& envelope) {
                                           (void)shell->post([shell, view, envelope] {
                                               shell->deliver(view, envelope.shared_text(), envelope.id());
                                           });
                                       });
        }),
        origin, +[](gpointer data, GClosure*) { delete static_cast<Origin*>(data); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content.get(), MESSAGE_HANDLER);
    (void)window;
    return view;
}

void GtkShell::deliver(WebKitWebView* view, const std::shared_ptr<const std::string>& text, const Json& id) {
    if (text->size() < FETCHED_ENVELOPE) {
        call_receive(view, *text);
        return;
    }
    gchar* uuid = g_uuid_string_random();
    std::string path = fmt::format("{}{}", FETCHED_PREFIX, uuid);
    g_free(uuid);
    struct Expiry {
        GtkShell* shell;
        std::string path;
    };
    const guint expiry = g_timeout_add_seconds_full(
        G_PRIORITY_LOW, FETCHED_SECONDS,
        +[](gpointer data) -> gboolean {
            auto* e = static_cast<Expiry*>(data);
            e->shell->fetched_.erase(e->path);
            return G_SOURCE_REMOVE;
        },
        new Expiry{this, path}, +[](gpointer data) { delete static_cast<Expiry*>(data); });
    fetched_[path] = Fetched{text, expiry};
    // The page fetches it from its own origin; a failed fetch answers the call with an error.
    Json note = Json::object();
    note["fetch"] = path;
    if (!id.is_null()) note["id"] = id;
    call_receive(view, note.dump());
}

std::shared_ptr<const std::string> GtkShell::take_fetched(std::string_view path) {
    auto it = fetched_.find(path);
    if (it == fetched_.end()) return nullptr;
    auto text = std::move(it->second.text);
    g_source_remove(it->second.expiry);
    fetched_.erase(it);
    // By the time the loop is idle WebKit has read it, and its memory can go back.
    release_memory_later();
    return text;
}

void GtkShell::call_receive(WebKitWebView* view, const std::string& text) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "envelope", g_variant_new_string(text.c_str()));
    // WebKit reads the arguments without sinking their floating reference: ours to release, or
    // every envelope would stay in memory for good.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(view, RECEIVE_BODY.data(),
                                                   static_cast<gssize>(RECEIVE_BODY.size()), arguments,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
    if (text.size() >= LARGE_ENVELOPE) release_memory_later();
}

void GtkShell::release_memory_later() {
    if (release_source_) return;
    // glibc keeps what the workers freed (the rows read, the JSON written) in its heaps for
    // reuse: tens of megabytes that an idle tray application never needs again.
    release_source_ = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->release_source_ = 0;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

int GtkShell::on_command_line(GApplicationCommandLine* command_line) {
    GVariantDict* options = g_application_command_line_get_options_dict(command_line);
    if (!started_) {
        started_ = true;
        capture_at_start_ = g_variant_dict_contains(options, "capture");
        // Setup runs from the event loop once it turns.
        g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkShell*>(self);
                if (shell->hooks_.setup) {
                    if (auto status = shell->hooks_.setup(); !status) {
                        logf("error al arrancar Quorvalen for Odoo: {}", status.error().text());
                        shell->exit(1);
                        return G_SOURCE_REMOVE;
                    }
                }
                // Before anything posted during setup runs: it may deliver to a view.
                shell->create_views();
                // Started with --capture and no copy running: the capture opens once, as a second
                // start's would (a key binding that starts the program needs no second press).
                if (shell->capture_at_start_ && shell->hooks_.second_start) shell->hooks_.second_start(true);
                return G_SOURCE_REMOVE;
            },
            this);
        return 0;
    }
    // The options come over the session bus, where any process of the user may send any: only
    // the test hooks' own are looked at, and only when they were asked for.
    const char* item = nullptr;
    if (tray_menu_items_ && g_variant_dict_lookup(options, "tray-menu-item", "&s", &item) && item) {
        std::string id(item);
        // After this call returns, so that the second start gets its answer before a quit.
        (void)post([this, id] {
            if (!tray_.activate_entry(id)) logf("[menu] no existe la entrada '{}'", id);
        });
        return 0;
    }
    const char* command = nullptr;
    if (forwarded_ && g_variant_dict_lookup(options, "command", "&s", &command) && command) {
        // The second start waits until its command line is released: that happens with the answer.
        g_object_ref(command_line);
        Reply reply(Json(1), command, [this, command_line](const Envelope& envelope) {
            std::string text = envelope.text();
            (void)post([command_line, text] {
                g_application_command_line_print(command_line, "%s\n", text.c_str());
                g_object_unref(command_line);
            });
        });
        if (!forwarded_(command, Json::object(), reply))
            reply.error(Error{"orden desconocida", ErrorCode::bad_request, Json{{"command", command}}});
        return 0;
    }
    const bool capture = g_variant_dict_contains(options, "capture");
    if (hooks_.second_start) hooks_.second_start(capture);
    return 0;
}

Status<> GtkShell::post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return {};
}

void GtkShell::exit(int code) {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_.get()));
}

void GtkShell::show_fatal_error(std::string_view title, std::string_view body) {
    // A plain message box: the texts are set as text, never parsed as markup.
    const std::string heading(title);
    const std::string text(body);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

WebKitWebView* GtkShell::view_of(std::string_view label) {
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
    return it == windows_.end() ? nullptr : (*it)->view();
}

Window* GtkShell::find(std::string_view label) {
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
    return it == windows_.end() ? nullptr : it->get();
}

void GtkShell::window_event(std::string_view label, WindowEvent event) {
    if (window_events_) {
        window_events_(label, event);
    } else if (event == WindowEvent::close_requested) {
        if (Window* window = find(label)) (void)window->hide();
    }
}

Result<std::vector<Monitor>> GtkShell::monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("sin pantalla");
    std::vector<Monitor> list;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) list.push_back(monitor_of(monitor));
    }
    return list;
}

std::optional<Monitor> GtkShell::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Without a primary output (Xvfb, some RandR set-ups) the first monitor stands in.
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
}

Result<PixelPoint> GtkShell::pointer_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("sin puntero");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return PixelPoint{x * scale, y * scale};
}

Status<> GtkShell::emit(std::string_view event, const Json& payload) {
    Json envelope = Json::object();
    envelope["event"] = event;
    envelope["payload"] = payload;
    // Written once for every window; text from Odoo may carry bytes that are not UTF-8.
    auto text =
        std::make_shared<const std::string>(envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
    // A pass ends with these: the rows it read and wrote are freed by then.
    const bool after_pass = event == "sync:done" || event == "follow:done";
    return post([this, text = std::move(text), after_pass] {
        for (const auto& window : windows_) window->send_event(text);
        if (after_pass) release_memory_later();
    });
}

}  // namespace qv::platform::desktop
