/*
 * Keeps one status notifier item in step with a preference and with the view that supplies its
 * icon, text and popover. updateVisibility() builds or drops the item; the answer about the status
 * area arrives in statusAreaAnswered(), which releases the handlers held by
 * whenStatusAreaIsKnown(). Changes in the view come in by onChange and go out through refresh(),
 * while clicks and menu choices return through the handlers given to the item.
 */
#include "ui/status_bar_item/ZRStatusBarItem.h"

#include <giomm/application.h>

#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRPreferences+UI.h"
#include "ui/status_bar_item/ZRStatusBarItemPopoverContentViewController.h"

// Allocated on first use and never deleted, so callbacks that capture this stay valid until the
// process ends.
ZRStatusBarItem& ZRStatusBarItem::shared() {
    static auto* item = new ZRStatusBarItem();
    return *item;
}

ZRStatusBarItem::ZRStatusBarItem() : view_(std::make_unique<ZRStatusBarItemView>()) {
    view_->onChange = [this] { refresh(); };
    followActiveWindow();
}

// Called by the constructor and whenever the item is switched on, so an application made later is
// still picked up. The early return keeps the handler from being connected twice to the same one.
void ZRStatusBarItem::followActiveWindow() {
    const auto& application = ZRApplication::shared().gtkApplication();
    if (!application || G_OBJECT(application->gobj()) == followedApplication_) {
        return;
    }
    // Cleared when that application goes.
    followedApplication_ = G_OBJECT(application->gobj());
    g_object_add_weak_pointer(followedApplication_, reinterpret_cast<gpointer*>(&followedApplication_));
    // The popover closes when Lumora stops being the active application. The
    // handler lives on the application and holds it weakly: a strong hold
    // would keep it, and its bus, past its run.
    auto* raw = application.get();
    application->property_active_window().signal_changed().connect([this, raw] {
        if (!raw->get_active_window()) {
            _hide();
        }
    });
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
        // visible_ is already false, so the waiting handlers receive false.
        knowsStatusArea_ = hasStatusArea_ = false;
        runStatusAreaHandlers();
        return;
    }
    followActiveWindow();
    StatusNotifierItem::Handlers handlers;
    handlers.activate = [this](int x, int y) { view_->togglePopoverAt(x, y); };
    // The menu alone, without the popover.
    handlers.secondaryActivate = [this](int, int) { view_->showGearMenu(); };
    handlers.menuAboutToShow = [this] { refreshMenu(); };
    handlers.menuItemActivated = [this](const StatusNotifierMenuItem& item) { runMenuItem(item); };
    // A new item replaces the one held before.
    statusBarItem_.reset();
    statusBarItem_ = std::make_unique<StatusNotifierItem>(ZRApplication::kApplicationID, "Lumora", handlers);
    // Set before show(), so that an answer given during that call is not missed.
    statusBarItem_->watcherChanged = [this](bool present) { statusAreaAnswered(present); };
    iconThemePath_ = ZRStatusBarItemView::iconThemePath();
    // The new item's answer is awaited afresh.
    knowsStatusArea_ = hasStatusArea_ = false;
    GDBusConnection* connection = nullptr;
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        if (auto bus = application->get_dbus_connection()) {
            connection = bus->gobj();
        }
    }
    const bool offered = statusBarItem_->show(connection);
    refreshMenu();
    view_->viewDidMoveToWindow(true);
    refresh();
    // An item that could not be offered counts as a status area that is absent, which releases the
    // waiting handlers.
    if (!offered) {
        statusAreaAnswered(false);
    }
}

// Logs the first answer and each change after it. A first answer of false equals the initial
// hasStatusArea_, so only knowsStatusArea_ being false gets it logged.
void ZRStatusBarItem::statusAreaAnswered(bool present) {
    if (present != hasStatusArea_ || !knowsStatusArea_) {
        ZRLog(present ? "The desktop's status area shows the status item."
                      : "The desktop shows no status items; Lumora stays reachable through its window.");
    }
    hasStatusArea_ = present;
    knowsStatusArea_ = true;
    runStatusAreaHandlers();
}

// The handlers are moved out first, so one added during the loop lands in the member and not in
// the vector being walked.
void ZRStatusBarItem::runStatusAreaHandlers() {
    // Handlers may ask again.
    auto handlers = std::move(statusAreaHandlers_);
    statusAreaHandlers_.clear();
    for (auto& handler : handlers) {
        handler(isShown());
    }
}

void ZRStatusBarItem::whenStatusAreaIsKnown(std::function<void(bool shown)> handler) {
    if (knowsStatusArea_ || !statusBarItem_) {
        handler(isShown());
        return;
    }
    statusAreaHandlers_.push_back(std::move(handler));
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
    statusBarItem_->setIconName(view_->iconName(), iconThemePath_);
    statusBarItem_->setIcon(view_->iconPixmap());
    statusBarItem_->setLabel(view_->percentageText());
    statusBarItem_->setToolTip(view_->percentageText());
}

// Converts the popover's current menu model; menuAboutToShow calls this again so that the menu is
// up to date when it opens.
void ZRStatusBarItem::refreshMenu() {
    if (statusBarItem_) {
        statusBarItem_->setMenu(StatusNotifierMenuItem::fromMenuModel(view_->popoverContent()._menu()));
    }
}

// The prefix picks the action group and is cut off before activation: "app.preferences" reaches
// the application as "preferences". Any other prefix is ignored.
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
