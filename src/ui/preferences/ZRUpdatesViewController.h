#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Updates pane; its controls are still to come.
class ZRUpdatesViewController : public ZRPreferencePaneViewController {
public:
    ZRUpdatesViewController() = default;

    std::string className() const override { return "ZRUpdatesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "software-update-available-symbolic"; }

protected:
    void loadView() override;
};
