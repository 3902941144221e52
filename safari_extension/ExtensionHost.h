#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "safari_extension/SafariExtensionHandler.h"
#include "safari_extension/SafariServices.h"

// The host's side of one browser connection: each message of the
// WebExtension becomes one call of the extension handler over a snapshot of
// the window, and what the handler sends back becomes a reply.
//
// From the extension (every message is an object with "kind"):
//   {"kind": "message", "name": "ZROpenCurrentSite" | "ZROpenAllSites",
//    "tab": 7, "window": W, "userInfo": {...}}
//   {"kind": "contextMenuItemSelected", "command": C, "tab": 7, "window": W, "userInfo": {...}}
//   {"kind": "toolbarItemClicked", "window": W}
//   {"kind": "validateContextMenuItem", "command": C, "tab": 7, "window": W, "userInfo": {...}}
//   {"kind": "validateToolbarItem", "window": W}
// where C is "SendSelectedLink", "SendMP4", "SendAudio" or "SendMorvane", "tab"
// names the sending tab of W and W is a window snapshot (SFSafariWindow::fromSnapshot).
//
// To the extension:
//   {"kind": "dispatchMessage", "tab": 7, "name": "resubmit", "userInfo": {"uuid": "…"}}
//   {"kind": "contextMenuItemValidation", "command": C, "tab": 7, "hidden": true}
//   {"kind": "toolbarItemValidation", "window": 1, "enabled": true, "badgeText": ""}
//   {"kind": "error", "message": "…"}   for a message the host does not take
class ExtensionHost : public SFSafariApplication {
public:
    using Writer = std::function<void(const nlohmann::json& reply)>;
    using Opener = std::function<void(const std::string& url, bool activate)>;

    ExtensionHost(Writer writer, Opener opener,
                  SafariExtensionHandler::PreferenceReader preferences = &SafariPreferences::readValue);

    // The browser names its caller among the host's arguments: Chromium the
    // extension's origin, Firefox the add-on's id. Only our own extension may talk.
    static bool isAllowedCaller(const std::vector<std::string>& arguments);

    static nlohmann::json errorReply(const std::string& message);

    // One message's bytes. Anything the host does not take gets an error reply
    // and a log line that leaves its content out.
    void handleMessage(std::string_view payload);

    void dispatchMessageToScript(long long tabID, const std::string& name,
                                 const SFUserInfo& userInfo) override;
    void openURL(const std::string& url, bool activate) override;

private:
    void refuse(const std::string& reason);

    Writer writer_;
    Opener opener_;
    SafariExtensionHandler handler_;
};
