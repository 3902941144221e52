#pragma once

#include <glibmm/ustring.h>

#include "ui/status_bar_item/ZRStatusBarItemView.h"

// Lumora's item in the desktop's status area (a StatusNotifierItem). So far
// it follows its setting and watches whether the desktop has a status area to
// show it in; the item itself comes with the queue views. Main thread only.
class ZRStatusBarItem {
public:
    // The desktop's status area, when there is one, owns this name.
    static constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";

    static ZRStatusBarItem& shared();

    // Shows or removes the item as "ZRShowLumoraInMenuBar" says.
    void updateVisibility();
    // What the last updateVisibility() found in the setting.
    bool isVisible() const { return visible_; }
    // Whether the desktop has a status area that shows items.
    bool hasStatusArea() const { return hasStatusArea_; }
    // The item is wanted and there is somewhere to show it.
    bool isShown() const { return visible_ && hasStatusArea_; }

    ZRStatusBarItemView& itemView() { return view_; }

    ZRStatusBarItem(const ZRStatusBarItem&) = delete;
    ZRStatusBarItem& operator=(const ZRStatusBarItem&) = delete;

private:
    ZRStatusBarItem();

    bool visible_ = false;
    bool hasStatusArea_ = false;
    unsigned watch_ = 0;
    ZRStatusBarItemView view_;
};
