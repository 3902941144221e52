#include "ui/preferences/ZRExperimentalFeaturesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRExperimentalFeaturesViewController::paneName() const {
    return Localized("Experimental");
}

void ZRExperimentalFeaturesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
