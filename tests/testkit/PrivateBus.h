#pragma once

#include <gio/gio.h>

#include <string>

namespace testkit {

// A D-Bus daemon of the test's own, started as a separate program. GTestDBus
// is not used: it forks a watcher that runs exit handlers in the child, which
// deadlocks under AddressSanitizer once the test has other threads.
//
// makeSessionBus() points DBUS_SESSION_BUS_ADDRESS at it and makes the
// process's shared session connection (G_BUS_TYPE_SESSION) the one to this
// bus, for code that uses g_bus_own_name and friends, provided nothing made
// that connection before. The daemon ends with the object.
//
// GLib keeps the shared session connection for the life of the process, and
// shared instances of the code under test keep using it. So a test program
// whose tests share such instances asks for one daemon for all its tests
// (useProcessBus(), at static initialisation); the test main starts it before
// the first test and makes it the session bus. Every PrivateBus then stands
// for that daemon, and a test's services leave it with their connections.
class PrivateBus {
public:
    static void useProcessBus();
    static bool wantsProcessBus();
    // Starts the daemon of the whole process and makes it the session bus;
    // false when no daemon could be started. It ends with the process.
    static bool startProcessBus();

    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

    // A new connection to the bus (owned by the caller), or null.
    GDBusConnection* connect() const;

    // False when the process's shared session connection already existed and
    // so still talks to another bus.
    bool makeSessionBus();

private:
    bool ownsDaemon_ = false;
    GPid pid_ = 0;
    std::string address_;
    std::string previousAddress_;
    bool madeSessionBus_ = false;
    GDBusConnection* session_ = nullptr;
};

}  // namespace testkit
