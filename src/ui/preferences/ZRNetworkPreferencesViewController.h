#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Proxy Server pane; its controls are still to come.
class ZRNetworkPreferencesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRNetworkPreferencesViewController";

    ZRNetworkPreferencesViewController() = default;

    std::string className() const override { return "ZRNetworkPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "network-server-symbolic"; }

protected:
    void loadView() override;
};
