// The support dialog's set-up and the settings that may explain failures.
#include "ZRAppDelegate.h"

void ZRAppDelegate::setupSupport() {}

std::vector<VQSettingsWarning> ZRAppDelegate::potentiallyMisconfiguredSettings() const {
    return {};
}
