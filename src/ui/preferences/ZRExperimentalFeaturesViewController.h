#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Experimental pane; its controls are still to come.
class ZRExperimentalFeaturesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRExperimentalFeaturesViewController";

    ZRExperimentalFeaturesViewController() = default;

    std::string className() const override { return "ZRExperimentalFeaturesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "applications-science-symbolic"; }

protected:
    void loadView() override;
};
