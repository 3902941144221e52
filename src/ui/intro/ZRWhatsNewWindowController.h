#pragma once

#include "ZRCoreUI/ZRNib.h"

// What is new in this version; its pages are still to come, so the window
// only names the version.
class ZRWhatsNewWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRWhatsNewWindowController";
    ZRWhatsNewWindowController();
};
