#include "utils/apple_script/ZRScriptingInterface.h"

#include <gio/gio.h>
#include <giomm/resource.h>

#include "ZRAppDelegate+Intents.h"
#include "ZRAppDelegate.h"
#include "ZRCore/ZRLog.h"
#include "utils/apple_script/ZROpenAllURLsInTextCommand.h"
#include "utils/apple_script/ZRStartCommand.h"

namespace {

void handleScriptingCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    int result = 0;
    if (name == "Start") {
        result = ZRStartCommand().performDefaultImplementation();
    } else if (name == "OpenAllURLsInText") {
        const gchar* text = nullptr;
        g_variant_get(parameters, "(&s)", &text);
        if (std::string_view(text).size() > ZRAppDelegate::kMaximumServicesTextLength) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                                  "The text is too long.");
            return;
        }
        PropertyList::Dictionary arguments;
        arguments.set(ZROpenAllURLsInTextCommand::kTextArgumentKey, std::string(text));
        result = ZROpenAllURLsInTextCommand(std::move(arguments)).performDefaultImplementation();
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such command.");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", result));
}

void handleIntentsCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    ZRIntentsInterface::handleMethodCall(method, parameters, invocation);
}

// The description of the interface as the resources hold it.
GDBusNodeInfo* nodeInfo(const char* resource) {
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    ZRAssert(bytes != nullptr, "the interface descriptions are among the resources");
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string xml(data, size);
    g_bytes_unref(bytes);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    ZRAssert(node != nullptr && node->interfaces && node->interfaces[0],
             "the interface descriptions are well-formed");
    return node;
}

}  // namespace

bool ZRAppDelegate::registerScriptingProvider(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                              const std::string& objectPath) {
    unregisterScriptingProvider();
    if (!connection) {
        return false;
    }
    static const GDBusInterfaceVTable scripting = {handleScriptingCall, nullptr, nullptr, {nullptr}};
    static const GDBusInterfaceVTable intents = {handleIntentsCall, nullptr, nullptr, {nullptr}};
    const std::pair<const char*, const GDBusInterfaceVTable*> interfaces[] = {
        {ZRScriptingInterface::kInterfaceResource, &scripting},
        {DownloadURLsHandler::kInterfaceResource, &intents},
    };
    for (const auto& [resource, vtable] : interfaces) {
        GDBusNodeInfo* node = nodeInfo(resource);
        GError* error = nullptr;
        const unsigned registration = g_dbus_connection_register_object(
            connection->gobj(), objectPath.c_str(), node->interfaces[0], vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (registration == 0) {
            ZRLog("Could not offer the scripting interfaces on the session bus: " +
                  std::string(error ? error->message : "unknown error"));
            g_clear_error(&error);
            for (unsigned done : scriptingRegistrations_) {
                g_dbus_connection_unregister_object(connection->gobj(), done);
            }
            scriptingRegistrations_.clear();
            return false;
        }
        scriptingRegistrations_.push_back(registration);
    }
    scriptingConnection_ = connection;
    return true;
}

void ZRAppDelegate::unregisterScriptingProvider() {
    if (scriptingConnection_) {
        for (unsigned registration : scriptingRegistrations_) {
            g_dbus_connection_unregister_object(scriptingConnection_->gobj(), registration);
        }
    }
    scriptingRegistrations_.clear();
    scriptingConnection_.reset();
}
