#pragma once

#include <cstdint>
#include <functional>
#include <string>

// At launch, before anything else uses the engine's queue: offers to reset
// the saved queue when the Alt (Option) key is held or the application has
// crashed at least three launches in a row, then has the engine restore the
// saved queue, or reset it. Main thread; may block in a modal alert.
struct ZRLaunchQueueResetter {
    static constexpr int kCrashesBeforeOffering = 3;
    static constexpr const char* kSupportEmailAddress = "support@quenbright.com";

    static void checkForOptionKeyHeldDownOrPreviousCrash();

    enum class Offer { none, optionKey, crashes };
    // Which question the launch asks: the Alt key wins over a crash history.
    static Offer offer(bool optionKeyDown, bool lastLaunchDidCrash, std::int64_t numberOfConsecutiveCrashes);

    // Whether the Alt key is held now, from the keyboard's modifier state.
    static bool isOptionKeyDown();
    // Replaces the keyboard for tests; empty restores it.
    static void setOptionKeyStateForTesting(std::function<bool()> state);
};
