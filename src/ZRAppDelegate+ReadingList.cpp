// Safari's reading list, and the registration of the browser extension's host.
#include "ZRAppDelegate+ReadingList.h"

#include <giomm/file.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>

#include <nlohmann/json.hpp>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "utils/SandboxMigration.h"

namespace fs = std::filesystem;

namespace {

// The chooser on screen; it has to outlive its own response.
Glib::RefPtr<Gtk::FileChooserNative> g_bookmarksChooser;

}  // namespace

// ---- The reading list ----

fs::path ZRSafariReadingList::startFolder() {
    const fs::path home = SandboxMigration::realHomeDirectory();
    if (home.empty()) {
        // The empty path makes importLinksFromSafariReadingList() return before it shows a
        // chooser.
        return {};
    }
    const fs::path safari = home / "Library" / "Safari";
    std::error_code error;
    // The overload with an error code does not throw, so a folder that is missing or cannot be
    // examined simply falls back to the home folder.
    return fs::is_directory(safari, error) ? safari : home;
}

// The whole last path component is compared, so "/tmp/Bookmarks.plist" passes and "/tmp/Old
// Bookmarks.plist" does not.
bool ZRSafariReadingList::shouldEnable(const fs::path& file) {
    return file.filename() == kBookmarksFileName;
}

// Looks among the root's "Children" for the entry titled kReadingListTitle, then filters the
// addresses of that entry's own "Children". A returned result has either links or a failure text,
// never both, so callers test the failure first.
ZRSafariReadingList::Result ZRSafariReadingList::read(const fs::path& file) {
    const auto unreadable = [] {
        return Result{{}, Localized("Lumora is unable to locate or read Safari bookmarks.")};
    };
    const auto noReadingList = [] {
        return Result{{}, Localized("Cannot find reading list in bookmark data.")};
    };
    // The pointers taken below point into this tree, so it has to live until the links have been
    // collected.
    PropertyList root;
    try {
        root = PropertyList::readFile(file);
    } catch (const PropertyList::Error& error) {
        ZRLog(std::string("Could not read the bookmarks: ") + error.what());
        return unreadable();
    }
    const auto* dictionary = root.getIf<PropertyList::Dictionary>();
    if (!dictionary) {
        return unreadable();
    }
    const PropertyList* children = dictionary->find("Children");
    if (!children || !children->isArray()) {
        return noReadingList();
    }
    const PropertyList::Array* readingList = nullptr;
    for (const auto& child : children->asArray()) {
        const auto* entry = child.getIf<PropertyList::Dictionary>();
        if (!entry) {
            continue;
        }
        const PropertyList* title = entry->find("Title");
        if (!title || !title->isString() || title->asString() != kReadingListTitle) {
            continue;
        }
        const PropertyList* items = entry->find("Children");
        if (!items || !items->isArray()) {
            // An entry with the right title but no array ends the search; a later entry with the
            // same title is not tried.
            return noReadingList();
        }
        readingList = &items->asArray();
        break;
    }
    if (!readingList) {
        return noReadingList();
    }
    Result result;
    for (const auto& item : *readingList) {
        const auto* entry = item.getIf<PropertyList::Dictionary>();
        const PropertyList* address = entry ? entry->find("URLString") : nullptr;
        // An item that is no dictionary, has no address or has one of another scheme is skipped
        // without failing the rest: of "https:…", "ftp:…" and a number, only the first goes on.
        if (!address || !address->isString() || !address->asString().starts_with("http")) {
            continue;
        }
        // Duplicates are kept, so the count shown to the user includes them.
        if (auto url = URL::fromString(address->asString())) {
            result.urls.push_back(*url);
        }
    }
    // Covers an empty array as well as one whose items were all skipped.
    if (result.urls.empty()) {
        result.failure = Localized("There are no links on the reading list.");
    }
    return result;
}

