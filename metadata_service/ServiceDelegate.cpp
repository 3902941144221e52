/*
 * Exports a tagger object on a D-Bus connection and translates between the wire and its C++
 * interface. Registration ties the parsed interface description, the call table and a new tagger
 * together. GDBus then brings each call to the handler, which unpacks three strings, calls the
 * tagger and sends its boolean back. Calls arrive on the main context that was the thread's
 * default at registration, so that context has to be running.
 */
#include "metadata_service/ServiceDelegate.h"

#include <optional>
#include <string>

#include "ZRCore/ZRLog.h"
#include "metadata_service/MetaTagger.h"

namespace {

GDBusInterfaceInfo* metaTaggerInterface() {
    // Parsed on first use and kept for the rest of the process.
    static GDBusInterfaceInfo* interface = [] {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(MetaTaggerProtocol::introspectionXML, nullptr);
        ZRAssert(node != nullptr, "the service's interface description does not parse");
        GDBusInterfaceInfo* found =
            g_dbus_node_info_lookup_interface(node, MetaTaggerProtocol::interfaceName);
        // The node owns the interface found in it, so a reference is taken before the node is
        // released.
        g_dbus_interface_info_ref(found);
        g_dbus_node_info_unref(node);
        return found;
    }();
    return interface;
}

std::optional<std::string> presentText(const gchar* text) {
    // The message always carries three strings, so an empty one stands for an argument that is not
    // given: an empty artist becomes nullopt and is not written.
    if (!text || !*text) {
        return std::nullopt;
    }
    return std::string(text);
}

void handleMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer userData) {
    // GDBus checks names and argument types against the interface before this.
    if (g_strcmp0(methodName, MetaTaggerProtocol::methodName) != 0) {
        // Returning an error or a value uses up the invocation, so each call must be answered once
        // and the invocation not touched afterwards.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", methodName);
        return;
    }
    const gchar* artist = nullptr;
    const gchar* coverImagePath = nullptr;
    const gchar* filePath = nullptr;
    // The & in the format borrows the strings from the parameters instead of copying them; they
    // must not be freed or kept past the call.
    g_variant_get(parameters, "(&s&s&s)", &artist, &coverImagePath, &filePath);
    std::optional<std::filesystem::path> cover;
    if (auto text = presentText(coverImagePath)) {
        cover = std::filesystem::path(*text);
    }
    auto* tagger = static_cast<MetaTagger*>(userData);
    // MetaTagger replies before setArtist returns. The reply captures only the invocation, not the
    // borrowed strings.
    tagger->setArtist(presentText(artist), cover, std::filesystem::path(filePath),
                      [invocation](bool success) {
                          g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", success));
                      });
}

// No property handlers are given; the table serves method calls only.
const GDBusInterfaceVTable kVTable = {handleMethodCall, nullptr, nullptr, {}};

}  // namespace

bool ServiceDelegate::listener(ServiceListener&, GDBusConnection* shouldAcceptNewConnection) {
    GError* error = nullptr;
    // On success the registration owns the tagger and deletes it through the function given here
    // when the object is unregistered or the connection goes away.
    guint registration = g_dbus_connection_register_object(
        shouldAcceptNewConnection, MetaTaggerProtocol::objectPath, metaTaggerInterface(), &kVTable,
        new MetaTagger(), [](gpointer tagger) { delete static_cast<MetaTagger*>(tagger); }, &error);
    if (registration == 0) {
        ZRLog(std::string(
                  "[ServiceDelegate listener:shouldAcceptNewConnection:] - couldn't export the tagger: ") +
              error->message);
        g_error_free(error);
        return false;
    }
    return true;
}
