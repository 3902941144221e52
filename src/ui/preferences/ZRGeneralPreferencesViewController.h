#pragma once

#include <string>
#include <string_view>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// Posted with no object after the quality preference changed.
inline constexpr std::string_view qualitySelectionPreferenceDidChange =
    "ZRQualitySelectionPreferenceDidChange";

// The General pane; its controls are still to come.
class ZRGeneralPreferencesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRGeneralPreferencesViewController";

    ZRGeneralPreferencesViewController() = default;

    std::string className() const override { return "ZRGeneralPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "preferences-system-symbolic"; }

protected:
    void loadView() override;
};
