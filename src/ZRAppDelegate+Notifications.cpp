// The notifications of finished and failed downloads, and what their buttons do.
#include "ZRAppDelegate+Notifications.h"

#include <giomm/notification.h>
#include <giomm/themedicon.h>

#include <glibmm/main.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "Updating/PLUpdateProvider.h"
#include "ZRAppDelegate.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRWorkspace.h"

using namespace ZRUserNotifications;

namespace {

// Posts a desktop notification when a download finishes or fails, and carries out what the user
// picks on it. scheduleNotification records the notice in SentNotices and sends it with the
// download's uuid as the action target. A click, perhaps in a later run, activates one of the
// actions from installNotificationActions; that looks the uuid up through recordedUserInfo and
// passes the result to _performAction. SentNotices keeps its list in memory and in
// Notifications.plist, and flushSentNotices writes what is still waiting.
constexpr const char* kNotificationIcon = "com.quenbright.Lumora";

// One action is registered for each identifier. A button whose identifier is absent here finds no
// action from this list to activate.
const char* const kActivationIdentifiers[] = {
    kOpenActionIdentifier,
    kRevealInFinderActionIdentifier,
    kRetryActionIdentifier,
    kDefaultActionIdentifier,
    PLUpdateProvider::updateNotificationInstallActionIdentifier,
};

// The pointer leads into the static table of categories(), so it stays valid. For an unknown
// identifier it is null, and the notification goes out without buttons.
const Category* category(const std::string& identifier) {
    for (const auto& candidate : categories()) {
        if (candidate.identifier == identifier) {
            return &candidate;
        }
    }
    return nullptr;
}

// What an action's target carries: the uuid, and whether the download failed.
Glib::VariantBase actionTarget(const UserInfo& userInfo) {
    // The map becomes an "a{sv}" variant, which has to match the parameter type the actions are
    // registered with. Path and address stay out of it: the receiving side takes them from the
    // records.
    std::map<Glib::ustring, Glib::VariantBase> target;
    if (auto it = userInfo.find(kUUIDKey); it != userInfo.end() && it->second.isString()) {
        target[kUUIDKey] = Glib::Variant<Glib::ustring>::create(it->second.asString());
    }
    if (boolean(userInfo, kFailedKey)) {
        target[kFailedKey] = Glib::Variant<bool>::create(true);
    }
    return Glib::Variant<std::map<Glib::ustring, Glib::VariantBase>>::create(target);
}

// What Lumora keeps of the notices it sent, by download uuid, so that their
// buttons still work in a later run, after the download has left the queue.
// The newest kKeptNotices are kept; the file is the user's alone. The list
// lives in memory once read: a batch of finished downloads writes the file
// at most once a second, and quitting writes what is left.
class SentNotices {
public:
    static constexpr std::size_t kKeptNotices = 200;
    static constexpr auto kWriteInterval = std::chrono::seconds(1);

    static void remember(const std::string& uuid, const UserInfo& userInfo) {
        PropertyList::Dictionary& all = notices();
        PropertyList::Dictionary notice;
        for (const auto& [key, value] : userInfo) {
            notice.set(key, value);
        }
        notice.set(kPostedKey, PropertyList(std::chrono::system_clock::now()));
        // Removed first, so that a repeated notice moves to the end of the list instead of keeping
        // its old place, where it would soon be dropped as the oldest.
        all.remove(uuid);
        all.set(uuid, std::move(notice));
        // Oldest first, as they were added.
        while (all.size() > kKeptNotices) {
            // A copy of the key, since the entry that holds it is about to go. As a loop, this
            // also trims a list that was read from the file with more than kKeptNotices entries.
            const std::string oldest = all.begin()->first;
            all.remove(oldest);
        }
        scheduleWrite();
    }

    static std::optional<UserInfo> find(const std::string& uuid) {
        const PropertyList* notice = notices().find(uuid);
        if (!notice || !notice->isDictionary()) {
            return std::nullopt;
        }
        UserInfo userInfo;
        for (const auto& [key, value] : notice->asDictionary()) {
            // Only the keys the actions use are handed out; the posting time stays in the file, as
            // does anything else found there.
            if (key == kPathKey || key == kURLKey || key == kUUIDKey || key == kFailedKey) {
                userInfo[key] = value;
            }
        }
        return userInfo;
    }

