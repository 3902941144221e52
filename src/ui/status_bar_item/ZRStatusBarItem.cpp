#include "ui/status_bar_item/ZRStatusBarItem.h"

#include <giomm/application.h>

#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRPreferences+UI.h"
#include "ui/status_bar_item/ZRStatusBarItemPopoverContentViewController.h"

ZRStatusBarItem& ZRStatusBarItem::shared() {
    static auto* item = new ZRStatusBarItem();
    return *item;
}

ZRStatusBarItem::ZRStatusBarItem() : view_(std::make_unique<ZRStatusBarItemView>()) {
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
    view_->onChange = [this] { refresh(); };
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        // The popover closes when Lumora stops being the active application.
        application->property_active_window().signal_changed().connect([this, application] {
            if (!application->get_active_window()) {
                _hide();
            }
        });
    }
}

void ZRStatusBarItem::updateVisibility() {
    const bool wanted = ZRPreferences::shared().get(ZRPreferencesUI::showLumoraInMenuBarKey);
    if (wanted != visible_) {
        ZRLog(wanted ? "The status item is on" : "The status item is off");
    }
    visible_ = wanted;
    if (!wanted) {
        if (statusBarItem_) {
            statusBarItem_.reset();
            view_->viewDidMoveToWindow(false);
        }
        return;
    }
    StatusNotifierItem::Handlers handlers;
    handlers.activate = [this](int x, int y) { view_->togglePopoverAt(x, y); };
    handlers.secondaryActivate = [this](int, int) { view_->showGearMenu(); };
    handlers.menuAboutToShow = [this] { refreshMenu(); };
    handlers.menuItemActivated = [this](const StatusNotifierMenuItem& item) { runMenuItem(item); };
    // A new item replaces the one held before.
    statusBarItem_.reset();
    statusBarItem_ = std::make_unique<StatusNotifierItem>(ZRApplication::kApplicationID, "Lumora", handlers);
    statusBarItem_->watcherChanged = [this](bool present) { hasStatusArea_ = present; };
    GDBusConnection* connection = nullptr;
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        if (auto bus = application->get_dbus_connection()) {
            connection = bus->gobj();
        }
    }
    statusBarItem_->show(connection);
    refreshMenu();
    view_->viewDidMoveToWindow(true);
    refresh();
    if (!hasStatusArea_) {
        ZRLog("The desktop shows no status items; Lumora stays reachable through its window.");
    }
}

void ZRStatusBarItem::_hide() {
    if (view_->isPopoverShown()) {
        view_->popoverWindow().set_visible(false);
    }
}

void ZRStatusBarItem::refresh() {
    if (!statusBarItem_) {
        return;
    }
    statusBarItem_->setIcon(view_->iconPixmap());
    statusBarItem_->setLabel(view_->percentageText());
    statusBarItem_->setToolTip(view_->percentageText());
}

void ZRStatusBarItem::refreshMenu() {
    if (statusBarItem_) {
        statusBarItem_->setMenu(StatusNotifierMenuItem::fromMenuModel(view_->popoverContent()._menu()));
    }
}

void ZRStatusBarItem::runMenuItem(const StatusNotifierMenuItem& item) {
    const std::string popoverPrefix =
        std::string(ZRStatusBarItemPopoverContentViewController::kActionGroupName) + ".";
    if (item.action.starts_with(popoverPrefix)) {
        view_->popoverContent().actions()->activate_action(item.action.substr(popoverPrefix.size()));
    } else if (item.action.starts_with("app.")) {
        if (const auto& application = ZRApplication::shared().gtkApplication()) {
            if (item.target) {
                application->activate_action(item.action.substr(4), *item.target);
            } else {
                application->activate_action(item.action.substr(4));
            }
        }
    }
}
