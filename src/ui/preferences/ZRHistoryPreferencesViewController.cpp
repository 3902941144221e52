#include "ui/preferences/ZRHistoryPreferencesViewController.h"

#include "ui/preferences/ZRPreferencePanePlaceholder.h"

void ZRHistoryPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
