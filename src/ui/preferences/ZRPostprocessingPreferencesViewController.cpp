#include "ui/preferences/ZRPostprocessingPreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRPostprocessingPreferencesViewController::paneName() const {
    return Localized("Postprocessing");
}

void ZRPostprocessingPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
