#pragma once

#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/URL.h"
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

    // Installs an exported integration file and lists it; a file that is not
    // one is told in an alert.
    void importIntegration(const URL& from);
    // The integrations the pane lists.
    const std::vector<CustomIntegration>& integrations() const { return integrations_; }

protected:
    void loadView() override;

private:
    std::vector<CustomIntegration> integrations_;
};