    static void flush() {
        State& current = state();
        // Whoever calls, a waiting timer is now pointless: this write covers its changes.
        current.timer.disconnect();
        if (!current.dirty) {
            return;
        }
        // Cleared and timed before the attempt, so a failed write is logged and not repeated by
        // itself. The next notice marks the list again, and failures too are held to the write
        // interval.
        current.dirty = false;
        current.lastWrite = std::chrono::steady_clock::now();
        try {
            ZRFileUtilities::createDirectories(current.loadedFrom.parent_path());
            // Written to the path the list was read from, not to file(), so the entries of one
            // profile cannot land in the folder of another.
            PropertyList(current.all).writeFile(current.loadedFrom, PropertyList::Format::binary, 0600);
        } catch (const std::exception& error) {
            ZRLog(std::string("Could not keep the notification for later: ") + error.what());
        }
    }

private:
    static constexpr const char* kPostedKey = "com.quenbright.Lumora.posted";

    struct State {
        // Empty until the first use, which differs from the real path and so makes notices() read
        // the file.
        std::filesystem::path loadedFrom;
        PropertyList::Dictionary all;
        // True while the list in memory holds changes that no write has yet been tried for.
        bool dirty = false;
        std::chrono::steady_clock::time_point lastWrite{};
        sigc::connection timer;
    };

    static State& state() {
        static State current;
        return current;
    }

    static std::filesystem::path file() {
        return ZRFileUtilities::dataDirectory() / "lumora" / "Notifications.plist";
    }

    // The list of the profile in use; read again only when the data folder
    // moved (a new profile), whose file then holds the truth.
    static PropertyList::Dictionary& notices() {
        State& current = state();
        const std::filesystem::path path = file();
        if (path != current.loadedFrom) {
            // The timer and the mark belong to the old list. Left as they were, they would write
            // out the list that is about to be read.
            current.timer.disconnect();
            current.dirty = false;
            current.lastWrite = {};
            current.all = read(path);
            current.loadedFrom = path;
        }
        return current.all;
    }

    // Writes at once when the last write is at least a second old, otherwise through one timer.
    // Say a write happens at 0 ms: a notice at 300 ms sets a timer of 701 ms, a notice at 600 ms
    // finds it running and only marks the list, and both are written together at about 1001 ms.
    static void scheduleWrite() {
        State& current = state();
        current.dirty = true;
        if (current.timer.connected()) {
            return;
        }
        const auto since = std::chrono::steady_clock::now() - current.lastWrite;
        if (since >= kWriteInterval) {
            flush();
            return;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kWriteInterval - since);
        current.timer = Glib::signal_timeout().connect(
            [] {
                flush();
                // False ends the timeout after this one call.
                return false;
            },
            static_cast<unsigned>(wait.count()) + 1);
    }

    // A missing file, an unreadable one and one that holds no dictionary all give an empty list,
    // so notifications go on working without the old entries.
    static PropertyList::Dictionary read(const std::filesystem::path& path) {
        std::error_code missing;
        if (!std::filesystem::exists(path, missing)) {
            return {};
        }
        try {
            PropertyList list = PropertyList::readFile(path);
            if (list.isDictionary()) {
                return list.asDictionary();
            }
        } catch (const PropertyList::Error& error) {
            ZRLog(std::string("The kept notifications cannot be read: ") + error.what());
        }
        return {};
    }
};

}  // namespace

// Ends a waiting timer as well, and writes nothing when there are no changes.
void ZRUserNotifications::flushSentNotices() {
    SentNotices::flush();
}

