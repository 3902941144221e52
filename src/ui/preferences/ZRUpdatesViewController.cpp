#include "ui/preferences/ZRUpdatesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRUpdatesViewController::paneName() const {
    return Localized("Updates");
}

void ZRUpdatesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
