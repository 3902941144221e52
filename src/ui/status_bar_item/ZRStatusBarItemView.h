#pragma once

// The view of the menu-bar item: its popover shows the queue. So far it keeps
// whether the popover is open; the popover comes with the queue views.
class ZRStatusBarItemView {
public:
    bool isPopoverShown() const { return popoverShown_; }
    // Opens the popover when it is closed and closes it when it is open.
    void _togglePopover();

private:
    bool popoverShown_ = false;
};
