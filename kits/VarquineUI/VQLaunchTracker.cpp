/*
 * Keeps a marker file for as long as a run lasts and counts the runs that left theirs behind.
 * recordLaunch() looks for the old marker before it writes its own, and recordCleanQuit() takes
 * that one away.
 */
#include "VarquineUI/VQLaunchTracker.h"

#include <unistd.h>

#include <system_error>

#include "VarquineUI/VQPreferences.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"

std::filesystem::path VQLaunchTracker::defaultMarkerPath() {
    return ZRFileUtilities::stateDirectory() / "lumora" / "running";
}

VQLaunchTracker& VQLaunchTracker::shared() {
    // Never destroyed, so it stays usable while other static objects are torn down at exit.
    static auto* tracker = new VQLaunchTracker(defaultMarkerPath());
    return *tracker;
}

VQLaunchTracker::VQLaunchTracker(std::filesystem::path markerPath) : markerPath_(std::move(markerPath)) {}

void VQLaunchTracker::recordLaunch() {
    if (launched_) {
        return;
    }
    launched_ = true;
    std::error_code error;
    // Looks at the link itself, so even a dangling symbolic link counts as a marker.
    const bool crashed = std::filesystem::exists(std::filesystem::symlink_status(markerPath_, error));
    ZRPreferences::shared().perform([crashed](ZRPreferences& preferences) {
        const std::int64_t earlier = preferences.get(VQPreferences::numberOfConsecutiveCrashesKey);
        preferences.set(VQPreferences::lastLaunchDidCrashKey, crashed);
        // After two crashes in a row a third gives 3; one clean quit returns the count to 0.
        preferences.set(VQPreferences::numberOfConsecutiveCrashesKey, crashed ? earlier + 1 : 0);
    });
    if (crashed) {
        ZRLog("The previous launch did not quit cleanly (" +
              std::to_string(VQPreferences::numberOfConsecutiveCrashes()) + " in a row).");
    }
    try {
        ZRFileUtilities::createDirectories(markerPath_.parent_path());
        ZRFileUtilities::writeFileAtomically(markerPath_, std::to_string(::getpid()) + "\n", 0600);
    } catch (const ZRFileUtilities::Error& failure) {
        ZRLog(std::string("Cannot write the launch marker: ") + failure.what());
    }
}

void VQLaunchTracker::recordCleanQuit() {
    // Before recordLaunch() the marker is still the earlier run's, and removing it would hide a
    // crash.
    if (!launched_ || quit_) {
        return;
    }
    quit_ = true;
    std::error_code error;
    std::filesystem::remove(markerPath_, error);
    if (error) {
        ZRLog("Cannot remove the launch marker: " + error.message());
    }
}
