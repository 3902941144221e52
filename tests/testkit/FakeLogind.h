#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "testkit/PrivateBus.h"

namespace testkit {

// logind's manager on a bus of the test's own, standing in for the system
// bus: it notes each call, answers Suspend at once and CanSuspend as told,
// at once or when the test lets it.
class FakeLogind {
public:
    explicit FakeLogind(PrivateBus& bus);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Answers every CanSuspend waiting.
    void release();

    std::string answer = "yes";
    bool holding = false;
    // The methods called, in order.
    std::vector<std::string> calls;

private:
    GDBusConnection* connection_ = nullptr;
    std::vector<GDBusMethodInvocation*> pending_;
};

}  // namespace testkit
