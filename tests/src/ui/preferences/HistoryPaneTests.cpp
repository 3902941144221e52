/*
 * Checks the history pane's two controls: the checkbox for synchronising, which writes straight to
 * the preferences, and the button that clears the browsing history after a question. Clearing is
 * tried both with no browser window in existence, where only the stored history can show the
 * effect, and with a live one, whose own history controller must be emptied as well. Alerts are
 * answered by a scripted answerer that is created before the click.
 */
#include <gtest/gtest.h>

#include <string>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/preferences/PaneTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGEHistory.h"
#include "ui/preferences/ZRHistoryPreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace {

using Pane = ZRHistoryPreferencesViewController;
using panetest::click;

class HistoryPaneUI : public panetest::PaneUITest<Pane> {
protected:
    HistoryPaneUI() : PaneUITest("ZRHistoryPreferencesViewController") {}
};

}  // namespace

TEST_F(HistoryPaneUI, TheSyncCheckboxStoresAtOnceAndSurvivesARelaunch) {
    EXPECT_FALSE(pane->syncButton().get_active());
    // The box starts off, so each of the three steps is a change. The last one leaves it on, which
    // makes the state after the relaunch differ from the initial one.
    for (const bool on : {true, false, true}) {
        pane->syncButton().set_active(on);
        EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::synchronizeHistory), on);
    }
    relaunch();
    EXPECT_TRUE(pane->syncButton().get_active());

    // Loading again follows the store, and stores nothing itself.
    ZRPreferences::shared().set(ZRCorePreferences::synchronizeHistory, false);
    pane->loadPreferences();
    EXPECT_FALSE(pane->syncButton().get_active());
    EXPECT_FALSE(ZRPreferences::shared().get(ZRCorePreferences::synchronizeHistory));
}

TEST_F(HistoryPaneUI, ClearingAsksAndEmptiesTheBrowsersHistoryWithoutOpeningIt) {
    // The pane must be able to clear without a browser window, and the check at the end makes sure
    // that clearing did not create one.
    ASSERT_EQ(ZRGuidedExtractionWindowController::existingShared(), nullptr);
    {
        // This controller lives only in this block, so what later ones find has to come from the
        // store and not from its memory.
        ZRUGEHistoryController history;
        history.visit(*URL::fromString("https://video.example/watch"), "Watch");
        history.visit(*URL::fromString("https://other.example/"), "Other");
        ASSERT_EQ(history.items().size(), 2u);
    }

    {
        apptest::AlertAnswerer answers({{"Cancel"}});
        click(pane->clearButton());
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].message, "Do you really want to clear all history?");
        EXPECT_EQ(answers.seen()[0].informative, "This action cannot be undone.");
        // Left to right: Cancel, added first, stands at the end.
        EXPECT_EQ(answers.seen()[0].buttons, (std::vector<std::string>{"Clear", "Cancel"}));
    }
    // A new controller is made so that the count is read from the store after the click.
    EXPECT_EQ(ZRUGEHistoryController().items().size(), 2u) << "Cancel keeps everything";

    {
        apptest::AlertAnswerer answers({{"Clear"}});
        click(pane->clearButton());
        ASSERT_EQ(answers.answered(), 1u);
    }
    ZRUGEHistoryController history;
    EXPECT_TRUE(history.items().empty());
    // Address completion reads the same store.
    EXPECT_TRUE(history.search("example", 10).empty());
    EXPECT_EQ(ZRGuidedExtractionWindowController::existingShared(), nullptr);
}

TEST_F(HistoryPaneUI, ClearingEmptiesTheHistoryOfAnOpenBrowserWindow) {
    using Window = ZRGuidedExtractionWindowController;
    // Creates the browser controller without showing its window. Its history controller is already
    // loaded when the button is clicked, so clearing the store alone would leave the visit in it.
    auto& browser = Window::shared();
    browser._historyController().visit(*URL::fromString("https://video.example/watch"), "Watch");
    ASSERT_EQ(browser._historyController().items().size(), 1u);
    {
        apptest::AlertAnswerer answers({{"Clear"}});
        click(pane->clearButton());
        ASSERT_EQ(answers.answered(), 1u);
    }
    EXPECT_TRUE(browser._historyController().items().empty());
    // The search must forget the page as well as the list does.
    EXPECT_TRUE(browser._historyController().search("video", 10).empty());
    EXPECT_EQ(Window::existingShared(), &browser) << "the window stays";
    // Only a window that was shown lets its controller go when it closes.
    browser.showWindow();
    browser.close();
    // The controller is let go from the main loop, some time after close. Waiting for that keeps
    // it out of the next test, and browser must not be used from here on.
    EXPECT_TRUE(testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; }));
}
