#include "ui/preferences/ZRFilePreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRFilePreferencesViewController::paneName() const {
    return Localized("Destination");
}

void ZRFilePreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
