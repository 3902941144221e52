#include "testkit/BusFixture.h"

#include <chrono>

#include "testkit/TestEnvironment.h"

namespace testkit {

bool callBusMethod(BusReply& reply, GDBusConnection* client, GDBusConnection* server, const char* objectPath,
                   const char* interface, const char* method, GVariant* parameters) {
    g_dbus_connection_call(
        client, g_dbus_connection_get_unique_name(server), objectPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* reply = static_cast<BusReply*>(data);
            GError* error = nullptr;
            reply->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                reply->error = error->message;
                g_error_free(error);
            }
            reply->done = true;
        },
        &reply);
    return runMainLoopUntil([&] { return reply.done; }, std::chrono::seconds(10));
}

BusPair::BusPair() {
    if (bus_.isRunning()) {
        server_ = bus_.connect();
        client_ = bus_.connect();
    }
}

BusPair::~BusPair() {
    g_clear_object(&client_);
    g_clear_object(&server_);
}

}  // namespace testkit
