// A minimal tray host's StatusNotifierWatcher on a session bus, for the tests that check that an
// item registers: it owns org.kde.StatusNotifierWatcher and records who registered which item.
// Main thread only (its callbacks run from the default main context).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace qv::test {

// GDBus checks incoming calls against this description, so on_call and on_get see just the methods
// and properties declared here.
inline constexpr const char* STATUS_NOTIFIER_WATCHER_XML = R"xml(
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

// Set the callbacks, call start(), run the main context, then call stop() with the same bus before
// this object goes: GDBus holds a plain pointer to it, so it must not move or die in between.
struct StatusNotifierWatcher {
    // Bus name of the latest item's caller, empty until one registers; a later registration
    // replaces it and path.
    std::string sender;
    std::string path;
    // GLib's ids for the name and the object; 0 means there is nothing to release.
    guint owner = 0;
    guint registration = 0;
    bool owned = false;
    // Called once the name is owned, and after each registration.
    std::function<void()> on_owned;
    // Sees sender and path already filled in.
    std::function<void()> on_registered;

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self) {
        auto* w = static_cast<StatusNotifierWatcher*>(self);
        bool registered = false;
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            // "&s" borrows the text from params, so it is not freed here and must be copied to
            // outlive the call.
            g_variant_get(params, "(&s)", &service);
            w->sender = sender;
            // Items register with their object path (AppIndicator) or with a bus name.
            w->path = service && service[0] == '/' ? service : "/StatusNotifierItem";
            registered = true;
        }
        // Hosts get this same empty reply and nothing is recorded for them. The call gives up the
        // invocation, and its strings may go with it, so the flag carries the outcome past this
        // point.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (registered && w->on_registered) w->on_registered();
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer self) {
        auto* w = static_cast<StatusNotifierWatcher*>(self);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // Just RegisteredStatusNotifierItems is left at this point; it lists at most one item.
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        // Sender ":1.42" with path "/StatusNotifierItem" reads ":1.42/StatusNotifierItem".
        if (!w->sender.empty()) g_variant_builder_add(&items, "s", (w->sender + w->path).c_str());
        return g_variant_builder_end(&items);
    }

    void start(GDBusConnection* bus) {
        static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(STATUS_NOTIFIER_WATCHER_XML, nullptr);
        // The object is exported before the name is requested, so a client that sees the name
        // appear can call it at once.
        registration = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        // The registration keeps its own reference to the interface description.
        g_dbus_node_info_unref(node);
        owner = g_bus_own_name_on_connection(
            bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto* w = static_cast<StatusNotifierWatcher*>(self);
                w->owned = true;
                if (w->on_owned) w->on_owned();
            },
            nullptr, this, nullptr);
    }
    // Releases whichever ids are set and zeroes them, so a second call does nothing.
    void stop(GDBusConnection* bus) {
        if (owner) g_bus_unown_name(owner);
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        owner = registration = 0;
    }
};

}  // namespace qv::test
