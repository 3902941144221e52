#pragma once

#include <atomic>
#include <source_location>
#include <string_view>

// Logging goes to the GLib structured log (journald or stderr) under the
// domain "Lumora", with the calling function, file and line attached.
// Never pass cookies, passwords or tokens.
void ZRLog(std::string_view message, std::source_location location = std::source_location::current());

// Verbose diagnostics, dropped unless enabled (debug mode turns it on).
struct ZRDebugLogging {
    static std::atomic<bool> enabled;
};
void ZRDebugLog(std::string_view message, std::source_location location = std::source_location::current());

// An impossible state: logs and ends the program.
[[noreturn]] void ZRFatalError(std::string_view message = {},
                               std::source_location location = std::source_location::current());

inline void ZRAssert(bool condition, std::string_view message = {},
                     std::source_location location = std::source_location::current()) {
    if (!condition) {
        ZRFatalError(message.empty() ? std::string_view("Assertion failed") : message, location);
    }
}
