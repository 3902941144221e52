/*
 * Simulates several runs of the program within one process to check how crashes are detected and
 * counted. A launch leaves a marker file and a clean quit removes it, so a marker found at the
 * next launch means that the run before it crashed. The result goes into the stored preferences,
 * and the tests drop the shared preferences object between runs so that each launch reads what was
 * really stored.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "VarquineUI/VQLaunchTracker.h"
#include "VarquineUI/VQPreferences.h"
#include "testkit/TestEnvironment.h"

namespace {

class VQLaunchTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        marker = testkit::TemporaryHome::root() / "home/.local/state/lumora/running";
    }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

    // One run of the program: a new process reads the stored settings afresh.
    std::optional<VQLaunchTracker> launch() {
        // Without this, the new run would see values still held in memory by the previous one, and
        // a counter that was never stored would go unnoticed.
        ZRPreferences::resetSharedForTesting();
        std::optional<VQLaunchTracker> tracker(std::in_place, marker);
        tracker->recordLaunch();
        return tracker;
    }

    std::filesystem::path marker;
};

TEST_F(VQLaunchTrackerTest, TheMarkerLivesInTheStateFolder) {
    EXPECT_EQ(VQLaunchTracker::defaultMarkerPath(), marker);
}

TEST_F(VQLaunchTrackerTest, CrashesAreCountedUntilALaunchEndsCleanly) {
    struct Run {
        bool quitsCleanly;
        bool lastLaunchDidCrash;  // as this launch finds it
        std::int64_t consecutiveCrashes;
    };
    // Each row's expectations follow from the quits above it. Launches 2, 3 and 4 do not quit
    // cleanly, so launches 3, 4 and 5 find 1, 2 and 3 crashes. Launch 5 quits cleanly, which
    // brings launch 6 back to 0.
    const std::vector<Run> runs = {
        {true, false, 0}, {false, false, 0}, {false, true, 1},  {false, true, 2},
        {true, true, 3},  {true, false, 0},  {false, false, 0}, {true, true, 1},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("launch " + std::to_string(i + 1));
        auto tracker = launch();
        EXPECT_EQ(VQPreferences::lastLaunchDidCrash(), runs[i].lastLaunchDidCrash);
        EXPECT_EQ(VQPreferences::numberOfConsecutiveCrashes(), runs[i].consecutiveCrashes);
        EXPECT_TRUE(std::filesystem::exists(marker));
        // A run that "crashes" simply skips the clean quit; destroying the tracker at the end of
        // the loop body must not remove the marker, or the next launch would find no crash.
        if (runs[i].quitsCleanly) {
            tracker->recordCleanQuit();
            EXPECT_FALSE(std::filesystem::exists(marker));
        }
    }
}

TEST_F(VQLaunchTrackerTest, ALaunchIsRecordedOncePerRun) {
    auto tracker = launch();
    tracker->recordLaunch();  // its own marker is no crash
    EXPECT_FALSE(VQPreferences::lastLaunchDidCrash());
    EXPECT_EQ(VQPreferences::numberOfConsecutiveCrashes(), 0);

    // A quit without a launch, or a second one, touches nothing.
    VQLaunchTracker other(marker);
    other.recordCleanQuit();
    EXPECT_TRUE(std::filesystem::exists(marker));
    tracker->recordCleanQuit();
    // The marker was removed by the first quit, so this one belongs to another run. The second
    // quit has to leave it alone, or that run's crash would be missed.
    testkit::writeFile(marker, "someone else's\n");
    tracker->recordCleanQuit();
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(VQLaunchTrackerTest, AMarkerThatCannotBeWrittenLeavesTheCountersRight) {
    // The state folder is taken by a file: nothing can be made in it.
    const auto blocked = testkit::TemporaryHome::root() / "blocked";
    testkit::writeFile(blocked, "");
    // The parent folder cannot be created, because "blocked" is a regular file. The launch must
    // neither throw nor count a crash.
    VQLaunchTracker tracker(blocked / "lumora" / "running");
    tracker.recordLaunch();
    EXPECT_FALSE(VQPreferences::lastLaunchDidCrash());
    EXPECT_EQ(VQPreferences::numberOfConsecutiveCrashes(), 0);
    tracker.recordCleanQuit();
}

TEST_F(VQLaunchTrackerTest, TheCountersAreStoredAtOnce) {
    // A leftover marker and a stored count of 4 stand for an earlier series of crashes, so the
    // launch below has to arrive at 5.
    testkit::writeFile(marker, "1234\n");
    ZRPreferences::shared().set(VQPreferences::numberOfConsecutiveCrashesKey, std::int64_t{4});
    ZRPreferences::shared().synchronize();
    auto tracker = launch();
    // Read back as the next process would, without anyone synchronising.
    ZRPreferences::resetSharedForTesting();
    EXPECT_TRUE(VQPreferences::lastLaunchDidCrash());
    EXPECT_EQ(VQPreferences::numberOfConsecutiveCrashes(), 5);
}

}  // namespace
