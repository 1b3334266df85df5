#include "platform/linux/gtk_shell.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
// Xlib's macros clash with our names.
#undef Status
#undef None
#undef Bool

#include <algorithm>

#include "core/common/app_id.h"
#include "core/common/log.h"
#include "platform/web_assets.h"

namespace qv::platform::desktop {

namespace {

constexpr const char* MESSAGE_HANDLER = "qv";

std::string page_uri(const std::string& page) {
    return fmt::format("{}://{}/{}", APP_SCHEME, APP_HOST, page);
}

// Replies and events reach the page through one fixed function. The envelope travels as a typed
// string argument (JSON made by the JSON library); no text ever becomes part of a script.
constexpr std::string_view RECEIVE_BODY = "if (window.__qv) window.__qv.receive(JSON.parse(envelope));";

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    const auto& assets = shell->context().assets;
    auto it = assets.find(path);
    if (it == assets.end()) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no existe %.*s",
                                    static_cast<int>(path.size()), path.data());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The assets live as long as the shell, so the stream can borrow them.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        it->second.body.data(), static_cast<gssize>(it->second.body.size()), nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(it->second.body.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), it->second.mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // Ownership of the headers passes to the response.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(CONTENT_SECURITY_POLICY).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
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
        g_signal_connect(window_, "delete-event",
                         G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             gtk_widget_hide(w);
                             return TRUE;
                         }),
                         nullptr);
        if (!spec_.view_on_first_show) ensure_view();
    }
    ~WebWindow() override {
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    const WindowSpec& spec() const { return spec_; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

    std::string_view label() const override { return spec_.label; }
    Result<bool> is_visible() const override { return gtk_widget_get_visible(window_) != FALSE; }
    Status<> show() override {
        ensure_view();
        gtk_widget_show_all(window_);
        return {};
    }
    Status<> hide() override {
        gtk_widget_hide(window_);
        return {};
    }
    Status<> set_focus() override {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        // With a real server timestamp the window manager lets us take the focus.
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
            gtk_window_present_with_time(GTK_WINDOW(window_), gdk_x11_get_server_time(gdk_window));
        } else {
            gtk_window_present(GTK_WINDOW(window_));
        }
        return {};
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
    Status<> center_on_pointer_monitor() override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("sin puntero");
        int px = 0, py = 0;
        gdk_device_get_position(pointer, nullptr, &px, &py);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, px, py);
        if (!monitor) return fail("sin monitor bajo el puntero");
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
        return {};
    }

  private:
    void ensure_view() {
        if (view_) return;
        view_ = shell_.create_view(*this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        webkit_web_view_load_uri(view_, page_uri(spec_.page).c_str());
    }

    GtkShell& shell_;
    WindowSpec spec_;
    GtkWidget* window_ = nullptr;  // owns the view through the container
    WebKitWebView* view_ = nullptr;
};

GtkShell::GtkShell() = default;

GtkShell::~GtkShell() {
    windows_.clear();
    web_context_.reset();
    app_.reset();
}

Status<> GtkShell::build() {
    // Window placement, keep-above and skip-taskbar need X11; Wayland sessions run us on XWayland.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) return fail("no se pudo abrir la pantalla");
    app_.reset(gtk_application_new(std::string(APP_ID).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    if (!app_) return fail("no se pudo crear la aplicación GTK");
    g_application_add_main_option(
        G_APPLICATION(app_.get()), "capture", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
        "Abre o cierra la captura rápida en la copia que ya está en marcha", nullptr);
    // Test hook: activates one tray menu entry of the running copy, as a click would.
    g_application_add_main_option(G_APPLICATION(app_.get()), "tray-menu-item", 0, G_OPTION_FLAG_HIDDEN,
                                  G_OPTION_ARG_STRING, "", "ID");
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

int GtkShell::run(int argc, char** argv, ShellHooks hooks) {
    hooks_ = std::move(hooks);
    const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
    // A second start answers the running copy's status; the first answers ours.
    return started_ ? exit_code_ : status;
}

void GtkShell::on_startup() {
    // The tray keeps the process alive; there may be no visible window.
    g_application_hold(G_APPLICATION(app_.get()));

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
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(APP_SCHEME).c_str(), serve_asset,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());

    bridge_.set_event_forwarder(
        [this](std::string_view event, const Json& payload) { (void)emit(event, payload); });

    for (const auto& spec : context_.windows) {
        auto window = std::make_unique<WebWindow>(*this, spec);
        gtk_application_add_window(app_.get(), window->gtk_window());
        windows_.push_back(std::move(window));
    }
}

WebKitWebView* GtkShell::create_view(WebWindow& window) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    struct Origin {
        GtkShell* shell;
        WebKitWebView* view;
    };
    // Views after the first share its web process; compositing buys a list UI nothing.
    auto* view =
        WEBKIT_WEB_VIEW(first_view_ ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                                   "user-content-manager", content.get(), nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                   "user-content-manager", content.get(), nullptr));
    if (!first_view_) first_view_ = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);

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
            o->shell->bridge().receive(uri ? uri : "", message, [shell, view](const Json& envelope) {
                (void)shell->post([shell, view, envelope] { shell->deliver(view, envelope); });
            });
        }),
        origin, +[](gpointer data, GClosure*) { delete static_cast<Origin*>(data); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content.get(), MESSAGE_HANDLER);
    (void)window;
    return view;
}

void GtkShell::deliver(WebKitWebView* view, const Json& envelope) {
    const std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "envelope", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, RECEIVE_BODY.data(), static_cast<gssize>(RECEIVE_BODY.size()),
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

int GtkShell::on_command_line(GApplicationCommandLine* command_line) {
    GVariantDict* options = g_application_command_line_get_options_dict(command_line);
    if (!started_) {
        started_ = true;
        // Setup runs from the event loop once it turns.
        g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkShell*>(self);
                if (!shell->hooks_.setup) return G_SOURCE_REMOVE;
                if (auto status = shell->hooks_.setup(); !status) {
                    logf("error al arrancar Quorvalen for Odoo: {}", status.error().text());
                    shell->exit(1);
                }
                return G_SOURCE_REMOVE;
            },
            this);
        return 0;
    }
    const char* item = nullptr;
    if (g_variant_dict_lookup(options, "tray-menu-item", "&s", &item) && item) {
        std::string id(item);
        // After this call returns, so that the second start gets its answer before a quit.
        (void)post([this, id] {
            if (!tray_.activate_entry(id)) logf("[menu] no existe la entrada '{}'", id);
        });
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

Window* GtkShell::find(std::string_view label) {
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
    return it == windows_.end() ? nullptr : it->get();
}

Status<> GtkShell::emit(std::string_view event, const Json& payload) {
    Json envelope = Json::object();
    envelope["event"] = event;
    envelope["payload"] = payload;
    return post([this, envelope = std::move(envelope)] {
        for (const auto& window : windows_) {
            if (window->view()) deliver(window->view(), envelope);
        }
    });
}

}  // namespace qv::platform::desktop
