#include "testkit/FakeBusApplication.h"

namespace testkit {

namespace {

constexpr const char* kInterfaceXML = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

std::string objectPathOf(const std::string& applicationID) {
    std::string path = "/" + applicationID;
    for (char& c : path) {
        c = c == '.' ? '/' : c == '-' ? '_' : c;
    }
    return path;
}

}  // namespace

FakeBusApplication::FakeBusApplication(GDBusConnection* connection, const std::string& applicationID)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), name_(applicationID) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXML, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeBusApplication::onMethodCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, objectPathOf(applicationID).c_str(),
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", applicationID.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        ready_ = registration_ != 0 && result == 1;  // the primary owner
        g_variant_unref(reply);
    }
}

FakeBusApplication::~FakeBusApplication() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        nullptr);
    if (reply) {
        g_variant_unref(reply);
    }
    if (registration_) {
        g_dbus_connection_unregister_object(connection_, registration_);
    }
    g_object_unref(connection_);
}

std::vector<std::string> FakeBusApplication::openedURIs() const {
    std::vector<std::string> uris;
    for (const auto& call : calls_) {
        if (call.method == "Open") {
            uris.insert(uris.end(), call.uris.begin(), call.uris.end());
        }
    }
    return uris;
}

void FakeBusApplication::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer self) {
    Call call{method, {}};
    if (call.method == "Open") {
        GVariant* uris = g_variant_get_child_value(parameters, 0);
        gsize count = 0;
        const gchar** items = g_variant_get_strv(uris, &count);
        call.uris.assign(items, items + count);
        g_free(items);
        g_variant_unref(uris);
    }
    static_cast<FakeBusApplication*>(self)->calls_.push_back(std::move(call));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace testkit
