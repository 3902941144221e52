// The notifications of finished and failed downloads, and what their buttons do.
#include "ZRAppDelegate+Notifications.h"

#include <giomm/notification.h>
#include <giomm/themedicon.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "Updating/PLUpdateProvider.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRWorkspace.h"

using namespace ZRUserNotifications;

namespace {

constexpr const char* kNotificationIcon = "com.quenbright.Lumora";

const char* const kActivationIdentifiers[] = {
    kOpenActionIdentifier,
    kRevealInFinderActionIdentifier,
    kRetryActionIdentifier,
    kDefaultActionIdentifier,
    PLUpdateProvider::updateNotificationInstallActionIdentifier,
};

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
    std::map<Glib::ustring, Glib::VariantBase> target;
    if (auto it = userInfo.find(kUUIDKey); it != userInfo.end() && it->second.isString()) {
        target[kUUIDKey] = Glib::Variant<Glib::ustring>::create(it->second.asString());
    }
    if (boolean(userInfo, kFailedKey)) {
        target[kFailedKey] = Glib::Variant<bool>::create(true);
    }
    return Glib::Variant<std::map<Glib::ustring, Glib::VariantBase>>::create(target);
}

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

bool ZRUserNotifications::boolean(const UserInfo& userInfo, const std::string& key) {
    auto it = userInfo.find(key);
    return it != userInfo.end() && it->second.isBoolean() && it->second.asBoolean();
}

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

void ZRAppDelegate::setupUserNotifications() {
    auto& actions = actionMap();
    for (const char* identifier : kActivationIdentifiers) {
        if (actions.lookup_action(identifier)) {
            continue;
        }
        auto action = Gio::SimpleAction::create(identifier, Glib::VariantType("a{sv}"));
        action->signal_activate().connect([this,
                                           name = std::string(identifier)](const Glib::VariantBase& target) {
            // Only the uuid and the outcome come from outside; the rest is ours.
            UserInfo userInfo;
            if (target && target.is_of_type(Glib::VariantType("a{sv}"))) {
                GVariantDict dict;
                g_variant_dict_init(&dict, const_cast<GVariant*>(target.gobj()));
                const gchar* uuid = nullptr;
                gboolean failed = FALSE;
                if (g_variant_dict_lookup(&dict, kUUIDKey, "&s", &uuid)) {
                    if (auto posted = postedNotifications_.find(uuid); posted != postedNotifications_.end()) {
                        for (const char* key : {kPathKey, kURLKey}) {
                            if (auto entry = posted->second.find(key); entry != posted->second.end()) {
                                userInfo[key] = entry->second;
                            }
                        }
                    }
                    userInfo[kUUIDKey] = std::string(uuid);
                }
                if (g_variant_dict_lookup(&dict, kFailedKey, "b", &failed) && failed) {
                    userInfo[kFailedKey] = true;
                }
                g_variant_dict_clear(&dict);
            }
            _performAction(name, userInfo);
        });
        actions.add_action(action);
    }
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
    userInfo[kPathKey] = fileURL ? fileURL->fileSystemPath().string() : std::string();
    userInfo[kUUIDKey] = downloader->uuid();
    userInfo[kURLKey] = downloader->url().absoluteString();
    if (failed) {
        userInfo[kFailedKey] = true;
    }

    // _scheduleUNNotification
    const std::string categoryIdentifier =
        std::string(kCategoryIdentifierPrefix) + (failed ? "failure" : "success");
    postedNotifications_[downloader->uuid()] = userInfo;
    // While Lumora is in front its own queue shows the outcome.
    if (isApplicationActive()) {
        ZRLog("Not showing the notification of a download while Lumora is active");
        return;
    }
    const auto& application = ZRApplication::shared().gtkApplication();
    if (!application || !application->get_dbus_connection()) {
        ZRLog("Could not schedule notification: the application is not on the session bus");
        return;
    }
    auto notification = Gio::Notification::create(title);
    notification->set_body(subtitle.value_or(""));
    notification->set_icon(Gio::ThemedIcon::create(kNotificationIcon));
    const Glib::VariantBase target = actionTarget(userInfo);
    notification->set_default_action_variant(std::string("app.") + kDefaultActionIdentifier, target);
    if (const Category* found = category(categoryIdentifier)) {
        for (const auto& action : found->actions) {
            notification->add_button_variant(action.title, "app." + action.identifier, target);
        }
    }
    // The uuid as identifier: a later notice of the same download replaces this one.
    application->send_notification(downloader->uuid(), notification);
}

void ZRAppDelegate::_performAction(std::string_view identifier, const UserInfo& userInfo) {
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
            if (downloader->state() == ZRDownloader::State::finished && downloader->error()) {
                downloader->restart();
            }
            return;
        }
    }
    if (auto address = userInfo.find(kURLKey); address != userInfo.end() && address->second.isString()) {
        if (auto url = URL::fromString(address->second.asString())) {
            handlerShouldProcessURL(*url);
        }
    }
}
