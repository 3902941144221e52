/*
 * Checks the general preferences pane in both directions: stored values appear in its widgets on
 * loading, and changes to the widgets reach the store, and for some settings the file at once.
 * Settings that need consent are followed through their question, an alert for many connections
 * and a logind call for sleep, with scripted answers standing in for the user and the system.
 * Tests store their values, call loadPreferences and then act on the widgets, because the pane
 * takes its state from the store at that call. Alerts are counted as well as answered, so an
 * unexpected question fails a test.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"
#include "src/ui/preferences/PaneTestBase.h"
#include "testkit/FakeLogind.h"
#include "testkit/PrivateBus.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/preferences/ZRGeneralPreferencesViewController.h"
#include "utils/ZRLogind.h"

namespace {

namespace core = ZRCorePreferences;
using Pane = ZRGeneralPreferencesViewController;
using Quality = ZRQualitySelectionPreference;

// What the preferences file on disk says now (synchronised writes are there at once).
std::optional<PropertyList> onDisk(std::string_view key) {
    // A second preferences object over the same path reads the file for itself, so a value that
    // the shared instance holds only in memory is not taken for a written one.
    ZRPreferences disk([] { return ZRPreferences::shared().filePath(); });
    return disk.value(key);
}

class GeneralPaneUI : public PaneTestBase<Pane> {};

TEST_F(GeneralPaneUI, LoadingShowsWhatIsStored) {
    struct Case {
        const char* name;
        std::function<void(ZRPreferences&)> store;
        bool removeFinished, startsDownloads, preferMP4, forceMP4, quit, notification, sound, sleep;
        // Position in the quality pop-up, counted from 0: best is 0, worst is 8 and the custom
        // size is 9.
        guint qualityItem;
        bool customSizeShown;
        int width, height, concurrent, connections;
    };
    // The first row records the defaults themselves: 1920 by 1080, three downloads at a time and
    // four connections each. A changed default has to be changed here too, and in the third row,
    // which repeats them.
    const Case cases[] = {
        {"defaults", [](ZRPreferences&) {}, false, true, true, false, false, true, true, false, 0, false,
         1920, 1080, 3, 4},
        {"everything changed",
         [](ZRPreferences& p) {
             p.set(core::automaticallyRemoveCompletedDownloads, true);
             p.set(core::automaticallyStartsDownloads, false);
             p.set(core::preferMP4Downloads, false);
             p.set(core::forceMP4Downloads, true);
             p.set(core::quitWhenDone, true);
             p.set(core::postsNotificationWhenDone, false);
             p.set(core::playsSoundWhenDone, false);
             p.set(ZRPreferencesUI::putComputerToSleepKey, true);
             p.set(core::qualitySelectionPreference, Quality::customSize);
             p.set(core::customSizeLimit, ZRCustomSizeLimit{640, 360});
             p.set(core::maxNumberOfConcurrentDownloads, 7);
             p.set(core::maximumNumberOfConnectionsPerDownload, 12);
         },
         true, false, false, true, true, false, false, true, 9, true, 640, 360, 7, 12},
        {"worst quality", [](ZRPreferences& p) { p.set(core::qualitySelectionPreference, Quality::worst); },
         false, true, true, false, false, true, true, false, 8, false, 1920, 1080, 3, 4},
    };
    // The same pane is loaded for each case, so a load must also undo what the case before left in
    // the widgets. The third case follows the one that changes everything and expects the
    // checkboxes and numbers back at their defaults.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh store the values of the previous case would still be there, since a case
        // sets only what differs from the defaults.
        ZRPreferences::resetSharedForTesting();
        c.store(ZRPreferences::shared());
        {
            // Loading stores nothing and asks nobody.
            apptest::AlertAnswerer none;
            std::vector<std::string> posted;
            // The callback writes into posted, so the token is declared after it and destroyed
            // before it.
            auto token = NotificationCenter::defaultCenter().addObserver(
                qualitySelectionPreferenceDidChange, nullptr,
                [&](const Notification& n) { posted.push_back(n.name); });
            pane->loadPreferences();
            EXPECT_TRUE(none.seen().empty());
            EXPECT_TRUE(posted.empty());
            // The second case loads with sleep turned on. Ticking the box from the store must not
            // be taken for a user's click, which would ask logind.
            EXPECT_FALSE(pane->isAskingWhetherTheComputerMaySleep());
        }
        EXPECT_EQ(pane->automaticallyRemoveFinishedDownloadsButton().get_active(), c.removeFinished);
        EXPECT_EQ(pane->automaticallyStartsDownloadsButton().get_active(), c.startsDownloads);
        EXPECT_EQ(pane->preferMP4DownloadsButton().get_active(), c.preferMP4);
        EXPECT_EQ(pane->forceMP4FormatButton().get_active(), c.forceMP4);
        EXPECT_EQ(pane->quitWhenDoneButton().get_active(), c.quit);
        EXPECT_EQ(pane->postNotificationButton().get_active(), c.notification);
        EXPECT_EQ(pane->playSoundButton().get_active(), c.sound);
        EXPECT_EQ(pane->putComputerToSleepButton().get_active(), c.sleep);
        EXPECT_EQ(pane->qualityPreferencePopUpButton().get_selected(), c.qualityItem);
        EXPECT_EQ(pane->customSizeRestrictionsView().get_visible(), c.customSizeShown);
        EXPECT_EQ(pane->customWidthRestrictionsTextField().get_value_as_int(), c.width);
        EXPECT_EQ(pane->customHeightRestrictionsTextField().get_value_as_int(), c.height);
        EXPECT_EQ(pane->maxNumberOfConcurrentDownloadsTextField().get_value_as_int(), c.concurrent);
        EXPECT_EQ(pane->maximumNumberOfConnectionsPerDownloadTextField().get_value_as_int(), c.connections);
        // The second case stores 12, more than the number field accepts without a question when a
        // user types it.
        EXPECT_EQ(ZRPreferences::shared().get(core::maximumNumberOfConnectionsPerDownload), c.connections)
            << "a stored value above 8 loads without a question and stays";
    }
}

TEST_F(GeneralPaneUI, EachCheckboxStoresItsStateAtOnce) {
    struct Case {
        const char* name;
        Gtk::CheckButton& button;
        const ZRPreferenceKey<bool>& key;
        bool synchronised;  // written to the file at once
    };
    const Case cases[] = {
        {"remove finished", pane->automaticallyRemoveFinishedDownloadsButton(),
         core::automaticallyRemoveCompletedDownloads, true},
        {"start automatically", pane->automaticallyStartsDownloadsButton(),
         core::automaticallyStartsDownloads, false},
        {"prefer MP4", pane->preferMP4DownloadsButton(), core::preferMP4Downloads, true},
        {"force MP4", pane->forceMP4FormatButton(), core::forceMP4Downloads, true},
        {"quit", pane->quitWhenDoneButton(), core::quitWhenDone, false},
        {"notification", pane->postNotificationButton(), core::postsNotificationWhenDone, false},
        {"sound", pane->playSoundButton(), core::playsSoundWhenDone, false},
    };
    pane->loadPreferences();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both states are worked out before the loop starts, so a box that is on goes off and then
        // on again. Each step is a real change, which set_active needs to emit its signal, and the
        // box ends as it began.
        for (const bool state : {!c.button.get_active(), c.button.get_active()}) {
            c.button.set_active(state);
            EXPECT_EQ(ZRPreferences::shared().get(c.key), state);
            // For the other settings nothing is claimed about the file, only that the shared
            // instance has the value.
            if (c.synchronised) {
                const auto stored = onDisk(c.key.key);
                ASSERT_TRUE(stored);
                EXPECT_EQ(stored->asBoolean(), state);
            }
        }
    }
}

TEST_F(GeneralPaneUI, TheQualityItemStoresItsCaseAndShowsTheSizeOnlyForTheCustomOne) {
    pane->loadPreferences();
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(qualitySelectionPreferenceDidChange, nullptr,
                                                                 [&](const Notification&) { ++posts; });
    // The index is the item's position in the pop-up and the number is the enum's own value: the
    // height for the fixed sizes, and negative for worst and the custom size, which have none.
    // Moving an item or renumbering a case fails here.
    const std::pair<Quality, int> expected[] = {
        {Quality::best, 0},    {Quality::uhd4K, 4000},    {Quality::fullHD1080, 1080}, {Quality::hd720, 720},
        {Quality::sd480, 480}, {Quality::sd360, 360},     {Quality::low240, 240},      {Quality::low144, 144},
        {Quality::worst, -1},  {Quality::customSize, -2},
    };
    // From the last item back, so that every item is a change.
    for (guint item = std::size(expected); item-- > 0;) {
        SCOPED_TRACE(item);
        const int before = posts;
        pane->qualityPreferencePopUpButton().set_selected(item);
        const auto stored = ZRPreferences::shared().get(core::qualitySelectionPreference);
        EXPECT_EQ(stored, expected[item].first);
        EXPECT_EQ(static_cast<int>(stored), expected[item].second);
        EXPECT_EQ(pane->customSizeRestrictionsView().get_visible(), stored == Quality::customSize);
        EXPECT_EQ(posts, before + 1) << "posted once, and the pane's own reselection posts nothing";
    }
}

TEST_F(GeneralPaneUI, AQualityChosenElsewhereShowsOnceThePaneWasLoaded) {
    pane->loadPreferences();
    ZRPreferences::shared().set(core::preferMP4Downloads, false);
    ZRPreferences::shared().set(core::qualitySelectionPreference, Quality::customSize);
    // The test posts the notification itself, in the role of another writer. The pane has to read
    // the store again in response.
    NotificationCenter::defaultCenter().post(qualitySelectionPreferenceDidChange);
    EXPECT_EQ(pane->qualityPreferencePopUpButton().get_selected(), 9u);
    EXPECT_TRUE(pane->customSizeRestrictionsView().get_visible());
    EXPECT_FALSE(pane->preferMP4DownloadsButton().get_active()) << "the MP4 boxes are read again too";

    // The way back is checked too, because the size fields shown for the custom size have to be
    // hidden again.
    ZRPreferences::shared().set(core::qualitySelectionPreference, Quality::hd720);
    NotificationCenter::defaultCenter().post(qualitySelectionPreferenceDidChange);
    EXPECT_EQ(pane->qualityPreferencePopUpButton().get_selected(), 3u);
    EXPECT_FALSE(pane->customSizeRestrictionsView().get_visible());
    // Selecting the item in response to the notification must not write another quality back into
    // the store.
    EXPECT_EQ(ZRPreferences::shared().get(core::qualitySelectionPreference), Quality::hd720);
}

TEST_F(GeneralPaneUI, EachSizeFieldKeepsTheOtherStoredMember) {
    ZRPreferences::shared().set(core::customSizeLimit, ZRCustomSizeLimit{1280, 720});
    pane->loadPreferences();
    // Another writer changes the height behind the pane's back: the width field keeps it.
    ZRPreferences::shared().set(core::customSizeLimit, ZRCustomSizeLimit{1280, 500});
    // The height field still shows 720 while the store has 500. The result must be 800 by 500, so
    // the pane has to read the stored pair and replace one member; writing both fields would bring
    // 720 back.
    pane->customWidthRestrictionsTextField().set_value(800);
    EXPECT_EQ(ZRPreferences::shared().get(core::customSizeLimit), (ZRCustomSizeLimit{800, 500}));
    // The same check for the other member: the width field shows 800, the store says 900, and 900
    // has to survive the change of height.
    ZRPreferences::shared().set(core::customSizeLimit, ZRCustomSizeLimit{900, 500});
    pane->customHeightRestrictionsTextField().set_value(450);
    EXPECT_EQ(ZRPreferences::shared().get(core::customSizeLimit), (ZRCustomSizeLimit{900, 450}));

    pane->maxNumberOfConcurrentDownloadsTextField().set_value(5);
    EXPECT_EQ(ZRPreferences::shared().get(core::maxNumberOfConcurrentDownloads), 5);
}

TEST_F(GeneralPaneUI, MoreThanEightConnectionsAreStoredOnlyAfterConfirmation) {
    struct Case {
        const char* name;
        int typed;
        std::optional<std::string> answer;  // none: no question
        std::int64_t stored;
    };
    // The cases share one field and one store, so their order matters. The cancelled nine expects
    // 8 because the case before stored it. The field goes from 4 through 8, 9, 10 and 2 to 64, so
    // each value differs from the one before and counts as a change.
    const Case cases[] = {
        {"eight asks nothing", 8, std::nullopt, 8},  {"nine, cancelled", 9, "Cancel", 8},
        {"ten, continued", 10, "Continue", 10},      {"fewer again asks nothing", 2, std::nullopt, 2},
        {"the most, continued", 64, "Continue", 64},
    };
    pane->loadPreferences();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apptest::AlertAnswerer answers;
        // Cases without an answer queue none, and the count of alerts seen below shows that no
        // question came up.
        if (c.answer) {
            answers.add({*c.answer});
        }
        // No main loop runs between this and the checks, so the question must have been asked and
        // answered by the time set_value returns.
        pane->maximumNumberOfConnectionsPerDownloadTextField().set_value(c.typed);
        EXPECT_EQ(ZRPreferences::shared().get(core::maximumNumberOfConnectionsPerDownload), c.stored);
        EXPECT_EQ(pane->maximumNumberOfConnectionsPerDownloadTextField().get_value_as_int(), c.typed)
            << "the field keeps what was typed";
        // Stops the test on a wrong count, since the alert is indexed below.
        ASSERT_EQ(answers.seen().size(), c.answer ? 1u : 0u);
        if (c.answer) {
            const auto& alert = answers.seen()[0];
            EXPECT_EQ(alert.message,
                      "You have set the value to a fairly high number which can have a great negative impact "
                      "on the downloads.");
            EXPECT_NE(alert.informative.find("It is not recommended to set this value above 8."),
                      std::string::npos);
            // Left to right: Cancel, added first, is the default and stands rightmost.
            EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Continue", "Cancel"}));
        }
    }
}

using testkit::FakeLogind;

// logind is asked on a private bus while this lives.
class SystemBus {
public:
    // The bus is a member and so exists before this body runs, which makes its address available.
    // In the destructor the address is withdrawn first and the bus is destroyed afterwards.
    SystemBus() { ZRLogind::setBusAddress(bus.address()); }
    ~SystemBus() { ZRLogind::setBusAddress(std::nullopt); }
    testkit::PrivateBus bus;
};

TEST_F(GeneralPaneUI, SleepIsStoredOnlyWhenLogindAllowsIt) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;  // none: no logind on the bus
        bool stored;
    };
    // Only "yes" and "challenge" count as permission. The other answers, and a bus on which nobody
    // answers, must end in the notice and an unticked box.
    const Case cases[] = {
        {"allowed", "yes", true},           {"allowed after the system asks", "challenge", true},
        {"refused", "no", false},           {"not available", "na", false},
        {"no logind", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bus, so no service from an earlier case can answer. It is
        // declared before the fake logind, which therefore goes first when the case ends.
        SystemBus system;
        ASSERT_TRUE(system.bus.isRunning());
        std::optional<FakeLogind> logind;
        if (c.answer) {
            logind.emplace(system.bus);
            logind->answer = *c.answer;
        }
        // An earlier case may have stored true. Storing false and loading unticks the box, so that
        // ticking it below is a change, and gives the refused cases a stored value that must
        // remain.
        ZRPreferences::shared().set(ZRPreferencesUI::putComputerToSleepKey, false);
        pane->loadPreferences();
        apptest::AlertAnswerer answers;
        // A refusal brings up a notice, and its button has to be queued before the box is ticked.
        if (!c.stored) {
            answers.add({"OK"});
        }
        pane->putComputerToSleepButton().set_active(true);
        // The answer comes over the bus, after set_active has returned. The pane's flag falls when
        // the question is over, including when there is no logind.
        ASSERT_TRUE(apptest::waitFor([&] { return !pane->isAskingWhetherTheComputerMaySleep(); }, 20));
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(ZRPreferences::shared().get(ZRPreferencesUI::putComputerToSleepKey), c.stored);
        EXPECT_EQ(pane->putComputerToSleepButton().get_active(), c.stored);
        ASSERT_EQ(answers.seen().size(), c.stored ? 0u : 1u);
        if (!c.stored) {
            EXPECT_EQ(answers.seen()[0].message, "Lumora is not allowed to put this computer to sleep.");
            // Compares the stored entry itself, so that an entry removed by the refusal is not
            // mistaken for one left at false.
            EXPECT_EQ(ZRPreferences::shared().value(ZRPreferencesUI::putComputerToSleepKey.key),
                      PropertyList(false))
                << "the stored setting is left as it was";
        } else {
            // Permission has to put the setting into the file at once, not only into memory.
            const auto stored = onDisk(ZRPreferencesUI::putComputerToSleepKey.key);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(stored->asBoolean());
        }
        if (logind) {
            EXPECT_EQ(logind->calls.size(), 1u);
            // Turning it off asks nobody.
            pane->putComputerToSleepButton().set_active(false);
            // There is no event to wait for when nothing should happen, so the loop runs for a
            // fixed time in which a stray call could still arrive.
            testkit::runMainLoopFor(std::chrono::milliseconds(200));
            EXPECT_EQ(logind->calls.size(), 1u);
            EXPECT_FALSE(ZRPreferences::shared().get(ZRPreferencesUI::putComputerToSleepKey));
        }
    }
}

TEST_F(GeneralPaneUI, AnAnswerToSleepThatCameTooLateStoresNothing) {
    SystemBus system;
    ASSERT_TRUE(system.bus.isRunning());
    FakeLogind logind(system.bus);
    // The fake records the call but keeps its answer back until release, which leaves time to
    // change the box in between.
    logind.holding = true;
    pane->loadPreferences();
    pane->putComputerToSleepButton().set_active(true);
    // Makes sure that the question is under way before the box is turned off; otherwise the test
    // would not exercise a late answer.
    ASSERT_TRUE(apptest::waitFor([&] { return logind.calls.size() == 1; }));
    EXPECT_FALSE(ZRPreferences::shared().get(ZRPreferencesUI::putComputerToSleepKey))
        << "not before the answer";
    pane->putComputerToSleepButton().set_active(false);
    logind.release();
    // The released answer has to travel over the bus, and it should leave no trace to wait for, so
    // a fixed half second is given.
    testkit::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(ZRPreferences::shared().get(ZRPreferencesUI::putComputerToSleepKey));
    EXPECT_FALSE(pane->putComputerToSleepButton().get_active());
}

TEST_F(GeneralPaneUI, ResetingWarningsBringsBackTheQuestionsAndNotices) {
    using Window = ZRGuidedExtractionWindowController;
    auto& preferences = ZRPreferences::shared();
    preferences.set(Window::kSuppressPlaylistPromptKey, PropertyList(true));
    preferences.set(Window::kAutomaticPlaylistKey, PropertyList(false));
    preferences.set(core::informedAboutLittleSnitchAndHandsOff, true);
    preferences.set(ZRDragOperationProcessor::didInformAboutBilibiliKey, true);
    pane->loadPreferences();
    apptest::AlertAnswerer none;
    // Emitting the signal runs the handler before the call returns, so the checks can follow
    // directly.
    g_signal_emit_by_name(pane->resetWarningsButton().gobj(), "clicked");

    EXPECT_FALSE(preferences.boolean(Window::kSuppressPlaylistPromptKey, true)) << "Add All asks again";
    EXPECT_FALSE(preferences.get(core::informedAboutLittleSnitchAndHandsOff));
    EXPECT_FALSE(preferences.boolean(Window::kAutomaticPlaylistKey, true)) << "the remembered answer stays";
    EXPECT_TRUE(preferences.get(ZRDragOperationProcessor::didInformAboutBilibiliKey)) << "nothing resets it";
    EXPECT_TRUE(none.seen().empty());
    // Resetting writes false, it does not remove the entry, and the file has it by the time the
    // click is handled.
    EXPECT_EQ(onDisk(Window::kSuppressPlaylistPromptKey), PropertyList(false));
}

TEST_F(GeneralPaneUI, ManagingWebsiteDataOpensItsSheetOverThePreferences) {
    // Lists the visible windows that are transient for the preferences window. It looks afresh at
    // each call, so the same function serves before, during and after the sheet.
    auto sheets = [&] {
        std::vector<Gtk::Window*> found;
        for (auto* window : Gtk::Window::list_toplevels()) {
            if (window->get_visible() && window->get_transient_for() == &controller->window()) {
                found.push_back(window);
            }
        }
        return found;
    };
    // Without this a window left open earlier could be counted as the sheet.
    ASSERT_TRUE(sheets().empty());
    g_signal_emit_by_name(pane->clearCookiesButton().gobj(), "clicked");
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return sheets().size() == 1; }));
    EXPECT_TRUE(sheets().front()->get_modal());
    // A hidden window no longer passes the visibility test in sheets, whether or not it has been
    // destroyed.
    sheets().front()->hide();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(sheets().empty());
}

TEST_F(GeneralPaneUI, ThePaneIsDrawnWhole) {
    // The custom size shows the width and height fields, which the pictures would otherwise lack.
    ZRPreferences::shared().set(core::qualitySelectionPreference, Quality::customSize);
    pane->loadPreferences();
    savePictures("preferences-general");
    // And its end, scrolled to.
    Gtk::Widget* scroller = &pane->view();
    // Climbs from the pane's view to the nearest scrolled window around it. Without one the loop
    // ends on null, which the assertion catches.
    while (scroller && !dynamic_cast<Gtk::ScrolledWindow*>(scroller)) {
        scroller = scroller->get_parent();
    }
    ASSERT_NE(scroller, nullptr);
    auto adjustment = static_cast<Gtk::ScrolledWindow*>(scroller)->get_vadjustment();
    // The adjustment limits its value to upper minus the page size, so asking for upper lands at
    // the very end. With an upper of 900 and a page of 600 the value becomes 300.
    adjustment->set_value(adjustment->get_upper());
    savePictures("preferences-general-end");
}

}  // namespace
