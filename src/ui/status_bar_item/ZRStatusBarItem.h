#pragma once

#include <gio/gio.h>

#include <memory>

#include "Platform/StatusNotifierItem.h"
#include "ui/status_bar_item/ZRStatusBarItemView.h"

// Lumora's item in the desktop's status area: a StatusNotifierItem on the
// session bus, shown while "ZRShowLumoraInMenuBar" is on. Its icon and label
// follow the item's view; activating it toggles the popover, and its menu is
// the popover's gear menu. Drops on it cannot happen: the status area takes
// none. Main thread only.
class ZRStatusBarItem {
public:
    // The desktop's status area, when there is one, owns this name.
    static constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
    // The item's length while no download is under way.
    static constexpr double kDefaultWidth = 22;

    static ZRStatusBarItem& shared();

    // Shows the item (a new one each time) or withdraws it, as
    // "ZRShowLumoraInMenuBar" says.
    void updateVisibility();
    // What the last updateVisibility() found in the setting.
    bool isVisible() const { return visible_; }
    // Whether the desktop has a status area that shows items.
    bool hasStatusArea() const { return hasStatusArea_; }
    // The item is wanted and there is somewhere to show it.
    bool isShown() const { return visible_ && hasStatusArea_; }

    double defaultWidth() const { return kDefaultWidth; }
    // Present exactly while the item is held.
    StatusNotifierItem* statusBarItem() const { return statusBarItem_.get(); }

    // Closes the popover (the application stopped being active).
    void _hide();

    ZRStatusBarItemView& itemView() { return *view_; }

    ZRStatusBarItem(const ZRStatusBarItem&) = delete;
    ZRStatusBarItem& operator=(const ZRStatusBarItem&) = delete;

private:
    ZRStatusBarItem();
    void refresh();
    void refreshMenu();
    void runMenuItem(const StatusNotifierMenuItem& item);

    bool visible_ = false;
    bool hasStatusArea_ = false;
    unsigned watch_ = 0;
    std::unique_ptr<ZRStatusBarItemView> view_;
    std::unique_ptr<StatusNotifierItem> statusBarItem_;
};
