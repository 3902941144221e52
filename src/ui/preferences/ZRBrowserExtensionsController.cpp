#include "ui/preferences/ZRBrowserExtensionsController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRBrowserExtensionsController::paneName() const {
    return Localized("Browser Extensions");
}

void ZRBrowserExtensionsController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
