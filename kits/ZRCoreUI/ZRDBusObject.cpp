/*
 * Exports one D-Bus interface, described by XML in the resources, and passes its method calls to a
 * C++ handler. exportInterface() parses the description and registers the new object with its own
 * address as callback data; the destructor withdraws the registration with the id and connection
 * kept from that step.
 */
#include "ZRCoreUI/ZRDBusObject.h"

#include "ZRCore/ZRLog.h"

namespace {

// The description as the resources hold it; a missing or malformed one is a build fault.
GDBusNodeInfo* nodeInfo(const std::string& resource) {
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    ZRAssert(bytes != nullptr, "the interface descriptions are among the resources");
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The resource bytes carry a length and need not end in a zero; the copy gives the parser a
    // terminated string.
    const std::string xml(data, size);
    g_bytes_unref(bytes);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    ZRAssert(node != nullptr && node->interfaces && node->interfaces[0],
             "the interface descriptions are well-formed");
    return node;
}

}  // namespace

std::unique_ptr<ZRDBusObject> ZRDBusObject::exportInterface(
    const Glib::RefPtr<Gio::DBus::Connection>& connection, const std::string& objectPath,
    const std::string& interfaceResource, MethodHandler handler, std::string* error) {
    if (!connection) {
        if (error) {
            *error = "no connection";
        }
        return nullptr;
    }
    // Just method calls have a callback here; the property entries stay null.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation,
           gpointer data) { static_cast<ZRDBusObject*>(data)->handler_(method, parameters, invocation); },
        nullptr,
        nullptr,
        {nullptr}};
    // Made before registering because its address is the callback data; moving the unique_ptr
    // later leaves that address unchanged.
    std::unique_ptr<ZRDBusObject> object(new ZRDBusObject(std::move(handler)));
    GDBusNodeInfo* node = nodeInfo(interfaceResource);
    GError* failure = nullptr;
    object->registration_ =
        g_dbus_connection_register_object(connection->gobj(), objectPath.c_str(), node->interfaces[0],
                                          &vtable, object.get(), nullptr, &failure);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go whether or not it succeeded.
    g_dbus_node_info_unref(node);
    if (object->registration_ == 0) {
        if (error) {
            *error = failure ? failure->message : "unknown error";
        }
        g_clear_error(&failure);
        return nullptr;
    }
    // Set after success only; on failure the id is 0 and the destructor has nothing to unregister.
    object->connection_ = connection;
    return object;
}

ZRDBusObject::~ZRDBusObject() {
    if (registration_ != 0 && connection_) {
        g_dbus_connection_unregister_object(connection_->gobj(), registration_);
    }
}
