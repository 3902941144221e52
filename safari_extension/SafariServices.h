#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Our own small stand-in for the browser side that the extension handler
// talks to: windows, their tabs, each tab's active page, page properties,
// messages to the page's script and the workspace's open. Every accessor
// answers through a completion handler that may get nothing, as the
// browser's do. A window and its tabs are a snapshot that the WebExtension
// sends with each event (see ExtensionHost.h for the wire format).

// The user information of a page message or context-menu event: a JSON
// object, or null when the event carried none.
using SFUserInfo = nlohmann::json;

class SFSafariTab;
class SFSafariWindow;

// What reaches the browser and the desktop from the handler.
class SFSafariApplication {
public:
    virtual ~SFSafariApplication() = default;
    // A message to the page script of the tab.
    virtual void dispatchMessageToScript(long long tabID, const std::string& name,
                                         const SFUserInfo& userInfo) = 0;
    // The workspace's open of a lumora URL; `activate` brings Lumora to the front.
    virtual void openURL(const std::string& url, bool activate) = 0;
};

struct SFSafariPageProperties {
    long long tabID = 0;
    std::optional<std::string> url;
    // Never the address: descriptions go to the log.
    std::string description() const;
};

class SFSafariPage {
public:
    SFSafariPage(std::weak_ptr<SFSafariTab> tab, long long tabID, bool hasProperties,
                 std::optional<std::string> url, SFSafariApplication& application);

    void getPropertiesWithCompletionHandler(
        const std::function<void(const SFSafariPageProperties*)>& handler) const;
    void getContainingTabWithCompletionHandler(
        const std::function<void(std::shared_ptr<SFSafariTab>)>& handler) const;
    void dispatchMessageToScriptWithName(const std::string& name, const SFUserInfo& userInfo) const;
    SFSafariApplication& application() const { return application_; }
    std::string description() const;

private:
    std::weak_ptr<SFSafariTab> tab_;
    std::optional<SFSafariPageProperties> properties_;
    long long tabID_;
    SFSafariApplication& application_;
};

class SFSafariTab {
public:
    long long identifier() const { return identifier_; }
    void getActivePageWithCompletionHandler(
        const std::function<void(std::shared_ptr<SFSafariPage>)>& handler) const;
    void getContainingWindowWithCompletionHandler(
        const std::function<void(std::shared_ptr<SFSafariWindow>)>& handler) const;
    std::string description() const;

private:
    friend class SFSafariWindow;
    long long identifier_ = 0;
    std::shared_ptr<SFSafariPage> page_;
    std::weak_ptr<SFSafariWindow> window_;
};

class SFSafariWindow {
public:
    class FormatError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The window of a snapshot:
    //   {"id": 1, "activeTab": 7, "tabs": [{"id": 7, "url": "https://…"}, …]}
    // A tab with "page": false has no active page; one whose "url" is missing
    // or null has a page that gives no properties. Throws FormatError.
    static std::shared_ptr<SFSafariWindow> fromSnapshot(const nlohmann::json& snapshot,
                                                        SFSafariApplication& application);

    long long identifier() const { return identifier_; }
    void getActiveTabWithCompletionHandler(
        const std::function<void(std::shared_ptr<SFSafariTab>)>& handler) const;
    void getAllTabsWithCompletionHandler(
        const std::function<void(const std::vector<std::shared_ptr<SFSafariTab>>&)>& handler) const;
    // The tab of that id, or null.
    std::shared_ptr<SFSafariTab> tab(long long identifier) const;
    std::string description() const;

private:
    long long identifier_ = 0;
    std::optional<long long> activeTab_;
    std::vector<std::shared_ptr<SFSafariTab>> tabs_;
};

// The five callbacks the browser makes on an extension's handler.
class SFSafariExtensionHandler {
public:
    using ContextMenuValidation = std::function<void(bool hide, const std::optional<std::string>& title)>;
    using ToolbarValidation = std::function<void(bool enabled, const std::string& badgeText)>;

    virtual ~SFSafariExtensionHandler() = default;
    virtual void messageReceivedWithName(const std::string& messageName, SFSafariPage& page,
                                         const SFUserInfo& userInfo) {}
    virtual void contextMenuItemSelectedWithCommand(const std::string& command, SFSafariPage& page,
                                                    const SFUserInfo& userInfo) {}
    virtual void toolbarItemClickedInWindow(SFSafariWindow& window) {}
    virtual void validateContextMenuItemWithCommand(const std::string& command, SFSafariPage& page,
                                                    const SFUserInfo& userInfo,
                                                    const ContextMenuValidation& validationHandler) {
        validationHandler(false, std::nullopt);
    }
    virtual void validateToolbarItemInWindow(SFSafariWindow& window,
                                             const ToolbarValidation& validationHandler) {
        validationHandler(true, "");
    }
};
