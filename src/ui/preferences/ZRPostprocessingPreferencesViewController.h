#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Postprocessing pane; its controls are still to come.
class ZRPostprocessingPreferencesViewController : public ZRPreferencePaneViewController {
public:
    ZRPostprocessingPreferencesViewController() = default;

    std::string className() const override { return "ZRPostprocessingPreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "applications-multimedia-symbolic"; }

protected:
    void loadView() override;
};
