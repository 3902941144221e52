#include "ui/preferences/ZRPostprocessingPreferencesViewController.h"

#include <gtkmm/stringlist.h>

#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRPostprocessingPreferencesViewController::paneName() const {
    return Localized("Postprocessing");
}

void ZRPostprocessingPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}

std::vector<std::optional<ZRMorvanePreset>>
ZRPostprocessingPreferencesViewController::populatePopUpButtonWithMorvanePresets(
    Gtk::DropDown& popUpButton, const std::optional<ZRMorvanePreset>& selectedPreset) {
    std::vector<Glib::ustring> titles;
    std::vector<std::optional<ZRMorvanePreset>> items;
    const auto presets = ZRMorvaneIntegration::shared().availablePresets();
    // A drop-down has no separators or disabled items: the headers carry no preset.
    for (const auto& [header, kind] : {std::pair{Localized("Video"), 2}, std::pair{Localized("Audio"), 1}}) {
        titles.push_back(header);
        items.emplace_back(std::nullopt);
        for (const auto& preset : presets) {
            if (preset.kind == kind) {
                titles.push_back(preset.name);
                items.emplace_back(preset);
            }
        }
    }
    popUpButton.set_model(Gtk::StringList::create(titles));
    guint selected = GTK_INVALID_LIST_POSITION;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] && selectedPreset && items[i]->name == selectedPreset->name) {
            selected = static_cast<guint>(i);
            break;
        }
    }
    popUpButton.set_selected(selected);
    return items;
}