namespace {

// The user information of a notice, from what Lumora itself recorded: the
// notice as it was sent, and the download in the queue as it is now (its
// file may have moved since). Nothing for a uuid Lumora does not know.
std::optional<UserInfo> recordedUserInfo(const std::string& uuid) {
    std::optional<UserInfo> userInfo = SentNotices::find(uuid);
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        if (downloader->uuid() != uuid) {
            continue;
        }
        // A kept notice keeps its failed mark as it was sent. Only when there is none does the
        // mark come from the download's present error.
        if (!userInfo) {
            userInfo.emplace();
            if (downloader->error()) {
                (*userInfo)[kFailedKey] = true;
            }
        }
        // Without a file the path becomes an empty string and is not left out: _performAction
        // gives up when the key is missing, and a failed download could then not be retried.
        const auto file = downloader->fileURL();
        (*userInfo)[kPathKey] = file ? file->fileSystemPath().string() : std::string();
        (*userInfo)[kURLKey] = downloader->url().absoluteString();
        (*userInfo)[kUUIDKey] = uuid;
        return userInfo;
    }
    // Either the uuid is unknown, or the notice is of a failure, which is retried by uuid or
    // address and needs no search for a file.
    if (!userInfo || boolean(*userInfo, kFailedKey)) {
        return userInfo;
    }
    // Gone from the queue: the file is where the history saw it last (the
    // media library may have taken it after the notice was sent).
    auto address = userInfo->find(kURLKey);
    auto path = userInfo->find(kPathKey);
    std::error_code missing;
    // The error_code overload does not throw; a path that cannot be checked counts as gone, and
    // the history is asked.
    const bool stillThere = path != userInfo->end() && path->second.isString() &&
                            !path->second.asString().empty() &&
                            std::filesystem::exists(path->second.asString(), missing);
    if (!stillThere && address != userInfo->end() && address->second.isString()) {
        if (auto url = URL::fromString(address->second.asString())) {
            using Level = ZRCompletedDownloadsController::DuplicityLevel;
            // Without a match in the history the recorded path stays as it is.
            if (auto entry = ZRCompletedDownloadsController::shared().findDuplicity(
                    *url, Level::urlWithExistingFile)) {
                if (auto file = entry->firstFileURL()) {
                    (*userInfo)[kPathKey] = file->fileSystemPath().string();
                }
            }
        }
    }
    return userInfo;
}

// When set, it replaces the look at the windows in isApplicationActive.
std::function<bool()> g_activeSource;

bool isApplicationActive() {
    if (g_activeSource) {
        return g_activeSource();
    }
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_visible() && window->is_active()) {
            return true;
        }
    }
    return false;
}

}  // namespace

void ZRUserNotifications::setApplicationActiveSourceForTesting(std::function<bool()> source) {
    g_activeSource = std::move(source);
}

// A key that is absent or holds another type counts as false, so callers need no check of their
// own.
bool ZRUserNotifications::boolean(const UserInfo& userInfo, const std::string& key) {
    auto it = userInfo.find(key);
    return it != userInfo.end() && it->second.isBoolean() && it->second.asBoolean();
}

// The titles are translated on the first call and then kept. The success and failure identifiers
// have to equal the ones scheduleNotification puts together from prefix and outcome, or no
// category is found.
const std::vector<Category>& ZRUserNotifications::categories() {
    static const auto* table = new std::vector<Category>{
        {kSuccessCategoryIdentifier,
         {{kOpenActionIdentifier, Localized("Open")},
          {kRevealInFinderActionIdentifier, Localized("Reveal in Finder")}}},
        {kFailureCategoryIdentifier, {{kRetryActionIdentifier, Localized("Retry")}}},
        {PLUpdateProvider::notificationsCategory,
         {{PLUpdateProvider::updateNotificationInstallActionIdentifier, Localized("Install Update")}}},
    };
    return *table;
}

void ZRAppDelegate::installNotificationActions() {
    // Outside a running application this map exists only after installActions has run.
    auto& actions = actionMap();
    for (const char* identifier : kActivationIdentifiers) {
        // An action already in the map stays, so calling this again does not replace it.
        if (actions.lookup_action(identifier)) {
            continue;
        }
        auto action = Gio::SimpleAction::create(identifier, Glib::VariantType("a{sv}"));
        action->signal_activate().connect(
            [this, name = std::string(identifier)](const Glib::VariantBase& target) {
                // Only the uuid comes from outside; what it stands for is looked up in Lumora's records.
                UserInfo userInfo;
                // Without a usable target userInfo stays empty. _performAction then ignores the
                // activation, except for installing an update, which needs no download.
                if (target && target.is_of_type(Glib::VariantType("a{sv}"))) {
                    GVariantDict dict;
                    g_variant_dict_init(&dict, const_cast<GVariant*>(target.gobj()));
                    const gchar* uuid = nullptr;
                    // "&s" lends the string from the dictionary, so the lookup in the records has
                    // to come before g_variant_dict_clear.
                    if (g_variant_dict_lookup(&dict, kUUIDKey, "&s", &uuid)) {
                        userInfo = recordedUserInfo(uuid).value_or(UserInfo{});
                    }
                    g_variant_dict_clear(&dict);
                }
                // Started by the desktop for this button alone: the launch ends first.
                auto& application = ZRApplication::shared();
                if (application.gtkApplication() && !application.isFinishedLaunching()) {
                    application.gtkApplication()->activate();
                }
                _performAction(name, userInfo);
            });
        actions.add_action(action);
    }
}

