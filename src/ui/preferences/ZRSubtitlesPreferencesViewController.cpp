#include "ui/preferences/ZRSubtitlesPreferencesViewController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

std::string ZRSubtitlesPreferencesViewController::paneName() const {
    return Localized("Subtitles & Audio");
}

void ZRSubtitlesPreferencesViewController::loadView() {
    setView(ZRMakePlaceholderPaneView(paneName()));
}
