#include "ui/preferences/ZRAdvancedPreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRAdvancedPreferencesViewController::paneName() const {
    return Localized("Advanced");
}

void ZRAdvancedPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
