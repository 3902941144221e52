#include "ui/preferences/ZRAppearancePreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRAppearancePreferencesViewController::paneName() const {
    return Localized("Appearance");
}

void ZRAppearancePreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
