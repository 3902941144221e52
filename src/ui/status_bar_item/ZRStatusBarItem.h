#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Whether the desktop has a status area that shows items, as the bus
    // answered for the item held; false until it answered.
    bool hasStatusArea() const { return hasStatusArea_; }
    bool knowsStatusArea() const { return knowsStatusArea_; }
    // Runs the handler with the answer whether the item can be seen: at once
    // when it is known, else once the bus answered for the item (false when
    // the item is withdrawn first or could not be offered at all).
    void whenStatusAreaIsKnown(std::function<void(bool shown)> handler);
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
    void statusAreaAnswered(bool present);
    void runStatusAreaHandlers();
    void followActiveWindow();

    bool visible_ = false;
    bool hasStatusArea_ = false;
    bool knowsStatusArea_ = false;
    std::vector<std::function<void(bool)>> statusAreaHandlers_;
    std::string iconThemePath_;
    // The application whose active window is followed, held weakly.
    GObject* followedApplication_ = nullptr;
    std::unique_ptr<ZRStatusBarItemView> view_;
    std::unique_ptr<StatusNotifierItem> statusBarItem_;
};
