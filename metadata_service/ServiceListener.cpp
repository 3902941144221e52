/*
 * Serves a single D-Bus peer over an inherited socket. The descriptor becomes a GSocket, then a
 * stream, then an authenticated connection, which the delegate must accept before messages are
 * read. A main loop then runs until the connection closes. The delegate has to be set before
 * resume, and resume works once, because it gives the descriptor away.
 */
#include "metadata_service/ServiceListener.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "ZRCore/ZRLog.h"
#include "metadata_service/ServiceDelegate.h"

namespace {

// Only the kernel's word on the peer's identity counts.
gboolean allowMechanism(GDBusAuthObserver*, const gchar* mechanism, gpointer) {
    // Any other mechanism, such as DBUS_COOKIE_SHA1, gets FALSE and is turned down.
    return g_strcmp0(mechanism, "EXTERNAL") == 0;
}

// Takes over the error and frees it; a null error is logged as unknown.
void logFailure(const char* what, GError* error) {
    ZRLog(std::string("[ServiceListener resume] - ") + what + ": " +
          (error ? error->message : "unknown error"));
    g_clear_error(&error);
}

}  // namespace

ServiceListener ServiceListener::serviceListener() {
    return ServiceListener(STDIN_FILENO);
}

ServiceListener::ServiceListener(int socketDescriptor) : socketDescriptor_(socketDescriptor) {}

// The source is left with -1, so its destructor does not close the descriptor that has moved here.
ServiceListener::ServiceListener(ServiceListener&& other) noexcept
    : socketDescriptor_(std::exchange(other.socketDescriptor_, -1)), delegate_(other.delegate_) {}

ServiceListener::~ServiceListener() {
    if (socketDescriptor_ >= 0) {
        close(socketDescriptor_);
    }
}

bool ServiceListener::resume() {
    GError* error = nullptr;
    // If this fails the descriptor still belongs to the listener, and the destructor closes it.
    GSocket* socket = g_socket_new_from_fd(socketDescriptor_, &error);
    if (!socket) {
        logFailure("standard input is not a socket", error);
        return false;
    }
    socketDescriptor_ = -1;  // the socket owns it now
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    // The stream holds its own reference to the socket, so ours can go.
    g_object_unref(socket);

    GDBusAuthObserver* observer = g_dbus_auth_observer_new();
    g_signal_connect(observer, "allow-mechanism", G_CALLBACK(allowMechanism), nullptr);
    gchar* guid = g_dbus_generate_guid();
    // This side plays the server in the handshake, which is why a guid is needed. Delayed
    // processing holds incoming messages back until the object is exported.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                                   G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_REQUIRE_SAME_USER |
                                                   G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING);
    // Blocks until the handshake is over, and gives null when the peer fails it.
    GDBusConnection* connection =
        g_dbus_connection_new_sync(G_IO_STREAM(stream), guid, flags, observer, nullptr, &error);
    g_free(guid);
    g_object_unref(observer);
    g_object_unref(stream);
    if (!connection) {
        logFailure("couldn't authenticate the caller", error);
        return false;
    }

    // Without a delegate the connection counts as refused and is closed.
    bool accepted = delegate_ && delegate_->listener(*this, connection);
    if (!accepted) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return false;
    }

    // The loop must run on the thread's default context, as that is where GDBus delivers the calls
    // and the closed signal.
    GMainContext* context = g_main_context_ref_thread_default();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_signal_connect_swapped(connection, "closed", G_CALLBACK(g_main_loop_quit), loop);
    // Exported before the first message is read, so no call can miss the object.
    g_dbus_connection_start_message_processing(connection);
    // A connection that has already closed is not waited for.
    if (!g_dbus_connection_is_closed(connection)) {
        g_main_loop_run(loop);
    }
    // The handler holds a bare pointer to the loop, so it is removed before the loop is released.
    g_signal_handlers_disconnect_by_data(connection, loop);
    g_main_loop_unref(loop);
    g_object_unref(connection);
    // Lets GDBus release the exported object.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    return true;
}
