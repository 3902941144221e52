#pragma once

#include <filesystem>

// Tells a crash from a clean quit: a marker file is written when a launch
// begins and removed when the application quits cleanly, so a marker found at
// the next launch means that run never got to quit. The outcome goes to
// VQPreferences (lastLaunchDidCrash, numberOfConsecutiveCrashes) and is stored
// at once. Main thread only.
class VQLaunchTracker {
public:
    // $XDG_STATE_HOME/lumora/running
    static std::filesystem::path defaultMarkerPath();

    // The tracker of this process, over the default marker.
    static VQLaunchTracker& shared();

    explicit VQLaunchTracker(std::filesystem::path markerPath);

    // Updates the counters from the marker and writes a new one; once per
    // tracker, later calls do nothing.
    void recordLaunch();
    // Removes the marker; nothing before recordLaunch() or after a first call.
    void recordCleanQuit();

    const std::filesystem::path& markerPath() const { return markerPath_; }
    bool hasRecordedLaunch() const { return launched_; }

private:
    std::filesystem::path markerPath_;
    bool launched_ = false;
    bool quit_ = false;
};
