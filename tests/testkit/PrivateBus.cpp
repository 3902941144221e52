#include "testkit/PrivateBus.h"

#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testkit {

namespace {

// The address line the daemon prints once it listens; empty after a timeout.
std::string readAddress(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') {
                return line;
            }
            line += c;
        } else if (n == 0) {
            return {};
        }
    }
    return {};
}

// Starts a daemon that goes when this process does, even when it crashes.
bool spawnDaemon(GPid& pid, std::string& address) {
    const gchar* argv[] = {"dbus-daemon", "--session",         "--nofork",
                           "--nopidfile", "--print-address=1", nullptr};
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<gchar**>(argv), nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
            [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, &pid, nullptr, &out, nullptr,
            &error)) {
        g_printerr("cannot start dbus-daemon: %s\n", error->message);
        g_clear_error(&error);
        pid = 0;
        return false;
    }
    address = readAddress(out);
    ::close(out);
    return !address.empty();
}

struct ProcessBus {
    GPid pid = 0;
    std::string address;
};

ProcessBus*& processBus() {
    static ProcessBus* bus = nullptr;
    return bus;
}

}  // namespace

namespace {

bool& processBusWanted() {
    static bool wanted = false;
    return wanted;
}

}  // namespace

void PrivateBus::useProcessBus() {
    processBusWanted() = true;
}

bool PrivateBus::wantsProcessBus() {
    return processBusWanted();
}

bool PrivateBus::startProcessBus() {
    if (processBus()) {
        return true;
    }
    auto* bus = new ProcessBus();
    if (!spawnDaemon(bus->pid, bus->address)) {
        delete bus;
        return false;
    }
    processBus() = bus;
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), TRUE);
    std::atexit([] {
        if (auto* running = processBus(); running && running->pid > 0) {
            ::kill(running->pid, SIGTERM);
            ::waitpid(running->pid, nullptr, 0);
        }
    });
    return true;
}

PrivateBus::PrivateBus() {
    if (auto* bus = processBus()) {
        address_ = bus->address;
        return;
    }
    spawnDaemon(pid_, address_);
    ownsDaemon_ = pid_ > 0;
}

PrivateBus::~PrivateBus() {
    if (madeSessionBus_) {
        if (previousAddress_.empty()) {
            g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), TRUE);
        }
    }
    if (ownsDaemon_ && pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
    g_clear_object(&session_);
}

GDBusConnection* PrivateBus::connect() const {
    if (!isRunning()) {
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_printerr("cannot connect to the private bus: %s\n", error->message);
        g_clear_error(&error);
    }
    return connection;
}

namespace {

std::string busID(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) {
        return {};
    }
    const gchar* id = nullptr;
    g_variant_get(reply, "(&s)", &id);
    std::string result = id;
    g_variant_unref(reply);
    return result;
}

}  // namespace

bool PrivateBus::makeSessionBus() {
    if (!isRunning()) {
        return false;
    }
    if (!madeSessionBus_) {
        if (const char* previous = g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
            previousAddress_ = previous;
        }
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
        madeSessionBus_ = true;
    }
    if (!session_) {
        session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (session_) {
            // The daemon goes away before the process does.
            g_dbus_connection_set_exit_on_close(session_, FALSE);
        }
    }
    GDBusConnection* ours = connect();
    const bool same = session_ && ours && !busID(session_).empty() && busID(session_) == busID(ours);
    g_clear_object(&ours);
    return same;
}

}  // namespace testkit
