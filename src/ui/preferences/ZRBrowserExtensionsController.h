#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Browser Extensions pane; its controls are still to come.
class ZRBrowserExtensionsController : public ZRPreferencePaneViewController {
public:
    ZRBrowserExtensionsController() = default;

    std::string className() const override { return "ZRBrowserExtensionsController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "web-browser-symbolic"; }

protected:
    void loadView() override;
};
