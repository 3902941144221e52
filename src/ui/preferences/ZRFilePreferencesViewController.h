#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Destination pane; its controls are still to come.
class ZRFilePreferencesViewController : public ZRPreferencePaneViewController {
public:
    ZRFilePreferencesViewController() = default;

    std::string className() const override { return "ZRFilePreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "folder-download-symbolic"; }

protected:
    void loadView() override;
};
