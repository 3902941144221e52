// The router of every URL that reaches Lumora, opened files, and the services.
#include <gio/gio.h>

#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRLumoraLink.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ZRPreferences+UI.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/import/ImportFromFileViewController.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"

// Sends each URL to the part of Lumora that deals with it: the help book, the support dialog, the
// list import, the user-guided extraction or, for the rest, the drag processor. Opened addresses
// are parsed first and then go through the URL overload below, where the first matching test wins;
// text that does not parse is logged in redacted form and dropped. The session-bus services bypass
// those tests and hand a pasteboard straight to the drag processor. Their registration lasts as
// long as servicesObject_ is set.
void ZRAppDelegate::handlerShouldProcessURL(const std::string& url) {
    if (auto parsed = URL::fromString(url)) {
        handlerShouldProcessURL(*parsed);
    } else {
        ZRLog("Ignoring an address that is no URL: " + ZRRedactedURLForLog(url));
    }
}

// The tests run from special to general, and each branch that takes the URL returns. The last call
// accepts whatever is left, so a new kind of URL needs its test above it.
void ZRAppDelegate::handlerShouldProcessURL(const URL& url) {
    ZRLog("Processing URL " + ZRRedactedURLForLog(url.absoluteString()));
    auto& helpBook = HelpBookManager::shared();
    if (helpBook.canHandleURL(url.absoluteString())) {
        helpBook.handleURL(url.absoluteString());
        return;
    }
    const std::string scheme = url.scheme();
    if (scheme == "lumora-support") {
        // Later, so that a URL that launched the application finds the launch done.
        DispatchQueue::main().asyncAfter(DispatchTime::seconds(1.0), [] {
            VQSupportDialogWindowController::shared().showSheetDialog(nullptr, nullptr, "");
        });
        return;
    }
    const std::string extension = url.pathExtension();
    // Only local files are imported as lists; a web address ending in ".csv" falls through and is
    // treated as a link.
    if (url.isFileURL() && (extension == "csv" || extension == "xml")) {
        std::vector<ImportFromFileViewController::URLToImport> entries;
        try {
            entries = ImportFromFileViewController::Parser{url}.imports();
        } catch (const ImportFromFileViewController::Error& error) {
            // A list that cannot be imported ends here and is not offered to the later branches.
            ZRLog("Ignoring " + ZRRedactedURLForLog(url.absoluteString()) + " due to error: " + error.what());
            return;
        }
        std::vector<std::shared_ptr<ZRDownloader>> downloaders;
        for (const auto& entry : entries) {
            // Entries that yield no downloader are skipped, and the others are added together in
            // one call.
            if (auto downloader = entry.createDownloader()) {
                downloaders.push_back(std::move(downloader));
            }
        }
        ZRDownloadsController::shared().addDownloaders(downloaders);
        return;
    }
    // A Lumora link that does not ask for the extraction, or asks for it without naming a page,
    // falls through to the drag processor.
    if (const auto lumora = ZRLumoraLink::parse(url); lumora && lumora->opensInUserGuidedExtraction()) {
        if (const auto& page = lumora->link) {
            // Only web pages: a script or a local file must not run in the browser.
            if (ZRPathUtilities::isDownloadableScheme(*page)) {
                ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(*page);
            } else {
                // Only the scheme is logged, not the address. The return below also covers this
                // case, so a refused page does not reach the drag processor either.
                ZRLog("Not opening a \"" + page->scheme() + "\" address in the user-guided extraction");
            }
            return;
        }
    }
    if (url.isFileURL() && url.fileSystemPath().string().ends_with(".webloc")) {
        // A saved link opened from the file manager is read as a drop of it is.
        ZRPasteboard pasteboard;
        pasteboard.urls = {url};
        pasteboard.types = {{ZRPasteboard::kURLListType, 1}};
        ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
        return;
    }
    ZRDragOperationProcessor().processURLs({url});
}

// Dropping unparsed text can change which URL comes first, and applicationOpen() looks at the
// first one: for "not a url" followed by the file "a.lci", the integration is imported.
void ZRAppDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
    std::vector<URL> parsed;
    for (const auto& text : urls) {
        if (auto url = URL::fromString(text)) {
            parsed.push_back(*url);
        } else {
            ZRLog("Ignoring an address that is no URL: " + ZRRedactedURLForLog(text));
        }
    }
    applicationOpen(parsed);
}

