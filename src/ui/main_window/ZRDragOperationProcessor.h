#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRPasteboard.h"

// The one intake of links: turns a pasteboard into URLs and hands URLs to the
// engine's link processing, after the notices that must come first. Holds
// nothing between calls. Main thread only.
struct ZRDragOperationProcessor {
    // Set once the Bilibili login notice was shown, whatever the answer.
    static constexpr ZRPreferenceKey<bool> didInformAboutBilibiliKey{"ZRDidInformAboutBilibili", false};
    // Settings of the notices.
    static inline const ZRPreferenceKey<std::string> bilibiliDomainKey{"ZRBilibiliDomain", "bilibili.com"};
    static inline const ZRPreferenceKey<std::string> bilibiliHomePageKey{"ZRBilibiliHomePage",
                                                                         "https://www.bilibili.com/"};
    static inline const ZRPreferenceKey<std::string> productPageKey{"ZRProductPageURL",
                                                                    "https://www.quenbright.com/lumora"};
    // A dropped file that is not a .webloc is searched for links only up to this size.
    static constexpr std::uintmax_t kMaximumDroppedTextFileSize = 10 * 1024 * 1024;

    // True when the URLs went to the engine during the call.
    bool handlePasteboardContent(const ZRPasteboard& pasteboard) const;

    // One URL item (parsed again), or the links in one dropped file (a
    // .webloc gives its "URL" entry), else the text: one URL when the whole
    // text is one, else every link found in it. Nothing instead of an empty list.
    std::optional<std::vector<URL>> extractURLs(const ZRPasteboard& pasteboard) const;

    // Shows the update reminder and the one-time Bilibili notice when they
    // apply, then hands the links, unchanged and in order, to the engine with
    // no custom destination and the default post-processing. False when
    // nothing went to the engine now (empty list, reminder shown, or the
    // notice answered with "Login..." or "More Information...").
    bool processURLs(const std::vector<URL>& urls) const;

    // How the login window is run for an address, on a worker; it returns
    // once the window closed. Replaceable for tests; empty restores the
    // engine's login window.
    using LoginRunner = std::function<void(const URL& url)>;
    static void setLoginRunner(LoginRunner runner);

    // The address for the log: scheme, host, port and path, never the query,
    // the fragment or user information.
    static std::string loggableURL(const URL& url);

private:
    static std::optional<URL> _urlInWebLoc(const URL& file);
    static std::vector<URL> _urlsInTextFile(const URL& file);
    bool _showUpdateReminderIfNeeded() const;
};
