#include "ui/preferences/ZRSearchEnginesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRSearchEnginesViewController::paneName() const {
    return Localized("Search Engines");
}

void ZRSearchEnginesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
