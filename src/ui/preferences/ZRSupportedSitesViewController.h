#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Supported Sites pane; its controls are still to come.
class ZRSupportedSitesViewController : public ZRPreferencePaneViewController {
public:
    ZRSupportedSitesViewController() = default;

    std::string className() const override { return "ZRSupportedSitesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "view-list-symbolic"; }
    bool supportsDynamicSize() const override { return true; }

protected:
    void loadView() override;
};
