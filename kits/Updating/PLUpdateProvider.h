#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/HTTPClient.h"
#include "ZRCore/ZRPreferenceKey.h"

// Looks for a newer release of Lumora and tells the user; it never downloads
// or installs anything itself (the user updates through the package manager
// or the download page it offers).
//
// The release feed is a JSON object fetched over HTTPS from an address that
// is a setting:
//   {"version": "1.4.2", "minimumVersion": "1.3.0", "url": "https://…/download", "notes": "…"}
// "version" is required (numbers joined by dots, an optional leading "v");
// "url", when present, must be https and becomes the alert's download button.
// "minimumVersion", when present, is the oldest version that still works with
// the sites Lumora supports: a running version older than it is told to update
// before links are processed (ZRMessageCenter's requiresUpdate), a feed
// without it or with a version this one reaches lifts that again.
// Plain http is accepted only for loopback addresses (local mirrors, tests).
// Main thread only.
class PLUpdateProvider {
public:
    static inline const ZRPreferenceKey<std::string> kFeedAddressKey{
        "PLUpdateFeedURL", "https://updates.quenbright.com/lumora/linux/release.json"};
    static constexpr ZRPreferenceKey<bool> kAutomaticallyChecksForUpdatesKey{
        "PLAutomaticallyChecksForUpdates", true};
    static constexpr ZRPreferenceKey<bool> kAutomaticallyDownloadsUpdatesKey{
        "PLAutomaticallyDownloadsUpdates", false};

    // The category and action identifiers of update notifications.
    static constexpr const char* notificationsCategory = "com.quenbright.Lumora.update";
    static constexpr const char* updateNotificationInstallActionIdentifier =
        "com.quenbright.Lumora.update.install";

    // The feed is small; anything longer is refused.
    static constexpr std::size_t kMaximumFeedSize = 256 * 1024;

    struct CheckResult {
        enum class Outcome { updateAvailable, upToDate, failed };
        Outcome outcome = Outcome::failed;
        std::string latestVersion;  // from the feed, when it could be read
        std::string downloadAddress;
        std::string releaseNotes;
        // The feed says this version no longer works with the supported sites.
        bool requiresUpdate = false;
        // What the alert says.
        std::string messageText;
        std::string informativeText;
    };
    using Completion = std::function<void(const CheckResult&)>;
    using URLOpener = std::function<bool(const std::string& address)>;

    static PLUpdateProvider& shared();

    // The check the user asked for: the result is told in an alert (a sheet on
    // the main window when it is visible); the completion, when given, runs
    // as the alert appears. A check asked for while one runs is dropped.
    void checkForUpdates(const void* sender = nullptr, Completion completion = {});
    // The same check without an alert. False, and nothing starts, while
    // another check runs.
    bool checkForUpdatesInBackground(Completion completion);

    // True only while a check runs: nothing is ever downloaded or installed.
    bool isCurrentlyDownloadingOrInstallingUpdate() const { return checking_; }

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);
    // Stored for the preference pane; with nothing to install it only means
    // the user wants to hear of updates as soon as possible.
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool enabled);

    // The version this program reports (ZRApplicationSetup's).
    std::string currentVersion() const;

    // "1.4.2" -> {1, 4, 2}; nothing for anything else.
    static std::optional<std::vector<unsigned>> parseVersion(std::string_view text);
    // Negative, zero or positive as a is older than, equal to or newer than b
    // (missing parts count as 0, so "1.2" equals "1.2.0").
    static int compareVersions(const std::vector<unsigned>& a, const std::vector<unsigned>& b);
    // https anywhere; http only for 127.0.0.1, ::1 and localhost.
    static bool isAcceptableFeedAddress(std::string_view address);

    // Reads a feed body against the current version. Exposed for its rules.
    // Only this reading is told to ZRMessageCenter when a check ends.
    CheckResult evaluateFeed(std::string_view body) const;

    // How the download page is opened (the default browser).
    void setURLOpener(URLOpener opener);
    // The client the checks use (the shared one unless set).
    void setHTTPClient(ZRHTTPClient* client);

    PLUpdateProvider(const PLUpdateProvider&) = delete;
    PLUpdateProvider& operator=(const PLUpdateProvider&) = delete;

private:
    PLUpdateProvider();
    bool startCheck(Completion completion);
    CheckResult resultOf(const ZRHTTPClient::Result& result) const;
    void presentAlert(const CheckResult& result);

    bool checking_ = false;
    ZRHTTPClient* client_ = nullptr;
    URLOpener opener_;
};
