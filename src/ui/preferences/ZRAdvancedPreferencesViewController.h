#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Advanced pane; its controls are still to come.
class ZRAdvancedPreferencesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRAdvancedPreferencesViewController";

    ZRAdvancedPreferencesViewController() = default;

    std::string className() const override { return "ZRAdvancedPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "preferences-other-symbolic"; }
    bool supportsReset() const override { return true; }

protected:
    void loadView() override;
};