void ZRAppDelegate::setupUserNotifications() {
    installNotificationActions();
}

void ZRAppDelegate::scheduleNotification(const std::shared_ptr<ZRDownloader>& downloader) {
    if (!downloader || !ZRPreferences::shared().get(ZRCorePreferences::postsNotificationWhenDone)) {
        return;
    }
    const bool failed = downloader->error().has_value();
    const std::string title = failed ? Localized("Download failed.") : Localized("Download finished.");
    const std::optional<std::string> subtitle = downloader->metadata().title;
    UserInfo userInfo;
    const auto fileURL = downloader->fileURL();
    // An empty string stands for no file, for the same reason as in recordedUserInfo: the key has
    // to be there for a retry.
    userInfo[kPathKey] = fileURL ? fileURL->fileSystemPath().string() : std::string();
    userInfo[kUUIDKey] = downloader->uuid();
    userInfo[kURLKey] = downloader->url().absoluteString();
    if (failed) {
        userInfo[kFailedKey] = true;
    }

    // _scheduleUNNotification
    const std::string categoryIdentifier =
        std::string(kCategoryIdentifierPrefix) + (failed ? "failure" : "success");
    // Recorded before sending, so a click finds the entry however soon it comes. A notice that
    // cannot be sent for want of a session bus is recorded too.
    SentNotices::remember(downloader->uuid(), userInfo);
    const auto& application = ZRApplication::shared().gtkApplication();
    if (!application || !application->get_dbus_connection()) {
        ZRLog("Could not schedule notification: the application is not on the session bus");
        return;
    }
    auto notification = Gio::Notification::create(title);
    notification->set_body(subtitle.value_or(""));
    notification->set_icon(Gio::ThemedIcon::create(kNotificationIcon));
    const Glib::VariantBase target = actionTarget(userInfo);
    // A click on the notification itself runs this action, with the same target as the buttons.
    notification->set_default_action_variant(std::string("app.") + kDefaultActionIdentifier, target);
    if (const Category* found = category(categoryIdentifier)) {
        for (const auto& action : found->actions) {
            notification->add_button_variant(action.title, "app." + action.identifier, target);
        }
    }
    // While Lumora is in front its own queue shows the outcome: the notice
    // goes into the list without a banner.
    if (isApplicationActive()) {
        notification->set_priority(Gio::Notification::Priority::LOW);
    }
    // The uuid as identifier: a later notice of the same download replaces this one.
    application->send_notification(downloader->uuid(), notification);
}

void ZRAppDelegate::_performAction(std::string_view identifier, const UserInfo& userInfo) {
    // Comes first because an update notice has no download behind it and would fail the path check
    // below.
    if (identifier == PLUpdateProvider::updateNotificationInstallActionIdentifier) {
        PLUpdateProvider::shared().checkForUpdates(this);
        return;
    }
    auto path = userInfo.find(kPathKey);
    if (path == userInfo.end() || !path->second.isString()) {
        return;
    }
    if (!boolean(userInfo, kFailedKey)) {
        const std::filesystem::path file = path->second.asString();
        // Just the Open button opens the file. Any other identifier, a click on the notification
        // itself included, selects it instead.
        if (identifier == kOpenActionIdentifier) {
            ZRWorkspace::shared().openFile(file);
        } else {
            ZRWorkspace::shared().selectFile(file);
        }
        return;
    }
    // Every activation of a failure notice retries, whichever button it was.
    if (auto uuid = userInfo.find(kUUIDKey); uuid != userInfo.end() && uuid->second.isString()) {
        for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
            if (downloader->uuid() != uuid->second.asString()) {
                continue;
            }
            // Only a download that has ended with an error is restarted, so a second click while
            // the retry runs changes nothing. The return below applies either way and keeps a
            // queued download from being added again by its address.
            if (downloader->state() == ZRDownloader::State::finished && downloader->error()) {
                downloader->restart();
            }
            return;
        }
    }
    // Reached when the download is no longer in the queue: its address is then processed afresh,
    // if it was recorded and still parses.
    if (auto address = userInfo.find(kURLKey); address != userInfo.end() && address->second.isString()) {
        if (auto url = URL::fromString(address->second.asString())) {
            handlerShouldProcessURL(*url);
        }
    }
}