// Returns as soon as the chooser is shown. The import goes on in the response handler, which
// passes the picked file to the overload below.
void ZRAppDelegate::importLinksFromSafariReadingList() {
    const fs::path folder = ZRSafariReadingList::startFolder();
    if (folder.empty()) {
        return;
    }
    auto chooser = Gtk::FileChooserNative::create(
        Localized("Please select the Bookmarks.plist file to grant Lumora access to it:"), *window(),
        Gtk::FileChooser::Action::OPEN);
    chooser->set_modal(true);
    chooser->set_current_folder(Gio::File::create_for_path(folder.string()));
    auto filter = Gtk::FileFilter::create();
    filter->set_name(ZRSafariReadingList::kBookmarksFileName);
    filter->add_pattern(ZRSafariReadingList::kBookmarksFileName);
    chooser->set_filter(filter);
    // The handler takes a plain pointer: a counted reference held by the dialog's own signal would
    // keep the dialog alive for good.
    chooser->signal_response().connect([this, dialog = chooser.get()](int response) {
        dialog->hide();
        if (response != Gtk::ResponseType::ACCEPT || !dialog->get_file()) {
            return;
        }
        importLinksFromSafariReadingList(fs::path(dialog->get_file()->get_path()));
    });
    // The local reference ends with this method, before the user has answered, so this one keeps
    // the dialog alive. It is held until the next import replaces it.
    g_bookmarksChooser = chooser;
    chooser->show();
}

// Checks the name, reads the file and asks for confirmation, in that order; no link is processed
// until the user agrees.
void ZRAppDelegate::importLinksFromSafariReadingList(const fs::path& bookmarksFile) {
    const auto tell = [](const std::string& message) {
        ZRAlert alert;
        alert.setMessageText(message);
        alert.addOKButton();
        alert.show([](int) {});
    };
    // Some file choosers do not apply the filter.
    if (!ZRSafariReadingList::shouldEnable(bookmarksFile)) {
        tell(Localized("Please select the file named Bookmarks.plist."));
        return;
    }
    auto result = ZRSafariReadingList::read(bookmarksFile);
    if (result.failure) {
        tell(*result.failure);
        return;
    }
    ZRAlert alert;
    // The placeholder is filled in after the translation is looked up, because the lookup needs
    // the text with "%i" in it. With 12 links the English text reads "There are 12 links on the
    // reading list."
    alert.setMessageText(ZRString::replacingOccurrences(
        Localized("There are %i links on the reading list. Do you want to open them?"), "%i",
        std::to_string(result.urls.size())));
    alert.setInformativeText(Localized("Lumora will now process them."));
    // The handler below acts on the first button, so OK has to be added before Cancel.
    alert.addOKButton();
    alert.addCancelButton();
    // The links move into the handler, since the local result is gone once this method returns.
    alert.show([urls = std::move(result.urls)](int response) {
        if (response == ZRAlert::kFirstButtonReturn) {
            ZRDownloadsController::shared().processLinks(
                urls, std::nullopt, ZRDownloader::PostProcessingOption::defaultPreference);
        }
    });
}

// ---- The browser extension ----

fs::path ZRBrowserExtensionRegistration::hostPath() {
    return fs::path(LUMORA_LIBEXECDIR) / "lumora" / ExtensionIdentity::kHostProgramName;
}

// With "/home/u/.config" as configuration folder, Chrome's manifests go to
// "/home/u/.config/google-chrome/NativeMessagingHosts". The order here is also the order of the
// paths that writeManifests() returns.
std::vector<ZRBrowserExtensionRegistration::Browser> ZRBrowserExtensionRegistration::browsers(
    const fs::path& home, const fs::path& configHome) {
    return {
        {"Chromium", configHome / "chromium", configHome / "chromium" / "NativeMessagingHosts", false},
        {"Chrome", configHome / "google-chrome", configHome / "google-chrome" / "NativeMessagingHosts",
         false},
        {"Firefox", home / ".mozilla", home / ".mozilla" / "native-messaging-hosts", true},
    };
}

