#include "ui/preferences/ZRGeneralPreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRGeneralPreferencesViewController::paneName() const {
    return Localized("General");
}

void ZRGeneralPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
