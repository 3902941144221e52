/*
 * Passes files and links to the desktop through GIO. Revealing files goes over the session bus to
 * the file manager and falls back to opening the first file's folder when the bus or the call
 * fails. Opening goes through the default application or a given one. GLib errors are caught here
 * and become return values, results or texts for the completion, so callers need no handler for
 * them.
 */
#include "ZRCoreUI/ZRWorkspace.h"

#include <giomm/dbusconnection.h>
#include <glibmm/variant.h>

#include <memory>

#include "ZRCore/ZRLog.h"

namespace {

ZRWorkspace* g_replacement = nullptr;

}  // namespace

ZRWorkspace& ZRWorkspace::shared() {
    static auto* workspace = new ZRWorkspace();
    // The replacement is looked up on every call, so setShared also takes effect after the
    // desktop's workspace has been made. A replacement must outlive its time in that place.
    return g_replacement ? *g_replacement : *workspace;
}

void ZRWorkspace::setShared(ZRWorkspace* workspace) {
    g_replacement = workspace;
}

bool ZRWorkspace::openFile(const std::filesystem::path& path) {
    // A relative path is refused with false before a URL is built from it.
    return path.is_absolute() && openURL(URL::fileURL(path));
}

void ZRWorkspace::selectFile(const std::filesystem::path& path) {
    if (path.is_absolute()) {
        activateFileViewerSelectingURLs({URL::fileURL(path)});
    }
}

namespace {

bool openFolderOf(const URL& file) {
    const auto folder = URL::fileURL(file.fileSystemPath().parent_path(), true);
    try {
        return Gio::AppInfo::launch_default_for_uri(folder.absoluteString());
    } catch (const Glib::Error& error) {
        ZRLog("Can't open the folder " + folder.absoluteString() + ": " + std::string(error.what()));
        return false;
    }
}

}  // namespace

void ZRWorkspace::activateFileViewerSelectingURLs(const std::vector<URL>& urls,
                                                  std::function<void(RevealResult)> completion) {
    std::vector<Glib::ustring> uris;
    for (const auto& url : urls) {
        // URLs that are not files are left out silently; only when none remain does the call fail.
        if (url.isFileURL()) {
            uris.push_back(url.absoluteString());
        }
    }
    // Takes the completion by value, since it may run after this method has returned, and lets it
    // be empty.
    auto finish = [completion](RevealResult result) {
        if (completion) {
            completion(result);
        }
    };
    if (uris.empty()) {
        finish(RevealResult::failed);
        return;
    }
    // Kept for the fallback, which opens the folder of the first local file only.
    const URL first = *URL::fromString(uris.front().raw());
    Glib::RefPtr<Gio::DBus::Connection> connection;
    try {
        // Waits for the bus. An error leaves the connection null, which leads to the fallback
        // below.
        connection = Gio::DBus::Connection::get_sync(Gio::DBus::BusType::SESSION);
    } catch (const Glib::Error& error) {
        ZRLog("No session bus for the file manager: " + std::string(error.what()));
    }
    if (!connection) {
        finish(openFolderOf(first) ? RevealResult::openedFolder : RevealResult::failed);
        return;
    }
    // ShowItems takes an array of URI strings and a startup id string.
    auto parameters = Glib::VariantContainerBase::create_tuple(
        {Glib::Variant<std::vector<Glib::ustring>>::create(uris), Glib::Variant<Glib::ustring>::create("")});
    // Returns at once, and the completion runs later from the main loop, whereas the exits above
    // run it before this method returns. The callback captures copies and not this, so it does not
    // depend on the workspace still being there.
    connection->call(
        kFileManagerObjectPath, kFileManagerInterface, "ShowItems", parameters,
        [connection, first, finish](Glib::RefPtr<Gio::AsyncResult>& result) {
            try {
                // Throws when the call failed, for instance because no service has the bus name;
                // the folder is then opened instead.
                connection->call_finish(result);
                finish(RevealResult::shownInFileManager);
            } catch (const Glib::Error& error) {
                ZRLog("The file manager did not show " + first.absoluteString() + ": " +
                      std::string(error.what()));
                finish(openFolderOf(first) ? RevealResult::openedFolder : RevealResult::failed);
            }
        },
        kFileManagerBusName);
}

bool ZRWorkspace::openURL(const URL& url) {
    try {
        return Gio::AppInfo::launch_default_for_uri(url.absoluteString());
    } catch (const Glib::Error& error) {
        ZRLog("Can't open " + url.absoluteString() + ": " + std::string(error.what()));
        return false;
    }
}

// The completion runs before this method returns, exactly once if there is one. A missing
// application, a false result and a thrown error each set the text.
void ZRWorkspace::openURLs(const std::vector<URL>& urls, const Glib::RefPtr<Gio::AppInfo>& application,
                           std::function<void(std::optional<std::string>)> completion) {
    std::optional<std::string> failure;
    if (!application) {
        failure = "no application";
    } else {
        std::vector<std::string> uris;
        for (const auto& url : urls) {
            uris.push_back(url.absoluteString());
        }
        try {
            if (!application->launch_uris(uris)) {
                failure = "the application did not start";
            }
        } catch (const Glib::Error& error) {
            failure = error.what();
        }
    }
    if (completion) {
        completion(failure);
    }
}
