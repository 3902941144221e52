#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The workspace's open-with-application, for the small hand-off programs: an
// application is reached by its identifier, its name on the session bus, and
// given URIs through the org.freedesktop.Application interface that every
// GApplication exports. When it is not running, the bus starts it from its
// service file (D-Bus activation). Links travel only over the bus: never on a
// command line, where other users could read them.
namespace Workspace {

// Lumora's identifier and bus name.
inline constexpr const char* kLumoraApplicationID = "com.quenbright.Lumora";

class Error : public std::runtime_error {
public:
    enum class Kind {
        noSessionBus,
        // No application holds the name and the bus knows no service for it.
        applicationNotFound,
        // The application was found or started but did not take the URIs.
        openFailed,
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// D-Bus activation may have to start the application first.
inline constexpr std::chrono::milliseconds kDefaultTimeout{60000};

// "/com/quenbright/Lumora" for "com.quenbright.Lumora", as GApplication derives it.
std::string objectPath(const std::string& applicationID);

// The session bus (owned by the caller); throws Error when there is none.
GDBusConnection* sessionBus();

// The first identifier, in the order given, whose application is running.
std::optional<std::string> runningApplication(GDBusConnection* bus,
                                              const std::vector<std::string>& identifiers);

// Whether the bus can start the application (it has a service file for it).
bool isActivatable(GDBusConnection* bus, const std::string& applicationID);

// Opens the URIs with the application in one request, in their order; with
// `activate` the application is asked to come to the front as well. Throws
// Error when it cannot be reached or refuses.
void openURLs(GDBusConnection* bus, const std::string& applicationID, const std::vector<std::string>& uris,
              bool activate, std::chrono::milliseconds timeout = kDefaultTimeout);

}  // namespace Workspace
