#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "testkit/PrivateBus.h"

namespace testkit {

// The answer to a D-Bus method call: the reply's value (owned) or the error's text.
struct BusReply {
    bool done = false;
    GVariant* value = nullptr;
    std::string error;

    BusReply() = default;
    BusReply(const BusReply&) = delete;
    BusReply& operator=(const BusReply&) = delete;
    ~BusReply() {
        if (value) {
            g_variant_unref(value);
        }
    }
};

// Calls a method of `server`'s object from `client`, as another program
// would, and spins the main loop until the answer came; false when none did.
bool callBusMethod(BusReply& reply, GDBusConnection* client, GDBusConnection* server, const char* objectPath,
                   const char* interface, const char* method, GVariant* parameters);

// A bus of the test's own with two connections on it: the code under test
// answers on server(), the test calls from client() as another program would.
class BusPair {
public:
    BusPair();
    ~BusPair();
    BusPair(const BusPair&) = delete;
    BusPair& operator=(const BusPair&) = delete;

    bool isReady() const { return server_ && client_; }
    GDBusConnection* server() const { return server_; }
    GDBusConnection* client() const { return client_; }
    PrivateBus& bus() { return bus_; }

    // Calls a method of the server's object; false when no answer came.
    bool call(BusReply& reply, const char* objectPath, const char* interface, const char* method,
              GVariant* parameters) const {
        return callBusMethod(reply, client_, server_, objectPath, interface, method, parameters);
    }

private:
    PrivateBus bus_;
    GDBusConnection* server_ = nullptr;
    GDBusConnection* client_ = nullptr;
};

}  // namespace testkit
