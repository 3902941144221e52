#include "ui/status_bar_item/ZRStatusBarItem.h"

#include <gio/gio.h>

#include "ZRCore/ZRLog.h"
#include "ZRPreferences+UI.h"

ZRStatusBarItem& ZRStatusBarItem::shared() {
    static auto* item = new ZRStatusBarItem();
    return *item;
}

ZRStatusBarItem::ZRStatusBarItem() {
    // The instance lives for the run, so the callbacks may keep it.
    watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            static_cast<ZRStatusBarItem*>(data)->hasStatusArea_ = true;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<ZRStatusBarItem*>(data)->hasStatusArea_ = false;
        },
        this, nullptr);
}

void ZRStatusBarItem::updateVisibility() {
    const bool wanted = ZRPreferences::shared().get(ZRPreferencesUI::showLumoraInMenuBarKey);
    if (wanted != visible_) {
        ZRLog(wanted ? "The status item is on" : "The status item is off");
    }
    visible_ = wanted;
}
