// A stand-in tray host for the packaging test: owns org.kde.StatusNotifierWatcher on the session
// bus, prints "ready" once it does, then "registered <sender><path>" when an item registers,
// and exits 0; exits 1 when nothing registers within 60 s.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* WATCHER_XML = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

GMainLoop* loop = nullptr;
int status = 1;

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        std::printf("registered %s%s\n", sender, service && service[0] == '/' ? service : "");
        std::fflush(stdout);
        status = 0;
        g_main_loop_quit(loop);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 2;
    loop = g_main_loop_new(nullptr, FALSE);
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        nullptr, nullptr, nullptr);
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            g_main_loop_quit(loop);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    g_main_loop_run(loop);
    g_dbus_node_info_unref(node);
    return status;
}
