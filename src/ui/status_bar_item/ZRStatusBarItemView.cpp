#include "ui/status_bar_item/ZRStatusBarItemView.h"

#include "ZRCore/ZRLog.h"

void ZRStatusBarItemView::_togglePopover() {
    popoverShown_ = !popoverShown_;
    ZRDebugLog(popoverShown_ ? "Status item popover opened" : "Status item popover closed");
}
