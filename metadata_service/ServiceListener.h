#pragma once

#include <gio/gio.h>

class ServiceDelegate;

// The service's one connection: peer-to-peer D-Bus over the socket that the
// caller handed in. There is no bus name and no listening socket, so only the
// process that started the service can reach it.
class ServiceListener {
public:
    // The listener over the process's standard input.
    static ServiceListener serviceListener();

    explicit ServiceListener(int socketDescriptor);  // takes the descriptor
    ~ServiceListener();
    ServiceListener(ServiceListener&& other) noexcept;
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;
    ServiceListener& operator=(ServiceListener&&) = delete;

    void setDelegate(ServiceDelegate* delegate) { delegate_ = delegate; }

    // Authenticates the caller (same user only), lets the delegate accept the
    // connection and serves it until the caller closes it or goes away, on the
    // thread's default main context. False when the connection could not be
    // made or was refused.
    bool resume();

private:
    int socketDescriptor_;
    ServiceDelegate* delegate_ = nullptr;
};
