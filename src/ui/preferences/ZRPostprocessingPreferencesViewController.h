#pragma once

#include <gtkmm/dropdown.h>

#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Postprocessing pane; its controls are still to come.
class ZRPostprocessingPreferencesViewController : public ZRPreferencePaneViewController {
public:
    ZRPostprocessingPreferencesViewController() = default;

    std::string className() const override { return "ZRPostprocessingPreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "applications-multimedia-symbolic"; }

    // Fills the pop-up with the converter's presets under the headers "Video"
    // and "Audio", selecting the one titled as the given preset. Returns the
    // preset of each item (none for the headers). Without presets the pop-up
    // holds fewer than six items.
    static std::vector<std::optional<ZRMorvanePreset>> populatePopUpButtonWithMorvanePresets(
        Gtk::DropDown& popUpButton, const std::optional<ZRMorvanePreset>& selectedPreset);

protected:
    void loadView() override;
};
