/*
 * Sends single method calls to logind's manager, each over a connection opened for that call
 * alone, and builds the suspend question on top. callManager puts what it needs into a
 * heap-allocated Call, which travels as user data through two asynchronous steps, connecting and
 * then calling. Each outcome ends in finish(), which runs the completion and frees the Call. The
 * bus address is the only state kept between calls.
 */
#include "utils/ZRLogind.h"

#include <utility>

#include "ZRCore/ZRLog.h"

namespace ZRLogind {

namespace {

struct Call {
    std::string method;
    GVariant* parameters = nullptr;  // floating until it is sent
    // Kept as a bare pointer, so the type must outlive the asynchronous call; a G_VARIANT_TYPE of
    // a literal does.
    const GVariantType* replyType = nullptr;
    Completion completion;

    // Deletes the Call after the completion has run, so nobody may touch it afterwards. Parameters
    // still held here were never sent; sinking their floating reference and dropping it frees
    // them.
    void finish(GVariant* reply, const std::string& error) {
        if (parameters) {
            g_variant_unref(g_variant_ref_sink(parameters));
        }
        completion(reply, error);
        delete this;
    }
};

std::optional<std::string>& busAddress() {
    static std::optional<std::string> address;
    return address;
}

std::string messageOf(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

void setBusAddress(std::optional<std::string> address) {
    busAddress() = std::move(address);
}

void callManager(const char* method, GVariant* parameters, const GVariantType* replyType,
                 Completion completion) {
    auto* call = new Call{method, parameters, replyType, std::move(completion)};
    GError* error = nullptr;
    gchar* address = busAddress() ? g_strdup(busAddress()->c_str())
                                  : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) {
        // Without an address the completion runs right here, before callManager returns; the other
        // outcomes come later from the main loop.
        call->finish(nullptr, "no system bus: " + messageOf(error));
        return;
    }
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<Call*>(data);
            GError* connectError = nullptr;
            GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &connectError);
            if (!connection) {
                call->finish(nullptr, "system bus unreachable: " + messageOf(connectError));
                return;
            }
            // g_dbus_connection_call takes over the floating parameters, so the Call gives them up
            // first; otherwise finish() would release them a second time.
            GVariant* parameters = std::exchange(call->parameters, nullptr);
            g_dbus_connection_call(
                connection, "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", call->method.c_str(), parameters, call->replyType,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                [](GObject* source, GAsyncResult* callResult, gpointer data) {
                    auto* call = static_cast<Call*>(data);
                    GError* callError = nullptr;
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), callResult, &callError);
                    // Drops the reference that the connect step returned, which kept the
                    // connection for this one call.
                    g_object_unref(source);
                    if (reply) {
                        call->finish(reply, {});
                        g_variant_unref(reply);
                    } else {
                        call->finish(nullptr, messageOf(callError));
                    }
                },
                call);
        },
        call);
    g_free(address);
}

void canSuspend(std::function<void(const std::string& answer)> completion) {
    callManager("CanSuspend", nullptr, G_VARIANT_TYPE("(s)"),
                [completion = std::move(completion)](GVariant* reply, const std::string& error) {
                    const gchar* answer = "";
                    if (reply) {
                        // The text is borrowed from the reply and ends with it; passing it on as a
                        // std::string makes the copy.
                        g_variant_get(reply, "(&s)", &answer);
                    } else {
                        ZRLog("Could not ask logind whether the computer may sleep: " + error);
                    }
                    completion(answer);
                });
}

bool allowsSuspend(const std::string& answer) {
    return answer == "yes" || answer == "challenge";
}

}  // namespace ZRLogind
