#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Custom Integrations pane; its controls are still to come.
class ZRCustomIntegrationsPreferencesViewController : public ZRPreferencePaneViewController {
public:
    static constexpr const char* kPaneIdentifier = "com.quenbright.preferences.custom.integration";

    ZRCustomIntegrationsPreferencesViewController() = default;

    std::string className() const override { return "ZRCustomIntegrationsPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "applications-engineering-symbolic"; }
    bool supportsDynamicSize() const override { return true; }

protected:
    void loadView() override;
};
