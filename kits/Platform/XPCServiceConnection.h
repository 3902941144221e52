#pragma once

#include <glibmm/variant.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The outcome of one call on an `XPCServiceConnection`.
struct XPCServiceReply {
    enum class Status {
        success,       // the method returned; `value` holds its out-arguments as a tuple
        launchFailed,  // the service could not be started or did not complete the handshake
        timedOut,      // no reply in time; the service was ended
        interrupted,   // the service went away before it replied
        invalidated,   // the connection was invalidated
        remoteError,   // the service answered with a D-Bus error
    };

    Status status = Status::invalidated;
    Glib::VariantContainerBase value;
    std::string errorMessage;

    bool succeeded() const { return status == Status::success; }
};

// A private connection to a helper service, in place of an XPC connection. The
// service executable is spawned on demand with one end of a socket pair as its
// standard input, and both sides speak peer-to-peer D-Bus over it: no bus name,
// no listening socket, so only this process can reach the service. The service
// is expected to export its object on that connection and to exit when the
// connection closes, which happens when the connection is invalidated or
// destroyed, after an idle interval without calls, or when this process ends
// (and with it the spawning thread, through the parent-death signal).
//
// Calls reuse a live service; a call after the service went away starts it
// again. Safe to use from any thread.
class XPCServiceConnection {
public:
    using ReplyHandler = std::function<void(const XPCServiceReply&)>;

    static constexpr std::chrono::milliseconds defaultTimeout{30000};
    static constexpr std::chrono::milliseconds defaultIdleInterval{5000};

    XPCServiceConnection(std::filesystem::path executable, std::string objectPath, std::string interfaceName);
    ~XPCServiceConnection();  // invalidates

    XPCServiceConnection(const XPCServiceConnection&) = delete;
    XPCServiceConnection& operator=(const XPCServiceConnection&) = delete;

    // Calls a method of the service's object, starting the service when needed.
    // The reply handler runs once on the main queue. When no reply arrives
    // within the timeout, the service is ended (SIGTERM, SIGKILL two seconds
    // later). The timeout counts the start too, whose handshake is bounded in
    // whole seconds.
    void call(const std::string& method, const Glib::VariantContainerBase& parameters,
              std::chrono::milliseconds timeout, ReplyHandler reply);

    // The same, waiting for the outcome: for worker threads, never the main thread.
    XPCServiceReply callSync(const std::string& method, const Glib::VariantContainerBase& parameters,
                             std::chrono::milliseconds timeout = defaultTimeout);

    // Closes the connection for good; the service exits once it has finished
    // what it is doing. Calls in flight and later calls fail as invalidated.
    void invalidate();
    bool isInvalidated() const;

    // How long the service is kept after the last reply before the connection closes.
    void setIdleInterval(std::chrono::milliseconds interval);

    // The process id of the running service, or 0 when none runs.
    int processIdentifier() const;

    const std::filesystem::path& executablePath() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
