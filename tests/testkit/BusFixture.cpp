/*
 * Makes D-Bus calls between two connections of one test process and waits for the answers. Both
 * ends are served by the same main loop, so the wait has to spin that loop instead of blocking.
 * The state shared with the callback lets an answer arrive after the caller has given up.
 */
#include "testkit/BusFixture.h"

#include <chrono>
#include <memory>

#include "testkit/TestEnvironment.h"

namespace testkit {

namespace {

// Where an answer goes; nowhere once the caller stopped waiting.
struct PendingCall {
    BusReply* reply = nullptr;
};

}  // namespace

bool callBusMethod(BusReply& reply, GDBusConnection* client, GDBusConnection* server, const char* objectPath,
                   const char* interface, const char* method, GVariant* parameters) {
    // Generous for a loaded machine; the answer comes long before on an idle one.
    constexpr int kTimeoutSeconds = 60;
    // Held by this function and by the callback, so it outlives whichever ends first.
    auto pending = std::make_shared<PendingCall>(PendingCall{&reply});
    g_dbus_connection_call(
        client, g_dbus_connection_get_unique_name(server), objectPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, kTimeoutSeconds * 1000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Frees the callback's share on both ways out.
            std::unique_ptr<std::shared_ptr<PendingCall>> holder(
                static_cast<std::shared_ptr<PendingCall>*>(data));
            GError* error = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            BusReply* reply = (*holder)->reply;
            if (!reply) {
                if (value) {
                    g_variant_unref(value);
                }
                g_clear_error(&error);
                return;
            }
            reply->value = value;
            if (error) {
                reply->error = error->message;
                g_error_free(error);
            }
            reply->done = true;
        },
        new std::shared_ptr<PendingCall>(pending));
    // Waits 65 seconds against the call's own 60, so a timeout in GLib still arrives as an error
    // answer.
    const bool answered =
        runMainLoopUntil([&] { return reply.done; }, std::chrono::seconds(kTimeoutSeconds + 5));
    // A late callback then finds null and drops its result instead of writing to a reply that may
    // be gone.
    pending->reply = nullptr;
    return answered;
}

// Without a running bus both connections stay null, which isReady() reports.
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
