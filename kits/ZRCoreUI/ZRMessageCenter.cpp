/*
 * Stores the need for an update as the version it applies to, not as a flag, and compares that
 * with the running version on each query.
 */
#include "ZRCoreUI/ZRMessageCenter.h"

#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"

ZRMessageCenter& ZRMessageCenter::shared() {
    static auto* center = new ZRMessageCenter();
    return *center;
}

bool ZRMessageCenter::requiresUpdate() const {
    const std::string version = ZRPreferences::shared().get(kRequiresUpdateOfVersionKey);
    // If 2.0 was stored, 2.0 gets true and 2.1 gets false without anything being cleared.
    return !version.empty() && version == ZRApplicationSetup::shared().version();
}

void ZRMessageCenter::setRequiresUpdate(bool requiresUpdate) {
    if (requiresUpdate == this->requiresUpdate()) {
        return;
    }
    const std::string version = requiresUpdate ? ZRApplicationSetup::shared().version() : std::string();
    ZRPreferences::shared().perform(
        [&version](ZRPreferences& preferences) { preferences.set(kRequiresUpdateOfVersionKey, version); });
}
