#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRCustomIntegrationsPreferencesViewController::paneName() const {
    return Localized("Custom Integrations");
}

void ZRCustomIntegrationsPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}

void ZRCustomIntegrationsPreferencesViewController::importIntegration(const URL& from) {
    view();
    auto integration = CustomIntegrationRegistry::shared().importIntegration(from);
    if (!integration) {
        ZRAlert alert;
        alert.setMessageText(Localized("Could not import integration."));
        alert.setInformativeText(Localized("Please verify that the file is in correct format."));
        alert.addOKButton();
        alert.runModal();
        return;
    }
    std::erase_if(integrations_, [&](const CustomIntegration& other) {
        return other.identifier == integration->identifier;
    });
    integrations_.push_back(*integration);
}