// Only the first URL decides whether this is an integration import. An "lci" file further down the
// list goes through the router like any other URL.
void ZRAppDelegate::applicationOpen(const std::vector<URL>& urls) {
    if (!urls.empty() && urls.front().isFileURL() && urls.front().pathExtension() == "lci") {
        // An exported integration; the rest of the list stays unopened.
        if (auto* preferences = ZRPreferencePanesWindowController::shared()) {
            auto* pane = dynamic_cast<ZRCustomIntegrationsPreferencesViewController*>(
                preferences->selectPane(ZRCustomIntegrationsPreferencesViewController::kPaneIdentifier));
            // The cast gives null when there is no such pane or it has another type; then neither
            // the window is shown nor anything imported.
            if (pane) {
                preferences->showWindow();
                pane->importIntegration(urls.front());
            }
        }
        // Returns even when the window or pane was not available, so the integration file never
        // reaches the router. The change of activation policy below is skipped too.
        return;
    }
    for (const auto& url : urls) {
        handlerShouldProcessURL(url);
    }
    // Runs once, after the whole list has been handed on, and for an empty list as well.
    if (!ZRPreferencesUI::showIconInDock()) {
        ZRApplication::shared().setActivationPolicy(ZRApplication::ActivationPolicy::Accessory);
    }
}

// ---- Services ----

void ZRAppDelegate::dropStringOnDockIcon(const ZRPasteboard& pasteboard) {
    ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
}

void ZRAppDelegate::dropURLsOnDockIcon(const ZRPasteboard& pasteboard) {
    ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
}

// Replaces an earlier registration. The old one is dropped before the connection is checked, so a
// call without a connection leaves the services off.
bool ZRAppDelegate::registerServicesProvider(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                             const std::string& objectPath) {
    unregisterServicesProvider();
    if (!connection) {
        return false;
    }
    std::string error;
    servicesObject_ = ZRDBusObject::exportInterface(
        connection, objectPath, kServicesInterfaceResource,
        [self = this](const std::string& name, GVariant* parameters, GDBusMethodInvocation* invocation) {
            // Every path has to answer the invocation exactly once, as GDBus gives it up with the
            // answer. The branches that refuse long input answer with an error and return, so they
            // do not reach the normal reply at the end.
            if (name == "DropStringOnDockIcon") {
                const gchar* text = nullptr;
                // The "&s" format lends the string out of the parameters, so it must not be freed
                // here.
                g_variant_get(parameters, "(&s)", &text);
                // The limit counts bytes, not characters, and a text of exactly the maximum length
                // still passes.
                if (std::string_view(text).size() > kMaximumServicesTextLength) {
                    g_dbus_method_invocation_return_error(
                        invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED, "The text is too long.");
                    return;
                }
                ZRPasteboard pasteboard;
                pasteboard.string = text;
                self->dropStringOnDockIcon(pasteboard);
            } else if (name == "DropURLsOnDockIcon") {
                gsize count = 0;
                const gchar** items = nullptr;
                GVariant* list = g_variant_get_child_value(parameters, 0);
                // The array is newly allocated but its strings belong to the list. So only the
                // array is freed, and the list is released after the loop has finished reading the
                // items.
                items = g_variant_get_strv(list, &count);
                ZRPasteboard pasteboard;
                std::string unparsed;
                std::size_t length = 0;
                for (gsize i = 0; i < count; ++i) {
                    const std::string_view item = items[i];
                    // Adds up all items, parsed or not: items of 3 and 5 bytes count as 8. The
                    // total is tested only after the array and the list are released, so the early
                    // return leaks nothing.
                    length += item.size();
                    if (auto url = URL::fromString(item)) {
                        pasteboard.urls.push_back(*url);
                    } else {
                        unparsed += std::string(item) + "\n";
                    }
                }
                g_free(items);
                g_variant_unref(list);
                if (length > kMaximumServicesTextLength) {
                    g_dbus_method_invocation_return_error(
                        invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED, "The list is too long.");
                    return;
                }
                // What did not parse as a URL may still hold links.
                if (pasteboard.urls.empty() && !unparsed.empty()) {
                    pasteboard.string = unparsed;
                }
                self->dropURLsOnDockIcon(pasteboard);
            }
            // The services never report a failure to the caller.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        &error);
    if (!servicesObject_) {
        ZRLog("Could not offer the services on the session bus: " + error);
        return false;
    }
    return true;
}

// Resetting an empty pointer does nothing, so this may be called before anything was registered,
// as registerServicesProvider() does the first time.
void ZRAppDelegate::unregisterServicesProvider() {
    servicesObject_.reset();
}

// ---- The user-guided extraction ----

void ZRAppDelegate::startUserGuidedExtraction() {
    ZRGuidedExtractionWindowController::shared().showWindow();
}

// Shows the shared window first and then loads the link into that same controller.
void ZRAppDelegate::linkFilterWindowController(ZRLinkFilterWindowController&,
                                               const URL& openLinkInUserGuidedExtraction) {
    startUserGuidedExtraction();
    ZRGuidedExtractionWindowController::shared().loadURL(openLinkInUserGuidedExtraction);
}
