#include "testkit/FakeLogind.h"

namespace testkit {

FakeLogind::FakeLogind(PrivateBus& bus) {
    connection_ = bus.connect();
    static const char* xml =
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='Suspend'><arg type='b' direction='in'/></method>"
        "<method name='CanSuspend'><arg type='s' direction='out'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeLogind*>(data);
            self->calls.emplace_back(method);
            if (std::string(method) != "CanSuspend") {
                g_dbus_method_invocation_return_value(invocation, nullptr);
                return;
            }
            self->pending_.push_back(invocation);
            if (!self->holding) {
                self->release();
            }
        },
        nullptr,
        nullptr,
        {nullptr}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (reply) {
        g_variant_unref(reply);
    }
}

FakeLogind::~FakeLogind() {
    release();
    g_object_unref(connection_);
}

void FakeLogind::release() {
    for (auto* invocation : pending_) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", answer.c_str()));
    }
    pending_.clear();
}

}  // namespace testkit
