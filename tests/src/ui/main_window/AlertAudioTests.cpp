/*
 * Checks which sound theme event a sound name maps to, when the desktop counts as not to be
 * disturbed, and how many playbacks really start. The first tests call the mapping and quiet-time
 * functions directly, while the playback fixture replaces the audio sink, the clock and, in each
 * test, the do-not-disturb source. Playback counts are shared by the whole process, so the fixture
 * waits for silence and then counts from a baseline. Playbacks end from the main loop, which the
 * tests therefore run between bursts.
 */
#include <gtest/gtest.h>

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>

#include <optional>
#include <string>
#include <vector>

#include "testkit/TestEnvironment.h"
#include "ui/main_window/AlertAudio.h"

namespace {

using AlertAudio::DoNotDisturbState;

TEST(AlertAudioTest, EachSoundHasItsSoundThemeEvent) {
    EXPECT_EQ(AlertAudio::soundThemeEvent("Finished"), "complete");
    EXPECT_EQ(AlertAudio::soundThemeEvent("Finished_fail"), "dialog-error");
    // Names must match exactly: another case, a file suffix, a path or an empty name gives no
    // event, not a default one.
    for (const char* name : {"", "finished", "Finished_fail.aif", "../complete"}) {
        EXPECT_EQ(AlertAudio::soundThemeEvent(name), std::nullopt) << name;
    }
    for (const char* event : {"complete", "dialog-error"}) {
        const auto file = AlertAudio::soundFile(event);
        // Stops here when the file is absent, because the next line dereferences the optional.
        ASSERT_TRUE(file) << event << ": sound-theme-freedesktop is installed by scripts/setup";
        EXPECT_EQ(file->parent_path().filename(), "stereo");
    }
    EXPECT_EQ(AlertAudio::soundFile("no-such-event"), std::nullopt);
}

TEST(AlertAudioTest, DoNotDisturbByFlagOrQuietTimeIncludingOneThatRunsPastMidnight) {
    struct Case {
        bool flag;
        std::optional<double> start, end;
        int minute;
        bool quiet;
    };
    // Times are minutes after midnight, so 690 is 11 × 60 + 30. Both ends count as quiet: with 600
    // to 720, minutes 600 and 720 are quiet but 599 and 721 are not. A start greater than the end
    // wraps past midnight: with 1320 to 420, minute 1380 is after the start and 300 before the
    // end, so both are quiet, while 600 is neither.
    const std::vector<Case> cases = {
        {true, std::nullopt, std::nullopt, 700, true},
        {false, std::nullopt, std::nullopt, 700, false},
        {false, 600, 720, 690, true},   // 11:30
        {false, 600, 720, 721, false},  // 12:01
        {false, 600, 720, 600, true},
        {false, 600, 720, 720, true},
        {false, 600, 720, 599, false},
        // From 22:00 to 07:00.
        {false, 1320, 420, 1380, true},
        {false, 1320, 420, 0, true},
        {false, 1320, 420, 300, true},
        {false, 1320, 420, 600, false},
        {false, 1320, 420, 1319, false},
        // An absent key is no quiet time, also at midnight.
        {false, std::nullopt, std::nullopt, 0, false},
        {false, 600, std::nullopt, 700, false},
        {false, std::nullopt, 720, 0, false},
    };
    for (const auto& c : cases) {
        // Absent ends are printed as -1, since 0 is a real time, midnight.
        EXPECT_EQ(AlertAudio::isDoNotDisturb({c.flag, c.start, c.end}, c.minute), c.quiet)
            << c.flag << " " << c.start.value_or(-1) << "-" << c.end.value_or(-1) << " at " << c.minute;
    }
}

TEST(AlertAudioTest, GnomesBannerSettingIsTheDesktopsDoNotDisturb) {
    auto source = Gio::SettingsSchemaSource::get_default();
    // Gio ends the process when settings are created for a schema that is not installed, so the
    // lookup comes first. The true argument also searches parent sources.
    if (!source || !source->lookup("org.gnome.desktop.notifications", true)) {
        EXPECT_EQ(AlertAudio::desktopDoNotDisturbState(), std::nullopt) << "no schema, no answer";
        return;
    }
    auto settings = Gio::Settings::create("org.gnome.desktop.notifications");
    // The sense is reversed: banners off means do not disturb.
    settings->set_boolean("show-banners", false);
    auto state = AlertAudio::desktopDoNotDisturbState();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->doNotDisturb);
    settings->set_boolean("show-banners", true);
    state = AlertAudio::desktopDoNotDisturbState();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->doNotDisturb);
}

class AlertAudioPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GStreamer's fakesink discards what it receives, so no sound device is needed. The clock
        // is fixed at 690, 11:30, so quiet times give the same answer at any hour.
        AlertAudio::setAudioSinkForTesting("fakesink");
        AlertAudio::setMinuteOfDayForTesting(690);
        // Earlier tests of the process may have played sounds: they end by
        // themselves, and the count starts here.
        ASSERT_TRUE(testkit::runMainLoopUntil([] { return AlertAudio::activePlaybackCount() == 0; }));
        startedBefore = AlertAudio::startedPlaybackCount();
    }
    void TearDown() override {
        // Waits before the overrides are removed, so sounds still playing finish under the
        // settings they started with.
        testkit::runMainLoopUntil([] { return AlertAudio::activePlaybackCount() == 0; });
        AlertAudio::setAudioSinkForTesting(std::nullopt);
        AlertAudio::setDoNotDisturbSourceForTesting({});
        AlertAudio::setMinuteOfDayForTesting(std::nullopt);
    }

    std::size_t started() const { return AlertAudio::startedPlaybackCount() - startedBefore; }
    static std::size_t active() { return AlertAudio::activePlaybackCount(); }

    std::size_t startedBefore = 0;
};

// A burst of finishes plays each sound once; the next burst plays again.
TEST_F(AlertAudioPlaybackTest, ABurstOfFinishesPlaysEachSoundOnceAndEndsByItself) {
    AlertAudio::setDoNotDisturbSourceForTesting([] { return DoNotDisturbState{}; });
    // Makes 40 calls: i % 4 is 0 for five values of i, giving 5 failures and 35 successes. A name
    // whose playback is still active does not start another, so only 2 begin.
    for (int i = 0; i < 20; ++i) {
        AlertAudioPlay("Finished");
        AlertAudioPlay(i % 4 == 0 ? "Finished_fail" : "Finished");
    }
    EXPECT_EQ(started(), 2u) << "one of each sound, not one per download";
    EXPECT_EQ(active(), 2u);
    EXPECT_TRUE(testkit::runMainLoopUntil([] { return active() == 0; }))
        << "each playback frees itself at its end";

    AlertAudioPlay("Finished");
    EXPECT_EQ(started(), 3u) << "a finish after the burst is heard again";
    // A name without an event starts nothing, so the count stays at 3.
    AlertAudioPlay("Unknown");
    EXPECT_EQ(started(), 3u);
}

TEST_F(AlertAudioPlaybackTest, NothingPlaysWhileTheDesktopAsksNotToBeDisturbed) {
    struct Case {
        DoNotDisturbState state;
        bool plays;
    };
    // All are judged at minute 690: it lies within 600 to 720, before 700, and outside the night
    // from 1320 to 420.
    const std::vector<Case> cases = {
        {{true, std::nullopt, std::nullopt}, false},
        {{false, 600, 720}, false},  // it is 11:30
        {{false, 700, 720}, true},
        {{false, 1320, 420}, true},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        // The state is copied into the lambda, which stays installed after this loop variable has
        // gone.
        AlertAudio::setDoNotDisturbSourceForTesting([state = c.state] { return state; });
        AlertAudioPlay("Finished");
        expected += c.plays ? 1 : 0;
        // A running total, not a count per case: it goes 0, 0, 1, 2.
        EXPECT_EQ(started(), expected);
        // Each case a finish of its own, not one of a burst.
        ASSERT_TRUE(testkit::runMainLoopUntil([] { return active() == 0; }));
    }
    // Without a desktop that says anything, the sound plays.
    AlertAudio::setDoNotDisturbSourceForTesting([] { return std::optional<DoNotDisturbState>(); });
    AlertAudioPlay("Finished");
    EXPECT_EQ(started(), expected + 1);
}

}  // namespace
