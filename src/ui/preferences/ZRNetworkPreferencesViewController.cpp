#include "ui/preferences/ZRNetworkPreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRNetworkPreferencesViewController::paneName() const {
    return Localized("Proxy Server");
}

void ZRNetworkPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
