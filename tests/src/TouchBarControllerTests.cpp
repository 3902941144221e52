/*
 * Checks the touch bar's controls and what pressing them does to the download queue, the
 * preferences and the history window. A test puts scripted downloads into the shared queue,
 * touches a segment or presses a button on the controller's bar, and reads the result from the
 * shared objects or the downloads themselves. The fixture turns automatic starting off, so a
 * download that changes state does so because of the touch. In the start and stop control, segment
 * 0 starts or pauses and segment 1 stops.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRTouchBarController.h"
#include "src/support/AppDelegateFixture.h"
#include "ui/history/ZRHistoryWindowController.h"

namespace {

using Goal = apptest::ScriptedDownloader::Goal;
using State = ZRDownloader::State;

class TouchBarControllerUI : public apptest::AppDelegateUITest {
protected:
    TouchBarSegmentedItem& startPauseStop() {
        auto* item =
            controller.touchBar().item<TouchBarSegmentedItem>(TouchBarItemIdentifier::startPauseStop);
        EXPECT_NE(item, nullptr);
        return *item;
    }
    TouchBarSegmentedItem& postprocessing() {
        auto* item =
            controller.touchBar().item<TouchBarSegmentedItem>(TouchBarItemIdentifier::postprocessing);
        EXPECT_NE(item, nullptr);
        return *item;
    }
    // The download is brought to its goal state before it joins the queue. The order of the calls
    // is therefore the queue's order, which decides what Start picks first.
    std::shared_ptr<apptest::ScriptedDownloader> queued(const std::string& name, Goal goal) {
        auto downloader = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/" + name, goal);
        ZRDownloadsController::shared().addDownloaders({downloader});
        return downloader;
    }

    // Built together with the fixture, so before SetUp resets the preferences. The test of the
    // starting selection makes controllers of its own for that reason.
    ZRTouchBarController controller;
};

TEST_F(TouchBarControllerUI, TheBarHoldsItsFourControlsInOrderAndNothingElse) {
    auto& bar = controller.touchBar();
    EXPECT_EQ(
        bar.defaultItemIdentifiers(),
        (std::vector<std::string>{"StartPauseStop", std::string(TouchBar::kFlexibleSpace), "Postprocessing",
                                  std::string(TouchBar::kFlexibleSpace), "Clear", "History"}));
    EXPECT_FALSE(bar.customizationIdentifier()) << "the user cannot rearrange it";
    // An identifier the controller does not know gives no item, not an empty one.
    EXPECT_EQ(controller.makeItemForIdentifier(bar, "Other"), nullptr);

    auto& start = startPauseStop();
    EXPECT_EQ(start.trackingMode(), TouchBarSegmentedItem::TrackingMode::momentary);
    // Stops the test on a wrong number, since the lines below dereference the segments by index.
    ASSERT_EQ(start.segmentCount(), 2);
    EXPECT_EQ(start.segment(0)->image, "PlayTouchBar");
    EXPECT_EQ(start.segment(1)->image, "StopTouchBar");
    EXPECT_TRUE(start.isAccessibilityElement());
    EXPECT_EQ(start.segment(0)->accessibilityLabel, "Start");
    EXPECT_EQ(start.segment(1)->accessibilityLabel, "Stop");

    auto& choice = postprocessing();
    EXPECT_EQ(choice.trackingMode(), TouchBarSegmentedItem::TrackingMode::selectOne);
    ASSERT_EQ(choice.segmentCount(), 3) << "no converter on Linux, so no Morvane segment";
    EXPECT_EQ(choice.segment(0)->label, "None");
    EXPECT_EQ(choice.segment(1)->label, "MP4");
    EXPECT_EQ(choice.segment(2)->label, "Audio");

    auto* clear = bar.item<TouchBarButtonItem>(TouchBarItemIdentifier::clear);
    auto* history = bar.item<TouchBarButtonItem>(TouchBarItemIdentifier::history);
    ASSERT_TRUE(clear && history);
    EXPECT_EQ(clear->image(), "ClearTouchBar");
    EXPECT_EQ(clear->accessibilityTitle(), "Remove Finished Downloads");
    EXPECT_EQ(history->image(), "HistoryTouchBar");
    EXPECT_EQ(history->accessibilityTitle(), "Show History");
}

TEST_F(TouchBarControllerUI, ThePostprocessingControlStartsOnTheStoredChoiceOrTheFirstSegment) {
    // Audio is the third segment, so its stored value selects index 2. The last two values have no
    // segment on this bar and fall back to index 0, the same one that "None" selects.
    const struct {
        ZRPostprocessingPreference stored;
        int selected;
    } cases[] = {
        {ZRPostprocessingPreference::none, 0},
        {ZRPostprocessingPreference::audioOnly, 2},
        {ZRPostprocessingPreference::morvane, 0},
        {ZRPostprocessingPreference::customScript, 0},
    };
    for (const auto& c : cases) {
        ZRPreferences::shared().set(ZRCorePreferences::postprocessingPreference, c.stored);
        // Made after the value is stored, because the case is about the selection a new bar begins
        // with, not about one that follows later changes.
        ZRTouchBarController fresh;
        auto* item = fresh.touchBar().item<TouchBarSegmentedItem>(TouchBarItemIdentifier::postprocessing);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->selectedSegment(), c.selected) << static_cast<int>(c.stored);
    }
}

TEST_F(TouchBarControllerUI, StartPausesWhatRunsOrStartsTheFirstWaitingDownloadOnly) {
    auto running = queued("running.mp4", Goal::downloading);
    auto waiting = queued("waiting.mp4", Goal::ready);
    startPauseStop().touch(0);
    EXPECT_EQ(running->state(), State::paused);
    EXPECT_EQ(waiting->state(), State::ready) << "nothing starts while something runs";

    auto second = queued("second.mp4", Goal::ready);
    // The first touch left nothing running, so the same segment now starts a download. It takes
    // the first one that is ready, in queue order, and passes over the paused one in front of it:
    // paused downloads are not resumed here.
    startPauseStop().touch(0);
    EXPECT_EQ(waiting->state(), State::downloading);
    EXPECT_EQ(second->state(), State::ready) << "only the first waiting download starts";
    EXPECT_EQ(running->state(), State::paused);
}

TEST_F(TouchBarControllerUI, StartDoesNothingWithoutAWaitingDownload) {
    auto paused = queued("paused.mp4", Goal::paused);
    auto finished = queued("finished.mp4", Goal::finished);
    startPauseStop().touch(0);
    EXPECT_EQ(paused->state(), State::paused);
    EXPECT_EQ(finished->state(), State::finished);
    // Reaching the paused and the finished state took one start each, so the sum is 1 + 1 = 2
    // before the touch and must still be 2 after it.
    EXPECT_EQ(paused->starts + finished->starts, 2) << "no start beyond the ones that made them";
}

TEST_F(TouchBarControllerUI, StopEndsWhatRunsAndLeavesPausedAndWaitingDownloads) {
    auto running = queued("running.mp4", Goal::downloading);
    auto paused = queued("paused.mp4", Goal::paused);
    auto waiting = queued("waiting.mp4", Goal::ready);
    startPauseStop().touch(1);
    EXPECT_EQ(running->state(), State::finished);
    // A stopped download also ends in the finished state, so only its error tells it from a
    // successful one. The error is checked for presence before its type is read.
    ASSERT_TRUE(running->error());
    EXPECT_EQ(running->error()->type(), ZRError::ErrorType::cancelled);
    EXPECT_EQ(paused->state(), State::paused);
    EXPECT_EQ(waiting->state(), State::ready);
}

TEST_F(TouchBarControllerUI, ThePostprocessingSegmentSetsThePreference) {
    // Works in both directions: the touch must reach the stored preference, and the control must
    // then show the touched segment as selected.
    postprocessing().touch(2);
    EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::postprocessingPreference),
              ZRPostprocessingPreference::audioOnly);
    EXPECT_EQ(postprocessing().selectedSegment(), 2);
    postprocessing().touch(1);
    EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::postprocessingPreference),
              ZRPostprocessingPreference::mp4);
}

TEST_F(TouchBarControllerUI, ClearRemovesSuccessfulDownloadsAndHistoryOpensTheWindow) {
    auto finished = queued("finished.mp4", Goal::finished);
    auto failed = queued("failed.mp4", Goal::failed);
    controller.touchBar().item<TouchBarButtonItem>(TouchBarItemIdentifier::clear)->press();
    // Lets work that the button left to the main loop finish before the queue is counted. The
    // failed download must remain, since only successful ones are cleared.
    testkit::runMainLoopUntilIdle();
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0], failed);

    controller.touchBar().item<TouchBarButtonItem>(TouchBarItemIdentifier::history)->press();
    // Waits for the window instead of checking once, as it need not be visible when press()
    // returns. Its controller is shared, so the test closes it afterwards.
    EXPECT_TRUE(apptest::waitFor([] { return ZRHistoryWindowController::shared().window().get_visible(); }));
    ZRHistoryWindowController::shared().close();
}

}  // namespace
