#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRCustomIntegrationsPreferencesViewController::paneName() const {
    return Localized("Custom Integrations");
}

void ZRCustomIntegrationsPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
