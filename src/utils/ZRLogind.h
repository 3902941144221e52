#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

// Calls on logind's manager (org.freedesktop.login1) on the system bus; the
// bus is looked up for each call, so DBUS_SYSTEM_BUS_ADDRESS set later is
// honoured. Main thread only; the completion runs on the main thread.
namespace ZRLogind {

// Another bus in the system bus's place (tests); nothing for the system bus.
// Unlike setting the environment, this is safe while other threads run.
void setBusAddress(std::optional<std::string> address);

// The reply (borrowed for the call), or null with the error's text.
using Completion = std::function<void(GVariant* reply, const std::string& error)>;

void callManager(const char* method, GVariant* parameters, const GVariantType* replyType,
                 Completion completion);

// logind's answer to CanSuspend: "yes", "no", "challenge" (the system asks
// the user when it comes to it) or "na"; an empty text when logind could not be asked.
void canSuspend(std::function<void(const std::string& answer)> completion);

// Suspending is allowed, perhaps after the system asked the user.
bool allowsSuspend(const std::string& answer);

}  // namespace ZRLogind
