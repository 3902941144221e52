#pragma once

#include <cstdint>

#include "ZRCore/ZRPreferenceKey.h"

// The settings VarquineUI adds to the store.
struct VQPreferences {
    // Whether the launch before this one ended without a clean quit, and how
    // many launches in a row did; kept by VQLaunchTracker.
    static constexpr ZRPreferenceKey<bool> lastLaunchDidCrashKey{"VQLastLaunchDidCrash", false};
    static constexpr ZRPreferenceKey<std::int64_t> numberOfConsecutiveCrashesKey{
        "VQNumberOfConsecutiveCrashes", 0};

    static bool lastLaunchDidCrash() { return ZRPreferences::shared().get(lastLaunchDidCrashKey); }
    static std::int64_t numberOfConsecutiveCrashes() {
        return ZRPreferences::shared().get(numberOfConsecutiveCrashesKey);
    }
};
