#pragma once

#include <gio/gio.h>

class ServiceListener;

// Accepts the connection of the service's caller and exports a fresh
// `MetaTagger` on it under the interface of `MetaTaggerProtocol` alone.
class ServiceDelegate {
public:
    // False when the object could not be exported (the connection is then of no use).
    bool listener(ServiceListener& listener, GDBusConnection* shouldAcceptNewConnection);
};
