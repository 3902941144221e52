#pragma once

#include <gio/gio.h>

#include <optional>

#include "testkit/PrivateBus.h"

namespace apptest {

// The process's session bus becomes a bus of the test's own while this
// lives, with a desktop's status area on it or without. When it ends the
// status item is withdrawn and the session connection is gone with its bus,
// so that the next test in the process can make one of its own.
class PrivateSession {
public:
    explicit PrivateSession(bool withStatusArea = false);
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    // False when the process's session connection was made before (reported as a failure).
    bool isReady() const { return ready_; }
    // A new connection to the bus (owned by the caller).
    GDBusConnection* connect() const { return bus_->connect(); }

private:
    std::optional<testkit::PrivateBus> bus_{std::in_place};
    unsigned owner_ = 0;
    bool ready_ = false;
};

}  // namespace apptest
