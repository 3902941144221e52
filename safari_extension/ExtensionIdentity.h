#pragma once

// Who may talk to the extension's host. The browsers fix the extensions'
// identities: Chromium derives its id from the public key in the extension's
// manifest ("key"), Firefox takes the one its manifest names. The host
// manifests that Lumora writes allow exactly these, and the host refuses any
// other caller.
namespace ExtensionIdentity {

inline constexpr const char* kHostName = "com.quenbright.lumora.extension";
inline constexpr const char* kHostProgramName = "lumora-extension-host";

// The first 32 hex digits of the SHA-256 of the public key, written with the letters a to p.
inline constexpr const char* kChromiumExtensionID = "mpjahhbiikbkobailpjkbadhgnflphif";
inline constexpr const char* kChromiumExtensionOrigin =
    "chrome-extension://mpjahhbiikbkobailpjkbadhgnflphif/";
inline constexpr const char* kFirefoxExtensionID = "lumora-extension@quenbright.com";

}  // namespace ExtensionIdentity