std::string ZRBrowserExtensionRegistration::manifest(const Browser& browser, const fs::path& host) {
    // The ordered type writes the keys in the order they are set. writeManifests() compares the
    // whole text, so a changed order, indent or final newline makes it rewrite manifests already
    // on disk.
    nlohmann::ordered_json json;
    json["name"] = kHostName;
    json["description"] = "Lumora Extension";
    json["path"] = host.string();
    json["type"] = "stdio";
    if (browser.isFirefox) {
        // The braces make an array with one element; browsers expect a list under this key and
        // under "allowed_origins".
        json["allowed_extensions"] = {ExtensionIdentity::kFirefoxExtensionID};
    } else {
        json["allowed_origins"] = {ExtensionIdentity::kChromiumExtensionOrigin};
    }
    return json.dump(2) + "\n";
}

bool ZRBrowserExtensionRegistration::isLumoraManifest(std::string_view text) {
    // With exceptions turned off, malformed or empty text gives a discarded value, which is no
    // object and so counts as foreign.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return false;
    }
    const auto name = json.find("name");
    const auto path = json.find("path");
    return name != json.end() && name->is_string() && name->get<std::string>() == kHostName &&
           path != json.end() && path->is_string() &&
           fs::path(path->get<std::string>()).filename() == ExtensionIdentity::kHostProgramName;
}

// Each browser is handled on its own: a failed write is logged and the next browser still gets its
// turn. A manifest that is already up to date is not among the returned paths.
std::vector<fs::path> ZRBrowserExtensionRegistration::writeManifests(const fs::path& home,
                                                                     const fs::path& configHome) {
    std::vector<fs::path> written;
    for (const auto& browser : browsers(home, configHome)) {
        std::error_code error;
        // A browser that was never run here has no folder; nothing is made for it.
        if (!fs::is_directory(browser.profileFolder, error)) {
            continue;
        }
        const fs::path file = browser.manifestFolder / (std::string(kHostName) + ".json");
        const std::string wanted = manifest(browser);
        // The link itself is examined, not its target. A dangling link therefore counts as
        // existing and is left alone, where following it would make the manifest look missing.
        const auto status = fs::symlink_status(file, error);
        if (fs::exists(status)) {
            std::string current;
            if (fs::is_regular_file(status)) {
                // A file that cannot be read leaves the text empty; isLumoraManifest() then
                // rejects it and the file stays untouched.
                try {
                    current = ZRFileUtilities::readFile(file);
                } catch (const ZRFileUtilities::Error&) {
                }
            }
            if (current == wanted) {
                continue;
            }
            // A link or a file of a package, of the user or of another program stays theirs.
            if (!fs::is_regular_file(status) || !isLumoraManifest(current)) {
                ZRLog("Left the browser extension's host manifest of another program for " + browser.name);
                continue;
            }
        }
        // Reached only when the manifest is missing or is an outdated one of Lumora's. The
        // browser's folder can exist without the manifest folder, so that is created first.
        try {
            ZRFileUtilities::createDirectories(browser.manifestFolder, 0755);
            ZRFileUtilities::writeFileAtomically(file, wanted, 0644);
            written.push_back(file);
            ZRLog("Registered the browser extension's host with " + browser.name);
        } catch (const ZRFileUtilities::Error& failure) {
            ZRLog("Failed to register extension - " + std::string(failure.what()) + ".");
        }
    }
    return written;
}

// The folders are looked up on the calling thread and the file work runs on a background queue.
// The block does not capture the delegate, so it does not depend on its lifetime.
void ZRAppDelegate::registerSafariExtension() {
    DispatchQueue::global().async(
        [home = ZRFileUtilities::homeDirectory(), configHome = ZRFileUtilities::configDirectory()] {
            ZRBrowserExtensionRegistration::writeManifests(home, configHome);
        });
}
