/*
 * Answers scripting calls from D-Bus and exports the two interfaces that bring them in.
 * registerScriptingProvider pairs each interface description with its handler and keeps the
 * exported objects in scriptingObjects_. Scripting calls then reach handleScriptingCall, which
 * runs a short-lived command object and returns its number, while the intents go on to
 * ZRIntentsInterface.
 */
#include "utils/apple_script/ZRScriptingInterface.h"

#include <gio/gio.h>

#include "ZRAppDelegate+Intents.h"
#include "ZRAppDelegate.h"
#include "ZRCore/ZRLog.h"
#include "utils/apple_script/ZROpenAllURLsInTextCommand.h"
#include "utils/apple_script/ZRStartCommand.h"

namespace {

// Each path must answer the invocation exactly once, so the error branches return before the
// common reply at the end.
void handleScriptingCall(const std::string& name, GVariant* parameters, GDBusMethodInvocation* invocation) {
    int result = 0;
    if (name == "Start") {
        result = ZRStartCommand().performDefaultImplementation();
    } else if (name == "OpenAllURLsInText") {
        const gchar* text = nullptr;
        // The text is borrowed from the parameters, so it is copied into the command's arguments
        // below.
        g_variant_get(parameters, "(&s)", &text);
        // The length is counted in bytes, not characters, and is checked before the text is copied
        // or searched for links.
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

}  // namespace

bool ZRAppDelegate::registerScriptingProvider(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                              const std::string& objectPath) {
    // Dropping the earlier objects first lets this be called again, with another connection for
    // instance, without keeping two sets.
    unregisterScriptingProvider();
    if (!connection) {
        return false;
    }
    const std::pair<const char*, ZRDBusObject::MethodHandler> interfaces[] = {
        {ZRScriptingInterface::kInterfaceResource, handleScriptingCall},
        {DownloadURLsHandler::kInterfaceResource,
         [](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
             ZRIntentsInterface::handleMethodCall(method.c_str(), parameters, invocation);
         }},
    };
    for (const auto& [resource, handler] : interfaces) {
        std::string error;
        auto object = ZRDBusObject::exportInterface(connection, objectPath, resource, handler, &error);
        if (!object) {
            ZRLog("Could not offer the scripting interfaces on the session bus: " + error);
            // Both interfaces are offered or neither: if the second export fails, the first one's
            // object is dropped too.
            scriptingObjects_.clear();
            return false;
        }
        scriptingObjects_.push_back(std::move(object));
    }
    return true;
}

void ZRAppDelegate::unregisterScriptingProvider() {
    scriptingObjects_.clear();
}
