/*
 * Keeps a list of the banners asked for and hands each to the desktop through the application, or
 * writes it to the log when the application cannot send yet.
 */
#include "ZRCoreUI/ZRSystemNotification.h"

#include <giomm/notification.h>
#include <giomm/themedicon.h>

#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

ZRSystemNotificationCenter& ZRSystemNotificationCenter::shared() {
    static auto* center = new ZRSystemNotificationCenter();
    return *center;
}

void ZRSystemNotificationCenter::showNotification(const ZRSystemNotification& notification) {
    // Recorded before the application is looked at, so the list also holds banners that only
    // reached the log.
    shown_.push_back(notification);
    const auto& application = ZRApplication::shared().gtkApplication();
    // GApplication can send notifications only once it is registered.
    if (!application || !application->is_registered()) {
        ZRLog("Banner: " + notification.message + " - " + notification.subtitle);
        return;
    }
    auto banner = Gio::Notification::create(notification.message);
    banner->set_body(notification.subtitle);
    if (!notification.icon.empty()) {
        banner->set_icon(Gio::ThemedIcon::create(notification.icon));
    }
    application->send_notification(notification.identifier, banner);
}
