#pragma once

#include <string>
#include <string_view>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Destination pane; its controls are still to come.
class ZRFilePreferencesViewController : public ZRPreferencePaneViewController {
public:
    // Posted on the default centre, without user info, after a valid file-name template was saved.
    static constexpr std::string_view fileNameFormatDidChangeNotification =
        "ZRFilePreferencesViewController.fileNameFormatDidChangeNotification";

    ZRFilePreferencesViewController() = default;

    std::string className() const override { return "ZRFilePreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "folder-download-symbolic"; }

protected:
    void loadView() override;
};
