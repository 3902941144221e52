/*
 * Turns raw text into a checked list of URLs and hands that list to Lumora over the session bus.
 * The functions hold no state and run in one order: inputItems trims and filters, readInput
 * parses, and _sendURLs picks an application and makes the request. Bad input and a failed request
 * come back as ErrorInformation values, so sending makes sense only when readInput has set no
 * error.
 */
#include "automator_action/LinkSender.h"

#include "Platform/Workspace.h"
#include "ZRCore/ZRString.h"

std::vector<std::string> LinkSender::inputItems(const std::vector<std::string>& arguments,
                                                const std::optional<std::string>& standardInput) {
    std::vector<std::string> items;
    const auto take = [&items](std::string_view text) {
        std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(text);
        if (!trimmed.empty()) {
            items.push_back(std::move(trimmed));
        }
    };
    // Arguments win even when they are all blank: {" "} gives no items and standard input is not
    // consulted, so readInput then answers "No URL provided. ()".
    if (!arguments.empty()) {
        for (const auto& argument : arguments) {
            take(argument);
        }
    } else if (standardInput) {
        for (const auto& line : ZRString::components(*standardInput, "\n")) {
            take(line);
        }
    }
    return items;
}

LinkSender::Input LinkSender::readInput(const std::vector<std::string>& items) {
    Input input;
    if (items.empty()) {
        input.error = ErrorInformation{kErrorNumber, "No URL provided. ()"};
        return input;
    }
    for (const auto& item : items) {
        auto url = URL::fromString(item);
        if (!url) {
            // Drops the URLs parsed before the bad item, so a caller gets either the whole list or
            // none of it: a bad third item also discards the first two.
            input.urls.clear();
            input.error = ErrorInformation{kErrorNumber, "Invalid input."};
            return input;
        }
        input.urls.push_back(std::move(*url));
    }
    return input;
}

std::optional<std::string> LinkSender::_urlForApplication(GDBusConnection* bus) {
    if (auto running = Workspace::runningApplication(bus, {kSecondEditionID, kApplicationID})) {
        return running;
    }
    if (Workspace::isActivatable(bus, kApplicationID)) {
        return std::string(kApplicationID);
    }
    return std::nullopt;
}

std::optional<LinkSender::ErrorInformation> LinkSender::_sendURLs(GDBusConnection* bus,
                                                                  const std::vector<URL>& urls) {
    const auto application = _urlForApplication(bus);
    if (!application) {
        return ErrorInformation{kErrorNumber, "Lumora is not running and cannot be started."};
    }
    std::vector<std::string> uris;
    uris.reserve(urls.size());
    for (const auto& url : urls) {
        uris.push_back(url.absoluteString());
    }
    try {
        Workspace::openURLs(bus, *application, uris, true);
    } catch (const Workspace::Error& error) {
        return ErrorInformation{kErrorNumber, error.what()};
    }
    return std::nullopt;
}
