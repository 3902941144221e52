#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The base of an application's History pane: its name and icon. The
// application adds its own controls (in its nib or in code).
class VQHistoryPreferencesViewController : public ZRPreferencePaneViewController {
public:
    VQHistoryPreferencesViewController() = default;
    explicit VQHistoryPreferencesViewController(std::string nibName)
        : ZRPreferencePaneViewController(std::move(nibName)) {}

    std::string paneName() const override;
    std::string paneIcon() const override { return "document-open-recent-symbolic"; }
};
