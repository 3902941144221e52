#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Appearance pane; its controls are still to come.
class ZRAppearancePreferencesViewController : public ZRPreferencePaneViewController {
public:
    ZRAppearancePreferencesViewController() = default;

    std::string className() const override { return "ZRAppearancePreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "preferences-desktop-appearance-symbolic"; }

protected:
    void loadView() override;
};
