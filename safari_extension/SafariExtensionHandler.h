#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "safari_extension/SafariPreferences.h"
#include "safari_extension/SafariServices.h"

// The browser extension's handler: the toolbar button, the four context-menu
// commands and the page script's messages each hand a page, every page of a
// window, or a link to Lumora as one lumora://ZROpenLink URL.
class SafariExtensionHandler : public SFSafariExtensionHandler {
public:
    using PreferenceReader = std::function<bool(SafariPreferences::Keys)>;

    static constexpr const char* kOpenCurrentSiteMessage = "ZROpenCurrentSite";
    static constexpr const char* kOpenAllSitesMessage = "ZROpenAllSites";
    static constexpr const char* kResubmitMessage = "resubmit";
    static constexpr const char* kSendSelectedLinkCommand = "SendSelectedLink";
    static constexpr const char* kSendMP4Command = "SendMP4";
    static constexpr const char* kSendAudioCommand = "SendAudio";
    static constexpr const char* kSendMorvaneCommand = "SendMorvane";
    static constexpr const char* kHandOffVersion = "1.2";

    // The uuids of toolbar clicks whose page script has not answered yet:
    // one for the whole process, each admitting one answer.
    class PendingSubmissions {
    public:
        // A fresh upper-case uuid, now pending.
        std::string issue();
        // True when the uuid was pending; it is not any more.
        bool consume(const std::string& uuid);
        bool contains(const std::string& uuid) const;
        void clear();

    private:
        mutable std::mutex mutex_;
        std::set<std::string> ids_;
    };
    static PendingSubmissions& pendingSubmissionIDs();

    // The switches come from the shared settings file unless a reader is given.
    explicit SafariExtensionHandler(PreferenceReader preferences = &SafariPreferences::readValue);

    void messageReceivedWithName(const std::string& messageName, SFSafariPage& page,
                                 const SFUserInfo& userInfo) override;
    void contextMenuItemSelectedWithCommand(const std::string& command, SFSafariPage& page,
                                            const SFUserInfo& userInfo) override;
    void toolbarItemClickedInWindow(SFSafariWindow& window) override;
    void validateContextMenuItemWithCommand(const std::string& command, SFSafariPage& page,
                                            const SFUserInfo& userInfo,
                                            const ContextMenuValidation& validationHandler) override;
    void validateToolbarItemInWindow(SFSafariWindow& window,
                                     const ToolbarValidation& validationHandler) override;

    // lumora://ZROpenLink?url=…&version=1.2[&postprocessing=…][&cookies=…]; every
    // value is encoded so that "&", "=", "+" and "#" inside it survive.
    static std::string handOffURL(const std::string& link, const std::string& cookies,
                                  const std::optional<std::string>& postprocessing, bool passCookies);
    // The scheme is exactly "http" or "https".
    static bool isWebPage(const std::string& url);

private:
    void sendToApplication(SFSafariApplication& application, const std::string& link,
                           const std::string& cookies,
                           const std::optional<std::string>& postprocessing) const;
    void sendPage(SFSafariPage& page, const std::string& cookies,
                  const std::optional<std::string>& postprocessing) const;
    void submitActivePage(SFSafariPage& page) const;
    bool validateCommand(const std::string& command, SFSafariPage& page, const SFUserInfo& userInfo) const;

    PreferenceReader preferences_;
};
