/*
 * Checks the decision at launch whether to offer throwing the saved download queue away, and what
 * the answer does to that queue. The decision is a function of three plain values and is tested
 * from a table. The window tests let a separate controller save one waiting download, run the
 * launch check, answer its alert from a script and count what the shared controller holds
 * afterwards. A key state given by the test takes the place of the keyboard and has to be set
 * before the check runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineUI/VQPreferences.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRLaunchQueueResetter.h"

namespace {

using Offer = ZRLaunchQueueResetter::Offer;

TEST(LaunchQueueResetterTest, TheAltKeyWinsAndThreeCrashesInARowAsk) {
    struct Case {
        const char* name;
        bool alt;
        bool crashed;
        std::int64_t crashes;
        Offer expected;
    };
    // The rows stand on both sides of the limits: two crashes in a row give no offer, three give
    // one. Alt is decided first, so Alt with five crashes still gives the Alt question. After a
    // clean last launch the count no longer matters, even at 5.
    const std::vector<Case> cases = {
        {"nothing", false, false, 0, Offer::none},
        {"Alt held", true, false, 0, Offer::optionKey},
        {"Alt held and a crash history: only the Alt question", true, true, 5, Offer::optionKey},
        {"crashed twice in a row", false, true, 2, Offer::none},
        {"crashed three times in a row", false, true, 3, Offer::crashes},
        {"many crashes, but the last launch ended cleanly", false, false, 5, Offer::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRLaunchQueueResetter::offer(c.alt, c.crashed, c.crashes), c.expected) << c.name;
    }
}

// A queue saved by an earlier run, with one waiting download.
class LaunchQueueResetterUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        {
            // Plays the part of the earlier run. It is a controller of its own and ends with this
            // block, so what the shared controller holds later comes from the saved queue and not
            // from memory.
            ZRDownloadsController earlier;
            const auto* type = ZRDownloader::downloaderClass(apptest::url("http://127.0.0.1:9/saved.mp4"));
            ASSERT_NE(type, nullptr);
            earlier.addDownloaders({type->make(apptest::url("http://127.0.0.1:9/saved.mp4"))});
            // Adding is not immediate. A save before the download is counted could write an empty
            // queue.
            ASSERT_TRUE(apptest::waitFor([&] { return earlier.numberOfDownloaders() == 1; }));
            ASSERT_TRUE(earlier.saveUnfinishedDownloads());
        }
        ZRDownloadsController::shared().setDelegate(&engine);
    }
    void TearDown() override {
        // The key state is static and would carry over into the next test.
        ZRLaunchQueueResetter::setOptionKeyStateForTesting({});
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        queue.setDelegate(nullptr);
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    // What the restore gave, once its announcements are in.
    std::size_t restored() {
        // A fixed time and not a wait for a count, because one test expects zero: that condition
        // would be true at once, before a late restore had come in.
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
        return ZRDownloadsController::shared().numberOfDownloaders();
    }

    apptest::RecordingEngineDelegate engine;
};

TEST_F(LaunchQueueResetterUI, ResetAtTheAltQuestionThrowsTheSavedQueueAway) {
    ZRLaunchQueueResetter::setOptionKeyStateForTesting([] { return true; });
    apptest::AlertAnswerer answers({{"Reset"}});
    ZRLaunchQueueResetter::checkForOptionKeyHeldDownOrPreviousCrash();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "Do you want to reset the download queue?");
    // The key in this desktop's words.
    EXPECT_TRUE(
        answers.seen()[0].informative.starts_with("You have been holding the Alt key during Lumora's launch"))
        << answers.seen()[0].informative;
    // "Cancel" first, so on screen the reset button stands left of it.
    EXPECT_EQ(answers.seen()[0].buttons, (std::vector<std::string>{"Reset", "Cancel"}));
    // The same preparation gives 1 in the two tests below, so the zero is the work of the reset.
    EXPECT_EQ(restored(), 0u);
}

TEST_F(LaunchQueueResetterUI, CancelAtTheCrashQuestionRestoresTheQueueOnce) {
    ZRLaunchQueueResetter::setOptionKeyStateForTesting([] { return false; });
    // Both values are needed for the crash question: the last launch has to have crashed, and the
    // count has to be at least three.
    ZRPreferences::shared().set(VQPreferences::lastLaunchDidCrashKey, true);
    ZRPreferences::shared().set(VQPreferences::numberOfConsecutiveCrashesKey, 3);
    apptest::AlertAnswerer answers({{"Cancel"}});
    ZRLaunchQueueResetter::checkForOptionKeyHeldDownOrPreviousCrash();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_NE(answers.seen()[0].message.find("crashing a lot"), std::string::npos);
    EXPECT_TRUE(answers.seen()[0].informative.ends_with(
        "\n\nIf you are experiencing crashes of Lumora, please report them to support@quenbright.com."))
        << "the rest of the question, then the advice: " << answers.seen()[0].informative;
    EXPECT_EQ(answers.seen()[0].buttons, (std::vector<std::string>{"Reset Queue", "Cancel"}));
    EXPECT_EQ(restored(), 1u);
}

TEST_F(LaunchQueueResetterUI, WithoutAReasonNothingIsAskedAndTheQueueComesBack) {
    ZRLaunchQueueResetter::setOptionKeyStateForTesting([] { return false; });
    // No answer is scripted because no alert is expected. The queue still has to come back, so the
    // check restores it even when it asks nothing.
    apptest::AlertAnswerer answers;
    ZRLaunchQueueResetter::checkForOptionKeyHeldDownOrPreviousCrash();
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_EQ(restored(), 1u);
}

}  // namespace
