#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"

// link-sender: opens plain URLs with Lumora, as a step of a shell pipeline or
// a desktop automation. The input is the program's arguments, or, without
// arguments, the lines of its standard input.
class LinkSender {
public:
    static constexpr int kErrorNumber = -1731;
    // Lumora's identifiers in the order they are asked for: a second edition first.
    static constexpr const char* kSecondEditionID = "com.quenbright.Lumora-vantor";
    static constexpr const char* kApplicationID = "com.quenbright.Lumora";

    struct ErrorInformation {
        int number = kErrorNumber;
        std::string message;
    };

    // The input items: the arguments when there are any, else the lines of
    // the standard input's text; surrounding white space is dropped and blank
    // lines are skipped.
    static std::vector<std::string> inputItems(const std::vector<std::string>& arguments,
                                               const std::optional<std::string>& standardInput);

    // The URLs of the input: an empty input is "No URL provided. ()", and an
    // item that is not an absolute URL makes the whole input "Invalid input.".
    struct Input {
        std::vector<URL> urls;
        std::optional<ErrorInformation> error;
    };
    static Input readInput(const std::vector<std::string>& items);

    // The running edition, else the one the bus can start; nothing when neither.
    static std::optional<std::string> _urlForApplication(GDBusConnection* bus);

    // Opens all URLs with the application in one request, keeping their
    // order; error information when no application can be found or started
    // or it does not take them.
    static std::optional<ErrorInformation> _sendURLs(GDBusConnection* bus, const std::vector<URL>& urls);
};
