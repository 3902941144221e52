/*
 * Takes links from a drop or a paste to the downloads controller. handlePasteboardContent has
 * extractURLs collect them from a URL, a .webloc file, a text file or plain text, then passes them
 * to processURLs. That step can stop for an update reminder or a one-time Bilibili notice before
 * it hands the links over. When the user chooses to log in first, the login runs on a background
 * queue and processURLs is called again later on the main queue. The login runner is shared
 * between threads and guarded by a mutex.
 */
#include "ui/main_window/ZRDragOperationProcessor.h"

#include <glib.h>

#include <mutex>
#include <system_error>

#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCoreUI/ZRLoginHelper.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQDropZoneView.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRCoreUI/ZRMessageCenter.h"

namespace {

std::mutex g_loginRunnerMutex;
ZRDragOperationProcessor::LoginRunner g_loginRunner;

void runLogin(const URL& url) {
    ZRDragOperationProcessor::LoginRunner runner;
    {
        // Only the copy is made under the lock. A login can take as long as the user likes, and a
        // runner that called setLoginRunner while the lock was held would deadlock.
        std::lock_guard lock(g_loginRunnerMutex);
        runner = g_loginRunner;
    }
    if (runner) {
        runner(url);
        return;
    }
    ZRLoginHelper helper(url, std::nullopt, ZRLoginHelper::Configuration::defaultConfiguration());
    helper.runModal();
}

std::string describe(const std::vector<URL>& urls) {
    std::string text = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        text += (i ? ", " : "") + ZRDragOperationProcessor::loggableURL(urls[i]);
    }
    return text + "]";
}

}  // namespace

void ZRDragOperationProcessor::setLoginRunner(LoginRunner runner) {
    std::lock_guard lock(g_loginRunnerMutex);
    g_loginRunner = std::move(runner);
}

std::string ZRDragOperationProcessor::loggableURL(const URL& url) {
    // Builds the text from scheme, host, port and path alone. The query and fragment, which often
    // carry tokens, stay out of the log.
    std::string text = url.scheme() + ":";
    if (auto host = url.host()) {
        text += "//" + *host;
        if (auto port = url.port()) {
            text += ":" + std::to_string(*port);
        }
    }
    return text + url.path();
}

bool ZRDragOperationProcessor::handlePasteboardContent(const ZRPasteboard& pasteboard) const {
    ZRLog("Processing " + pasteboard.description());
    if (auto urls = extractURLs(pasteboard)) {
        ZRLog("Found " + std::to_string(urls->size()) + " URLs: " + describe(*urls));
        // False does not mean that no links were found: processURLs also returns it when the
        // reminder, the login or the help page took the place of an immediate download.
        return processURLs(*urls);
    }
    // The types and their sizes tell enough for a diagnosis; the content may be private.
    ZRLog("Found nothing. " + pasteboard.description());
    return false;
}

