#include "LumoraCore/ZRCoreWarnings.h"

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/ZRPreferences.h"

namespace ZRCorePreferences {

void resetWarnings() {
    ZRPreferences::shared().perform(
        [](ZRPreferences& preferences) { preferences.set(informedAboutLittleSnitchAndHandsOff, false); });
}

}  // namespace ZRCorePreferences
