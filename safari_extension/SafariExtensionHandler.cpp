/*
 * Decides what is handed to Lumora for a toolbar click, a context-menu command or a page message,
 * and whether the menu items and the button are offered. Pages pass through sendPage, which looks
 * up their address, and then sendToApplication, which builds the URL and opens it; a selected link
 * goes to sendToApplication directly. When cookies are to be passed, a toolbar click takes a
 * detour: submitActivePage issues a uuid and messages the page script, and the answer comes back
 * through messageReceivedWithName, which consumes that uuid. The lookups capture locals by
 * reference, so their completion handlers must run before the method that started them returns.
 */
#include "safari_extension/SafariExtensionHandler.h"

#include <glib.h>

#include "ZRCore/URL.h"
#include "ZRCore/ZRLog.h"

namespace {

using Keys = SafariPreferences::Keys;

// A text value of the user information; a value of another type counts as missing.
std::optional<std::string> text(const SFUserInfo& userInfo, const char* key) {
    if (!userInfo.is_object()) {
        return std::nullopt;
    }
    const auto found = userInfo.find(key);
    if (found == userInfo.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Gives nullopt for SendSelectedLink and for unknown commands, which
// contextMenuItemSelectedWithCommand then ignores.
std::optional<std::string> postprocessingOfCommand(const std::string& command) {
    if (command == SafariExtensionHandler::kSendMP4Command) {
        return "mp4";
    }
    if (command == SafariExtensionHandler::kSendAudioCommand) {
        return "audio";
    }
    if (command == SafariExtensionHandler::kSendMorvaneCommand) {
        return "morvane";
    }
    return std::nullopt;
}

}  // namespace

// GLib allocates both strings, so each is freed once the text has been copied. The lock is taken
// only for the insertion. Matching in consume() is case-sensitive, so the answer must repeat the
// upper-case form.
std::string SafariExtensionHandler::PendingSubmissions::issue() {
    gchar* uuid = g_uuid_string_random();
    gchar* upper = g_ascii_strup(uuid, -1);
    std::string id = upper;
    g_free(upper);
    g_free(uuid);
    std::lock_guard lock(mutex_);
    ids_.insert(id);
    return id;
}

// Testing and removing are one step under the lock, so of two answers with the same uuid only the
// first gets true.
bool SafariExtensionHandler::PendingSubmissions::consume(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    return ids_.erase(uuid) == 1;
}

bool SafariExtensionHandler::PendingSubmissions::contains(const std::string& uuid) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(uuid);
}

void SafariExtensionHandler::PendingSubmissions::clear() {
    std::lock_guard lock(mutex_);
    ids_.clear();
}

// A local static is initialised once, even with several threads, and is shared by all handler
// instances, so a uuid issued by one can be consumed through another.
SafariExtensionHandler::PendingSubmissions& SafariExtensionHandler::pendingSubmissionIDs() {
    static PendingSubmissions pending;
    return pending;
}

SafariExtensionHandler::SafariExtensionHandler(PreferenceReader preferences)
    : preferences_(std::move(preferences)) {}

std::string SafariExtensionHandler::handOffURL(const std::string& link, const std::string& cookies,
                                               const std::optional<std::string>& postprocessing,
                                               bool passCookies) {
    const auto item = [](const char* name, const std::string& value) {
        return std::string(name) + "=" + addingPercentEncoding(value, URLAllowedCharacters::queryValue);
    };
    std::string url = "lumora://ZROpenLink?" + item("url", link) + "&" + item("version", kHandOffVersion);
    if (postprocessing) {
        url += "&" + item("postprocessing", *postprocessing);
    }
    // Cookies need both the switch and a non-empty text, so callers can pass "" for none and no
    // empty parameter appears.
    if (passCookies && !cookies.empty()) {
        url += "&" + item("cookies", cookies);
    }
    return url;
}

// Text that does not parse as a URL counts as no web page. The two validation methods use this to
// decide what to offer; the sending methods do not call it.
bool SafariExtensionHandler::isWebPage(const std::string& url) {
    const auto parsed = URL::fromString(url);
    if (!parsed) {
        return false;
    }
    const std::string scheme = parsed->scheme();
    return scheme == "http" || scheme == "https";
}

// Both switches are read anew for each hand-off. The cookie switch is applied here for every
// route, so cookies that came with a message are dropped while it is off.
void SafariExtensionHandler::sendToApplication(SFSafariApplication& application, const std::string& link,
                                               const std::string& cookies,
                                               const std::optional<std::string>& postprocessing) const {
    const std::string url =
        handOffURL(link, cookies, postprocessing, preferences_(Keys::passCookiesToLumora));
    // A hand-off URL that does not parse is dropped without a log line or a reply.
    if (!URL::fromString(url)) {
        return;
    }
    // The switch is phrased negatively, hence the inversion: true, its default, opens the URL with
    // activate set to false.
    application.openURL(url, !preferences_(Keys::sendLinksWithoutActivation));
}

// The address is taken from the page's properties, not from the message that caused the call.
// Without properties or without an address nothing is sent; only the first case is logged as a
// failure.
void SafariExtensionHandler::sendPage(SFSafariPage& page, const std::string& cookies,
                                      const std::optional<std::string>& postprocessing) const {
    page.getPropertiesWithCompletionHandler([&](const SFSafariPageProperties* properties) {
        if (!properties) {
            ZRLog("Failed to get page properties in " + page.description());
            return;
        }
        ZRLog("Got page properties " + properties->description());
        if (properties->url) {
            sendToApplication(page.application(), *properties->url, cookies, postprocessing);
        }
    });
}

void SafariExtensionHandler::messageReceivedWithName(const std::string& messageName, SFSafariPage& page,
                                                     const SFUserInfo& userInfo) {
    const std::string cookies = text(userInfo, "cookies").value_or("");
    if (messageName == kOpenCurrentSiteMessage) {
        // The uuid is optional, but one that is present must still be pending. The first answer to
        // a toolbar click removes it and sends the page; a repeated answer with the same uuid
        // stops here.
        if (const auto uuid = text(userInfo, "uuid"); uuid && !pendingSubmissionIDs().consume(*uuid)) {
            return;
        }
        sendPage(page, cookies, std::nullopt);
    } else if (messageName == kOpenAllSitesMessage) {
        // Climbs from the page to its tab and window, then visits all tabs of that window. A
        // missing tab or window ends the walk silently.
        page.getContainingTabWithCompletionHandler([&](std::shared_ptr<SFSafariTab> tab) {
            if (!tab) {
                return;
            }
            tab->getContainingWindowWithCompletionHandler([&](std::shared_ptr<SFSafariWindow> window) {
                if (!window) {
                    return;
                }
                window->getAllTabsWithCompletionHandler(
                    [&](const std::vector<std::shared_ptr<SFSafariTab>>& tabs) {
                        for (const auto& each : tabs) {
                            each->getActivePageWithCompletionHandler(
                                [&](std::shared_ptr<SFSafariPage> active) {
                                    // A tab without an active page is skipped, and the remaining
                                    // tabs are still sent, each as a hand-off of its own.
                                    if (active) {
                                        sendPage(*active, cookies, std::nullopt);
                                    }
                                });
                        }
                    });
            });
        });
    }
}

void SafariExtensionHandler::contextMenuItemSelectedWithCommand(const std::string& command,
                                                                SFSafariPage& page,
                                                                const SFUserInfo& userInfo) {
    const std::string cookies = text(userInfo, "cookies").value_or("");
    if (command == kSendSelectedLinkCommand) {
        // Without a text value under "selectedLink" nothing is sent; the page's own address is not
        // used instead.
        if (const auto link = text(userInfo, "selectedLink")) {
            sendToApplication(page.application(), *link, cookies, std::nullopt);
        }
    } else if (const auto postprocessing = postprocessingOfCommand(command)) {
        sendPage(page, cookies, postprocessing);
    }
}

// Finds the active page of the window's active tab and leaves the choice of route to
// submitActivePage. A missing tab or page ends in a log line only.
void SafariExtensionHandler::toolbarItemClickedInWindow(SFSafariWindow& window) {
    ZRLog("Toolbar item clicked " + window.description());
    window.getActiveTabWithCompletionHandler([&](std::shared_ptr<SFSafariTab> tab) {
        if (!tab) {
            ZRLog("Failed to get active tab " + window.description());
            return;
        }
        ZRLog("Got active tab " + tab->description());
        tab->getActivePageWithCompletionHandler([&](std::shared_ptr<SFSafariPage> page) {
            if (!page) {
                ZRLog("Failed to get active page " + tab->description());
                return;
            }
            submitActivePage(*page);
        });
    });
}

void SafariExtensionHandler::submitActivePage(SFSafariPage& page) const {
    // With cookies wanted, nothing is handed over yet: the uuid stays pending until a
    // ZROpenCurrentSite message brings it back. With the switch off, the page is sent at once with
    // no cookies.
    if (preferences_(Keys::passCookiesToLumora)) {
        // The link goes out when the page script answers with its cookies.
        page.dispatchMessageToScriptWithName(kResubmitMessage, {{"uuid", pendingSubmissionIDs().issue()}});
        return;
    }
    ZRLog("Got active page " + page.description());
    sendPage(page, "", std::nullopt);
}

// The result says whether to hide the item, so true means hidden. The link command depends on the
// user information alone; the others depend on the switch first and then on the page.
bool SafariExtensionHandler::validateCommand(const std::string& command, SFSafariPage& page,
                                             const SFUserInfo& userInfo) const {
    if (command == kSendSelectedLinkCommand) {
        return !userInfo.is_object() || userInfo.empty() || !userInfo.contains("selectedLink");
    }
    // This switch defaults to true, so the post-processing commands stay hidden until a stored
    // false allows them.
    if (preferences_(Keys::hidePostprocessingContextualMenuOptions)) {
        return true;
    }
    // Starting from true keeps the item hidden when the page has no properties, no address or an
    // address that is not http or https.
    bool hide = true;
    page.getPropertiesWithCompletionHandler([&](const SFSafariPageProperties* properties) {
        hide = !(properties && properties->url && isWebPage(*properties->url));
    });
    return hide;
}

void SafariExtensionHandler::validateContextMenuItemWithCommand(
    const std::string& command, SFSafariPage& page, const SFUserInfo& userInfo,
    const ContextMenuValidation& validationHandler) {
    // The second argument is the optional text, for which this handler never gives a value.
    validationHandler(validateCommand(command, page, userInfo), std::nullopt);
}

void SafariExtensionHandler::validateToolbarItemInWindow(SFSafariWindow& window,
                                                         const ToolbarValidation& validationHandler) {
    // The button stays disabled unless the whole chain of tab, page, properties and web address
    // succeeds. The validation handler is called once, after the lookups, so a failed lookup still
    // gets an answer.
    bool enabled = false;
    window.getActiveTabWithCompletionHandler([&](std::shared_ptr<SFSafariTab> tab) {
        if (!tab) {
            return;
        }
        tab->getActivePageWithCompletionHandler([&](std::shared_ptr<SFSafariPage> page) {
            if (!page) {
                return;
            }
            page->getPropertiesWithCompletionHandler([&](const SFSafariPageProperties* properties) {
                enabled = properties && properties->url && isWebPage(*properties->url);
            });
        });
    });
    validationHandler(enabled, "");
}