std::optional<std::vector<URL>> ZRDragOperationProcessor::extractURLs(const ZRPasteboard& pasteboard) const {
    std::vector<URL> found;
    // URL items take precedence over text, and only the first is used; the string is not consulted
    // even if that item yields nothing. A string that parses as one URL is taken whole, and
    // otherwise it is searched for links.
    if (!pasteboard.urls.empty()) {
        const URL& item = pasteboard.urls.front();
        if (!item.isFileURL()) {
            if (auto again = URL::fromString(item.absoluteString())) {
                found.push_back(*again);
            }
        } else if (item.fileSystemPath().string().ends_with(".webloc")) {
            if (auto address = _urlInWebLoc(item)) {
                found.push_back(*address);
            }
        } else {
            found = _urlsInTextFile(item);
        }
    } else if (pasteboard.string) {
        if (auto whole = URL::fromString(*pasteboard.string)) {
            found.push_back(*whole);
        } else {
            found = allURLs(*pasteboard.string);
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    return found;
}

std::vector<URL> ZRDragOperationProcessor::_urlsInTextFile(const URL& file) {
    // Only a plain file of moderate size is read: a device, a pipe or a huge
    // file would block the main thread or exhaust memory.
    const auto path = file.fileSystemPath();
    std::error_code error;
    // The size is asked only of a regular file. Both queries report through the error code, so a
    // file that vanishes between them gives no links instead of an exception.
    if (path.empty() || !std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > kMaximumDroppedTextFileSize || error) {
        return {};
    }
    std::string contents;
    try {
        contents = ZRFileUtilities::readFile(path);
    } catch (const ZRFileUtilities::Error&) {
        return {};  // an unreadable file holds no links
    }
    // Only UTF-8 without NUL bytes counts as text, so a UTF-16 file with a byte order mark yields
    // no links.
    if (contents.find('\0') != std::string::npos ||
        !g_utf8_validate_len(contents.data(), contents.size(), nullptr)) {
        return {};  // not text
    }
    return allURLs(contents);
}

std::optional<URL> ZRDragOperationProcessor::_urlInWebLoc(const URL& file) {
    try {
        const PropertyList list = PropertyList::readFile(file.fileSystemPath());
        if (!list.isDictionary()) {
            throw PropertyList::Error("the root is no dictionary");
        }
        const PropertyList* entry = list.asDictionary().find("URL");
        // A dictionary without a URL string gives nothing and, unlike a failure, leaves no line in
        // the log.
        if (!entry || !entry->isString()) {
            return std::nullopt;
        }
        return URL::fromString(entry->asString());
    } catch (const std::exception& error) {
        ZRLog("Can't process " + loggableURL(file) + " due to " + error.what());
        return std::nullopt;
    }
}

bool ZRDragOperationProcessor::_showUpdateReminderIfNeeded() const {
    if (!ZRMessageCenter::shared().requiresUpdate()) {
        return false;
    }
    ZRAlert alert;
    alert.setMessageText(Localized("You are several updates behind - please, update Lumora first."));
    alert.setInformativeText(
        Localized(
            "Please, keep Lumora updated - each update brings support for many new websites and improves "
            "support for existing ones. If you cannot update for any reason, please redownload Lumora "
            "from its webpage (") +
        ZRPreferences::shared().get(productPageKey) +
        Localized(
            "). If you have any questions, don't hesitate to contact us using the in-app support dialog "
            "accessible via the Support button in the bottom-right corner of the main window."));
    // Editions from a store update through the store.
    const bool updatesItself =
        ZRApplicationSetup::shared().buildType() != ZRApplicationSetup::BuildType::appStore;
    // Without this button the first one in the alert is no longer Update, which is why the answer
    // below is tested together with updatesItself.
    if (updatesItself) {
        alert.addButton(Localized("Update"));
    }
    alert.addCancelButton();
    if (alert.runModal() == ZRAlert::kFirstButtonReturn && updatesItself) {
        // The provider is asked directly only when the application's action could not be
        // activated.
        if (!ZRApplicationActions::activate("check-for-updates")) {
            PLUpdateProvider::shared().checkForUpdates(nullptr);
        }
    }
    return true;
}

bool ZRDragOperationProcessor::processURLs(const std::vector<URL>& urls) const {
    // While an update is required, each attempt ends here, whatever the user answers, and the
    // links are not kept for later.
    if (_showUpdateReminderIfNeeded()) {
        return false;
    }
    if (urls.empty()) {
        return false;
    }
    auto& preferences = ZRPreferences::shared();
    preferences.perform(
        [](ZRPreferences& p) { p.set(VQDropZoneView::dropZoneDidProcessAnyContentKey, true); });

    if (!preferences.get(didInformAboutBilibiliKey)) {
        const std::string domain = preferences.get(bilibiliDomainKey);
        // An empty domain has to be ruled out, since an empty string is found in every address.
        // The search covers the whole address, so a link that only names the domain in its query
        // also brings up the notice.
        const bool mentionsBilibili =
            !domain.empty() && std::any_of(urls.begin(), urls.end(), [&](const URL& url) {
                return url.absoluteString().find(domain) != std::string::npos;
            });
        if (mentionsBilibili) {
            ZRAlert alert;
            alert.setMessageText(
                Localized("You are about to download from Bilibili. Please note that HD videos on Bilibili "
                          "require you to be logged into Bilibili."));
            alert.setInformativeText(Localized(
                "In order to download HD videos from Bilibili, you must log into Bilibili within "
                "Lumora first. Lumora does not share login sessions with your browser. This message "
                "will only be shown once."));
            alert.addButton(Localized("Continue"));
            alert.addButton(Localized("Login..."));
            alert.addButton(Localized("More Information..."));
            const int answer = alert.runModal();
            // Stored before the answer is acted on, so the second processURLs call after a login
            // does not show the notice again.
            preferences.perform([](ZRPreferences& p) { p.set(didInformAboutBilibiliKey, true); });
            if (answer == ZRAlert::kSecondButtonReturn) {
                auto homePage = URL::fromString(preferences.get(bilibiliHomePageKey));
                if (!homePage) {
                    ZRLog("The Bilibili home page setting is no URL");
                    return false;
                }
                // The second call is queued only once runLogin has returned, plus one second, and
                // runs whether or not the login succeeded. The links are copied into both closures
                // because the caller's vector may be gone by then. That call goes through the
                // update check again.
                DispatchQueue::global().async([homePage = *homePage, urls] {
                    runLogin(homePage);
                    DispatchQueue::main().asyncAfter(
                        DispatchTime::seconds(1.0), [urls] { ZRDragOperationProcessor().processURLs(urls); });
                });
                return false;
            }
            if (answer == ZRAlert::kThirdButtonReturn) {
                HelpBookManager::shared().openPage("login", "html");
                // Nothing is downloaded this time. The notice is already marked as shown, so
                // dropping the same links again does not bring it back.
                return false;
            }
        }
    }

    ZRDownloadsController::shared().processLinks(urls, std::nullopt,
                                                 ZRDownloader::PostProcessingOption::defaultPreference);
    return true;
}
