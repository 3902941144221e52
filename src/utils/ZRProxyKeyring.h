#pragma once

#include <functional>
#include <optional>
#include <string>

// The proxy's password in the user's keyring (Secret Service through
// libsecret), so it never goes to the preferences file. One item holds it.
// Calls do not block: completions run on the main loop. Main thread only.
namespace ZRProxyKeyring {

// The schema name of the item, as keyring browsers show it.
inline constexpr const char* kSchemaName = "org.lumora.Lumora.ProxyPassword";

// Keeps the password; an empty one removes the item. done(true) once the
// keyring has it (or no longer has it).
void storePassword(const std::string& password, std::function<void(bool stored)> done = {});

// The kept password, nothing when there is none or no keyring answers.
void lookupPassword(std::function<void(std::optional<std::string> password)> done);

// Hands the stored proxy, with this run's password, to the extraction browser.
void applyProxy();

// Reads the kept password into the engine when the stored proxy names a
// user, and applies the proxy to the extraction browser; done (may be empty)
// once the engine has it.
void restoreProxy(std::function<void()> done = {});

}  // namespace ZRProxyKeyring
