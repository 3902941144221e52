/*
 * Lets the test binary act as a D-Bus service, or as a caller of that service, instead of running
 * tests. A static initializer reads the environment and enters a role that never returns, ending
 * only with the process. The service talks directly to its peer over the socket on standard input,
 * with no bus in between, and exits when that connection closes. The helpers at the end read /proc
 * so the tests can tell which processes are still alive.
 */
#include "TestService.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/XPCServiceConnection.h"

namespace testservice {

namespace {

const char* kIntrospection =
    "<node><interface name='com.quenbright.Lumora.TestService'>"
    "<method name='Echo'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
    "<method name='Sleep'><arg type='u' name='milliseconds' direction='in'/></method>"
    "<method name='Crash'/>"
    "<method name='Fail'/>"
    "</interface></node>";

// GDBus itself turns away methods and argument types that the introspection data does not list, so
// the last branch is reached for Fail.
void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    std::string name(method);
    if (name == "Echo") {
        const gchar* text = nullptr;
        g_variant_get(parameters, "(&s)", &text);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text));
    } else if (name == "Sleep") {
        guint32 milliseconds = 0;
        g_variant_get(parameters, "(u)", &milliseconds);
        // Blocks the thread that runs the main loop, so the service handles nothing else
        // meanwhile, not even the closing of its connection.
        g_usleep(static_cast<gulong>(milliseconds) * 1000);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Crash") {
        // Ends the process at once, without exit handlers and without a reply.
        _exit(3);
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "com.quenbright.Lumora.TestService.Error.Failed", "asked to fail");
    }
}

[[noreturn]] void serve(bool silent) {
    if (silent) {
        // pause returns after a handled signal, hence the loop.
        for (;;) {
            pause();
        }
    }
    // Fails when standard input is not a socket.
    GSocket* socket = g_socket_new_from_fd(STDIN_FILENO, nullptr);
    if (!socket) {
        _exit(2);
    }
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    gchar* guid = g_dbus_generate_guid();
    // This end plays the server in the handshake, which is why it needs a guid. Message processing
    // is held back until the object is registered; otherwise an early call could be answered with
    // an unknown object error.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                                   G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING);
    GDBusConnection* connection =
        g_dbus_connection_new_sync(G_IO_STREAM(stream), guid, flags, nullptr, nullptr, nullptr);
    if (!connection) {
        _exit(2);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {handle, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, objectPath, node->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // This is how the service ends when its caller closes the connection or dies.
    g_signal_connect_swapped(connection, "closed", G_CALLBACK(g_main_loop_quit), loop);
    g_dbus_connection_start_message_processing(connection);
    g_main_loop_run(loop);
    _exit(0);
}

[[noreturn]] void callAndWait(const std::string& pidFile) {
    g_unsetenv("LUMORA_TEST_CALLER");  // the service it starts is not a caller
    // The service is started as a child and inherits this environment.
    g_setenv("LUMORA_TEST_SERVICE", "serve", TRUE);
    // Never deleted, so the service stays up until this process is killed.
    auto* connection = new XPCServiceConnection(executable(), objectPath, interfaceName);
    auto reply = connection->callSync(
        "Echo", Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create("ping")));
    {
        // Written under another name and renamed once closed, so a reader finds either no file or
        // a complete number. 0 means that the echo failed.
        std::ofstream out(pidFile + ".part");
        out << (reply.succeeded() ? connection->processIdentifier() : 0) << "\n";
    }
    std::rename((pidFile + ".part").c_str(), pidFile.c_str());
    for (;;) {
        pause();
    }
}

// Runs before main, so the service never starts the test harness.
const bool kRoleChosen = [] {
    // The caller role is checked first because the fixture that starts a caller has
    // LUMORA_TEST_SERVICE set too.
    if (const char* pidFile = std::getenv("LUMORA_TEST_CALLER")) {
        callAndWait(pidFile);
    }
    if (const char* mode = std::getenv("LUMORA_TEST_SERVICE")) {
        serve(std::string(mode) == "silent");
    }
    return true;
}();

// Empty when the process does not exist.
std::string statusLine(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line;
}

}  // namespace

std::filesystem::path executable() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

bool processGone(int pid) {
    // The program name stands in parentheses and may itself contain spaces or ")", so the search
    // is for the last one. The state letter follows two characters later.
    std::string line = statusLine(pid);
    auto close = line.rfind(')');
    if (close == std::string::npos || line.size() < close + 3) {
        return true;
    }
    return line[close + 2] == 'Z';
}

std::vector<int> liveChildren() {
    std::vector<int> children;
    const int self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process may end between the listing and this read; its line is then empty and it is
        // skipped.
        std::string line = statusLine(std::stoi(name));
        auto close = line.rfind(')');
        if (close == std::string::npos || line.size() < close + 3) {
            continue;
        }
        char state = line[close + 2];
        // After ")" come a space, the state, a space and the parent's id: ") S 41" gives 41 at
        // offset 4.
        int parent = std::atoi(line.c_str() + close + 4);
        if (parent == self && state != 'Z') {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

}  // namespace testservice
