#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Subtitles & Audio pane; its controls are still to come.
class ZRSubtitlesPreferencesViewController : public ZRPreferencePaneViewController {
public:
    ZRSubtitlesPreferencesViewController() = default;

    std::string className() const override { return "ZRSubtitlesPreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "media-view-subtitles-symbolic"; }

protected:
    void loadView() override;
};
