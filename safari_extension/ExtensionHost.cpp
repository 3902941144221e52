/*
 * Turns one JSON message from the browser into one call on handler_, once its shape has been
 * checked. handleMessage parses the payload, rebuilds the window from its snapshot with this
 * object passed in as the application, and looks up the sending tab's page for the kinds that
 * concern a page. Validation answers go to writer_ straight from the handler's callbacks, while
 * script messages and URLs arrive through the two overrides at the end and go on to writer_ and
 * opener_.
 */
#include "safari_extension/ExtensionHost.h"

#include <algorithm>
#include <array>

#include "ZRCore/ZRLog.h"
#include "safari_extension/ExtensionIdentity.h"

namespace {

using Handler = SafariExtensionHandler;

// Names outside these two lists are refused before the handler is called, so a new message or
// command has to be added here as well as in the handler.
constexpr std::array kMessageNames = {Handler::kOpenCurrentSiteMessage, Handler::kOpenAllSitesMessage};
constexpr std::array kCommands = {Handler::kSendSelectedLinkCommand, Handler::kSendMP4Command,
                                  Handler::kSendAudioCommand, Handler::kSendMorvaneCommand};

// Looks the key up without throwing: a missing key, a value that is not a string and a string
// outside the list all give nullopt, so the caller needs one check only.
template <std::size_t N>
std::optional<std::string> oneOf(const nlohmann::json& message, const char* key,
                                 const std::array<const char*, N>& allowed) {
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) {
        return std::nullopt;
    }
    const std::string value = found->get<std::string>();
    // Comparing a std::string with a const char* compares the characters, not the pointers.
    const bool known =
        std::any_of(allowed.begin(), allowed.end(), [&](const char* each) { return value == each; });
    return known ? std::optional(value) : std::nullopt;
}

// Thrown inside handleMessage to leave its checks from any depth; the catch at its end turns the
// reason into the error reply.
struct Refusal {
    std::string reason;
};

}  // namespace

ExtensionHost::ExtensionHost(Writer writer, Opener opener,
                             SafariExtensionHandler::PreferenceReader preferences)
    : writer_(std::move(writer)), opener_(std::move(opener)), handler_(std::move(preferences)) {}

// The position of the caller's name among the arguments does not matter, but the match must be
// exact: the Chromium origin counts only with its scheme and its final slash.
bool ExtensionHost::isAllowedCaller(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == ExtensionIdentity::kChromiumExtensionOrigin ||
               argument == ExtensionIdentity::kFirefoxExtensionID;
    });
}

// A braced list whose elements are all pairs starting with a string becomes a JSON object here,
// not an array.
nlohmann::json ExtensionHost::errorReply(const std::string& message) {
    return {{"kind", "error"}, {"message", message}};
}

void ExtensionHost::refuse(const std::string& reason) {
    ZRLog("Refused a message from the browser: " + reason);
    writer_(errorReply(reason));
}

void ExtensionHost::handleMessage(std::string_view payload) {
    // With exceptions switched off, malformed input yields a discarded value, which has to be
    // tested before anything else is done with the message.
    const nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
    if (message.is_discarded()) {
        refuse("The message is not valid JSON.");
        return;
    }
    try {
        // The order matters: on a const JSON value, operator[] may only be used with a key that
        // exists, so contains() has to come first.
        if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
            throw Refusal{"The message is no object with a \"kind\"."};
        }
        const std::string kind = message["kind"].get<std::string>();
        const bool aboutPage =
            kind == "message" || kind == "contextMenuItemSelected" || kind == "validateContextMenuItem";
        // The two toolbar kinds concern a whole window and are finished before the tab lookup; the
        // other three need a sending tab.
        if (!aboutPage && kind != "toolbarItemClicked" && kind != "validateToolbarItem") {
            throw Refusal{"The message is of an unknown kind."};
        }
        if (!message.contains("window")) {
            throw Refusal{"The message has no \"window\"."};
        }
        const auto window = SFSafariWindow::fromSnapshot(message["window"], *this);
        if (kind == "toolbarItemClicked") {
            handler_.toolbarItemClickedInWindow(*window);
            return;
        }
        if (kind == "validateToolbarItem") {
            handler_.validateToolbarItemInWindow(*window, [&](bool enabled, const std::string& badgeText) {
                writer_({{"kind", "toolbarItemValidation"},
                         {"window", window->identifier()},
                         {"enabled", enabled},
                         {"badgeText", badgeText}});
            });
            return;
        }
        const auto tabID = message.find("tab");
        if (tabID == message.end() || !tabID->is_number_integer()) {
            throw Refusal{"The message names no sending \"tab\"."};
        }
        // The lookup goes through the snapshot, so a tab number that the window does not hold ends
        // in the refusal below.
        const auto tab = window->tab(tabID->get<long long>());
        std::shared_ptr<SFSafariPage> page;
        if (tab) {
            // The handler stores into a local that is read right after this call, so it has to run
            // before the call returns.
            tab->getActivePageWithCompletionHandler(
                [&](std::shared_ptr<SFSafariPage> active) { page = active; });
        }
        if (!page) {
            throw Refusal{"The sending tab is not in the window or has no page."};
        }
        // A missing userInfo, or one that is not an object, is no reason to refuse: the value
        // stays default-constructed and the handler finds no cookies, uuid or link in it.
        SFUserInfo userInfo;
        if (const auto found = message.find("userInfo"); found != message.end() && found->is_object()) {
            userInfo = *found;
        }
        if (kind == "message") {
            const auto name = oneOf(message, "name", kMessageNames);
            if (!name) {
                throw Refusal{"The page message is of an unknown name."};
            }
            handler_.messageReceivedWithName(*name, *page, userInfo);
            return;
        }
        const auto command = oneOf(message, "command", kCommands);
        if (!command) {
            throw Refusal{"The context-menu command is unknown."};
        }
        if (kind == "contextMenuItemSelected") {
            handler_.contextMenuItemSelectedWithCommand(*command, *page, userInfo);
            return;
        }
        // Only validateContextMenuItem can still be left at this point. The callback's second
        // argument, a text, is not forwarded.
        handler_.validateContextMenuItemWithCommand(*command, *page, userInfo,
                                                    [&](bool hide, const std::optional<std::string>&) {
                                                        writer_({{"kind", "contextMenuItemValidation"},
                                                                 {"command", *command},
                                                                 {"tab", tab->identifier()},
                                                                 {"hidden", hide}});
                                                    });
    } catch (const Refusal& refusal) {
        refuse(refusal.reason);
    } catch (const SFSafariWindow::FormatError& error) {
        refuse(std::string("The window snapshot is malformed: ") + error.what() + ".");
    }
}

void ExtensionHost::dispatchMessageToScript(long long tabID, const std::string& name,
                                            const SFUserInfo& userInfo) {
    writer_({{"kind", "dispatchMessage"}, {"tab", tabID}, {"name", name}, {"userInfo", userInfo}});
}

void ExtensionHost::openURL(const std::string& url, bool activate) {
    opener_(url, activate);
}
