#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZRCore/ZRPreferenceKey.h"

// The settings VarquineUI adds to the store.
struct VQPreferences {
    // Whether the launch before this one ended without a clean quit, and how
    // many launches in a row did; kept by VQLaunchTracker.
    static constexpr ZRPreferenceKey<bool> lastLaunchDidCrashKey{"VQLastLaunchDidCrash", false};
    static constexpr ZRPreferenceKey<std::int64_t> numberOfConsecutiveCrashesKey{
        "VQNumberOfConsecutiveCrashes", 0};
    // The address the user last gave in a report form; absent until then.
    static inline const ZRPreferenceKey<std::optional<std::string>> lastEmailAddressUsedKey{
        "VQLastEmailAddressUsed", std::nullopt};

    static bool lastLaunchDidCrash() { return ZRPreferences::shared().get(lastLaunchDidCrashKey); }
    static std::int64_t numberOfConsecutiveCrashes() {
        return ZRPreferences::shared().get(numberOfConsecutiveCrashesKey);
    }
};
