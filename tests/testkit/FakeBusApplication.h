#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace testkit {

// An application on a test's bus as the hand-off programs see one: it owns
// its identifier as a bus name and answers org.freedesktop.Application's
// Open and Activate at the identifier's object path, recording each call.
class FakeBusApplication {
public:
    struct Call {
        std::string method;
        std::vector<std::string> uris;
    };

    // Owns the name on the connection; isReady() once the bus granted it.
    FakeBusApplication(GDBusConnection* connection, const std::string& applicationID);
    ~FakeBusApplication();
    FakeBusApplication(const FakeBusApplication&) = delete;
    FakeBusApplication& operator=(const FakeBusApplication&) = delete;

    bool isReady() const { return ready_; }
    const std::vector<Call>& calls() const { return calls_; }
    // The URIs of every Open, in order.
    std::vector<std::string> openedURIs() const;

private:
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    GDBusConnection* connection_;
    unsigned registration_ = 0;
    bool ready_ = false;
    std::string name_;
    std::vector<Call> calls_;
};

}  // namespace testkit
