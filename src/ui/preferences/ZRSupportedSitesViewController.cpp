#include "ui/preferences/ZRSupportedSitesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRSupportedSitesViewController::paneName() const {
    return Localized("Supported Sites");
}

void ZRSupportedSitesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
