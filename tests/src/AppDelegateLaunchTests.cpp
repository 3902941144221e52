/*
 * Starts the real application inside the test process and checks the launch steps the delegate
 * records, together with what those steps leave behind in preferences, windows, menus, the D-Bus
 * service and the status item. A test sets its preferences and, where needed, its private desktop
 * session first, because launch reads them, and then hands a body to the fixture's run(). That
 * copies the step list when the delegate is created and calls the body with the running delegate.
 * Much of what is checked sits in shared singletons that outlive a launch, so the fixture and some
 * tests put that state back afterwards.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRLinkFilterWindowController.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "VarquineCore/VQPrivacyPolicyRule.h"
#include "VarquineUI/VQPrivacyPolicyPreferencesViewController.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRAppDelegate.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ZRLumoraApplicationStateProvider.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppTestSupport.h"
#include "src/support/PrivateSession.h"
#include "src/support/RunningLumora.h"
#include "testkit/BusFixture.h"
#include "testkit/TestEnvironment.h"
#include "ui/history/ZRHistoryWindowController.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/main_window/ZRMainWindowQueueManager.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"
#include "utils/SandboxMigration.h"

namespace fs = std::filesystem;

namespace {

// Gives a test a clean set of preferences and a launch that needs no user, and keeps the steps
// recorded at the delegate's creation so that a body can tell them from the later ones.
class AppDelegateLaunchUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // The reset has to come before the values below: set on the earlier shared object, they
        // would be dropped with it. A test that needs another value overrides it after this,
        // before calling run().
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        // The links these tests hand over lead nowhere; on a slow machine their processing fails
        // before the test ends, and the one-time failure alert would wait for an answer.
        ZRPreferences::shared().set(ZRMainWindowQueueManager::didShowSupportButtonHelpPopoverKey, true);
        // The introduction waits for the user; only the first-launch test answers it.
        ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, true);
    }

    void TearDown() override {
        // The settings window goes while the environment of the base class still stands. The
        // shared preferences are dropped last, so nothing torn down before them can leave a
        // changed object for the next test.
        ZRPreferencePanesWindowController::destroySharedController();
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    // Blocks for a whole application life: launch, body, quit. The second callback runs at the
    // delegate's creation, before the later steps are recorded, and a second call within a test
    // overwrites the list the first one stored.
    void run(const std::function<void(ZRAppDelegate&)>& body) {
        apptest::runLumora(
            body, [this](ZRAppDelegate& delegate) { launchStepsAtCreation = delegate.launchSteps(); });
    }

    // A copy, since the delegate's own list keeps growing. Its length therefore marks where the
    // steps after creation begin in delegate.launchSteps().
    std::vector<std::string> launchStepsAtCreation;
};

// Compares the complete step list in two halves, so a step that is added, dropped or moved fails
// here and the expected lists have to change with it. The rest of the body checks the effects of
// those steps.
TEST_F(AppDelegateLaunchUI, AFreshProfileLaunchesInTheOrderOfTheSteps) {
    // Left over from an earlier run.
    const fs::path temporary = ZRPathUtilities::temporaryDirectory();
    // The folder gets a leftover file before launch. Without it, the later check for an empty
    // folder would also pass if nothing had been cleared.
    fs::create_directories(temporary);
    testkit::writeFile(temporary / "stale.part", "old");

    // The introduction comes first, modally; Skip ends it and the launch goes on.
    ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, false);
    // Declared out here because the timer sets it during launch, while the body, which runs later,
    // reads it.
    bool introductionShown = false;
    // The introduction blocks launch in a modal loop, so the body cannot dismiss it. A timer still
    // runs in that loop and looks every 20 ms.
    sigc::connection skip = Glib::signal_timeout().connect(
        [&] {
            auto& intro = ZRIntroWindowController::shared();
            if (!intro.window().get_visible()) {
                // Returning true keeps the timer going until the window is up; the false further
                // down ends it after one click.
                return true;
            }
            // Read before the click, since Skip ends the modal state. The body then checks the
            // flag, which also proves that launch had waited for the introduction.
            introductionShown = ZRApplication::shared().isRunningModal();
            EXPECT_EQ(intro.controllers().front(), &intro.welcomePageController());
            g_signal_emit_by_name(intro.skipButton().gobj(), "clicked");
            return false;
        },
        20);
    run([&](ZRAppDelegate& delegate) {
        EXPECT_TRUE(introductionShown);
        // Nine steps belong to the creation of the delegate. Removing the temporary folder comes
        // before creating it, and that order is what leaves it present but empty.
        EXPECT_EQ(
            launchStepsAtCreation,
            (std::vector<std::string>{
                "ZRLocalizationCenter.registerBundle", "SandboxMigration.performIfNecessary",
                "ZRLaunchQueueResetter.checkForOptionKeyHeldDownOrPreviousCrash", "removeTemporaryDirectory",
                "createTemporaryDirectory", "_updateAppearance", "observeAppearanceSettingsDidChange",
                "ZRApplicationSetup.applicationStateProvider", "sharedDelegate"}));
        // Some steps run only after the window's first frame, so the list is still growing when
        // the body starts. The slice below needs the finished list, hence a wait of up to five
        // seconds for the last step and an ASSERT that stops the test without it.
        ASSERT_TRUE(apptest::waitFor(
            [&] { return delegate.launchSteps().back() == "_detectLittleSnitchOrHandsOff"; }, 5));
        // Skips as many entries as were recorded at creation: with the nine above, the slice
        // starts at index 9, which is "setActivationPolicy".
        const std::vector<std::string> afterCreation(
            delegate.launchSteps().begin() + launchStepsAtCreation.size(), delegate.launchSteps().end());
        EXPECT_EQ(afterCreation,
                  (std::vector<std::string>{
                      "setActivationPolicy", "VQAppDelegate.applicationDidFinishLaunching",
                      "servicesProvider", "mainWindowDelegate", "setupSupport", "setupPreferences",
                      "setupUserNotifications", "userGuidedExtractionDelegate", "ZRMorvaneIntegration.shared",
                      "ZRIntroWindowController.presentIfNecessary", "showMainWindow",
                      // What the window's first frame does not need comes after it.
                      "ZRCompletedDownloadsController.shared", "updateMainMenuBar",
                      "registerForSettingsMenuAndTouchBarUpdates", "scheduleNetworkToolWarnings",
                      "registerSafariExtension", "CustomIntegrationsOnlineRegistry.initialize",
                      "_detectAdLock", "_detectLittleSnitchOrHandsOff"}));

        // What the steps did to the engine and the kits.
        EXPECT_TRUE(fs::is_directory(temporary));
        // Fails if stale.part survived, so it shows that the folder was really cleared and not
        // merely found.
        EXPECT_TRUE(fs::is_empty(temporary)) << "the engine's scratch folder starts empty";
        EXPECT_EQ(ZRAppDelegate::sharedDelegate(), &delegate);
        // The casts check the concrete type behind the interface pointer: the application's own
        // class has to be installed there, and a null or different provider gives nullptr.
        EXPECT_NE(dynamic_cast<ZRLumoraApplicationStateProvider*>(
                      ZRApplicationSetup::shared().applicationStateProvider().get()),
                  nullptr);
        EXPECT_NE(dynamic_cast<const ZRPreferencesUI::ReflectablePreferences*>(
                      ZRPreferences::shared().reflectablePreferences().get()),
                  nullptr);
        EXPECT_EQ(ZRLinkFilterWindowController::userGuidedExtractionDelegate(), &delegate);
        auto* preferences = ZRPreferencePanesWindowController::shared();
        ASSERT_NE(preferences, nullptr);
        // The sum of the three sections listed in the next test: 5 + 3 + 7 panes. A new pane
        // changes both places.
        EXPECT_EQ(preferences->panes().size(), 15u);
        EXPECT_FALSE(preferences->window().get_visible()) << "built, not shown";
        EXPECT_EQ(ZRApplication::shared().activationPolicy(), ZRApplication::ActivationPolicy::Regular);
        EXPECT_TRUE(delegate.mainWindow().get_visible());
        EXPECT_EQ(ZRApplication::shared().mainWindow(), &delegate.mainWindow());
        EXPECT_EQ(ZRApplication::shared().gtkApplication()->get_menubar(), delegate.mainMenu());

        // Stored at once: the next launch skips both.
        ZRPreferences::resetSharedForTesting();
        // With the shared object dropped just above, these values have to come from the store and
        // not from memory.
        EXPECT_TRUE(ZRPreferences::shared().boolean(SandboxMigration::kDidPerformSandboxMigrationKey));
        EXPECT_TRUE(ZRPreferences::shared().get(ZRIntroWindowController::kFirstLaunchKey));
    });
    // Harmless once the timer has ended itself. If the introduction never appeared, the timer
    // would still be alive with a reference to a local variable of this test.
    skip.disconnect();
}

// Pins down the grouping of the panes as well as their order, by class name, and then the rules
// offered by the privacy pane. Moving a pane to another section fails even if the overall order
// stays the same.
TEST_F(AppDelegateLaunchUI, ThePreferencesWindowGetsItsPanesInOrderAndThePrivacyPaneItsRules) {
    run([](ZRAppDelegate&) {
        const std::vector<std::vector<std::string>> expected = {
            {"ZRGeneralPreferencesViewController", "ZRAppearancePreferencesViewController",
             "ZRFilePreferencesViewController", "ZRHistoryPreferencesViewController",
             "ZRBrowserExtensionsController"},
            {"ZRPostprocessingPreferencesViewController", "ZRSubtitlesPreferencesViewController",
             "ZRNetworkPreferencesViewController"},
            {"ZRSupportedSitesViewController", "ZRCustomIntegrationsPreferencesViewController",
             "ZRSearchEnginesViewController", "VQPrivacyPolicyPreferencesViewController",
             "ZRAdvancedPreferencesViewController", "ZRUpdatesViewController",
             "ZRExperimentalFeaturesViewController"},
        };
        const auto& sections = ZRPreferencePanesWindowController::shared()->sections();
        // Has to stop the body on a mismatch, because the loop uses the same index for both lists.
        ASSERT_EQ(sections.size(), expected.size());
        for (std::size_t i = 0; i < sections.size(); ++i) {
            // The sections are separated without a heading, so the title has to be unset.
            EXPECT_FALSE(sections[i].title);
            std::vector<std::string> names;
            for (const auto& pane : sections[i].panes) {
                names.push_back(pane->className());
            }
            EXPECT_EQ(names, expected[i]) << "section " << i + 1;
        }

        const auto& rules = VQPrivacyPoliciesProvider::privacyPolicies();
        // The rules are read by index below, so a wrong count must end the body here.
        ASSERT_EQ(rules.size(), 3u);
        EXPECT_EQ(rules[0].key.key, VQPrivacyPolicyRule::analyticsRule().key.key);
        EXPECT_EQ(rules[1].title, "Enable Top Downloads Feature");
        EXPECT_EQ(rules[1].key.key, ZRCorePreferences::disableTopDownloadsButton.key);
        // The title says "Enable" while the stored key says disable, so the rule has to be
        // inverted: switched on in the pane means false in the preferences. The other two rules
        // store what they show.
        EXPECT_TRUE(rules[1].isInverted);
        EXPECT_EQ(rules[2].title, "Send Anonymous Site Statistics");
        EXPECT_EQ(rules[2].key.key, ZRCorePreferences::sendAnonymousStatistics.key);
        EXPECT_FALSE(rules[2].isInverted);
        EXPECT_FALSE(rules[0].isInverted);
        // Indices count from zero: section 2, pane 3 is the fourth name in the third list above.
        // The cast confirms the object's type, where the loop compared only its reported name.
        const auto& third = ZRPreferencePanesWindowController::shared()->sections().at(2);
        EXPECT_NE(dynamic_cast<VQPrivacyPolicyPreferencesViewController*>(third.panes.at(3).get()), nullptr);
    });
}

// With neither a Dock icon nor a status item the user could not reach the application. Launch
// answers that by switching the status item on, and this desktop can show it, so no window is
// needed.
TEST_F(AppDelegateLaunchUI, WithoutDockIconAndStatusItemTheStatusItemIsSwitchedOnAndNoWindowShows) {
    // Created before run() and destroyed after it, so the status area is there for the whole
    // launch.
    apptest::PrivateSession desktop(true);  // whose status area shows the item
    ASSERT_TRUE(desktop.isReady());
    ZRPreferencesUI::setShowIconInDock(false);
    ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, false);
    // Written out before launch, so that a launch reading the store finds the same values.
    ZRPreferences::shared().synchronize();
    run([](ZRAppDelegate& delegate) {
        EXPECT_EQ(ZRApplication::shared().activationPolicy(), ZRApplication::ActivationPolicy::Accessory);
        const auto& steps = delegate.launchSteps();
        EXPECT_NE(std::find(steps.begin(), steps.end(), "showLumoraInMenuBar"), steps.end());
        EXPECT_EQ(std::find(steps.begin(), steps.end(), "showMainWindow"), steps.end());
        // Whether a status area exists is learned asynchronously. Checking for the window before
        // the answer is known would prove nothing.
        ASSERT_TRUE(apptest::waitFor([] { return ZRStatusBarItem::shared().knowsStatusArea(); }));
        // A window that wrongly opens might do so a little after the answer; the extra 200 ms let
        // that happen before the check that it is hidden.
        testkit::runMainLoopFor(std::chrono::milliseconds(200));
        EXPECT_FALSE(delegate.mainWindow().get_visible());
        EXPECT_TRUE(ZRStatusBarItem::shared().isShown());
        ZRPreferences::resetSharedForTesting();
        EXPECT_TRUE(ZRPreferences::shared().get(ZRPreferencesUI::showLumoraInMenuBarKey)) << "stored";

        // Reopening opens the status item's popover, and leaves it open.
        auto& view = ZRStatusBarItem::shared().itemView();
        EXPECT_FALSE(view.isPopoverShown());
        EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
        EXPECT_TRUE(view.isPopoverShown());
        // The second call is the point: a reopen that toggled the popover would close it again
        // here.
        EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
        EXPECT_TRUE(view.isPopoverShown());
        EXPECT_FALSE(delegate.mainWindow().get_visible());
    });
}

// The application always has a way back: where the desktop shows no status
// items (GNOME as it comes), the window is it.
TEST_F(AppDelegateLaunchUI, WithoutDockIconWhereTheDesktopShowsNoStatusItemsTheMainWindowOpens) {
    // Both settings must end the same way, since a wanted status item is no help where none can be
    // shown. Each pass gets its own session and its own launch, and the trace names the pass that
    // failed.
    for (const bool statusItemWanted : {false, true}) {
        SCOPED_TRACE(statusItemWanted ? "status item on" : "status item off");
        apptest::PrivateSession desktop(false);
        ASSERT_TRUE(desktop.isReady());
        ZRPreferencesUI::setShowIconInDock(false);
        ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, statusItemWanted);
        ZRPreferences::shared().synchronize();
        run([](ZRAppDelegate& delegate) {
            EXPECT_EQ(ZRApplication::shared().activationPolicy(), ZRApplication::ActivationPolicy::Accessory);
            // The window is not expected at once: launch first has to learn that there is no
            // status area. The ASSERT keeps the reopen checks from running against a window that
            // never came.
            ASSERT_TRUE(apptest::waitFor([&] { return delegate.mainWindow().get_visible(); }, 10))
                << "the window opens once the desktop answered";
            const auto& steps = delegate.launchSteps();
            EXPECT_NE(std::find(steps.begin(), steps.end(), "showMainWindowWithoutStatusArea"), steps.end());
            // The two queries differ here: isVisible() tells that the item is wanted, isShown()
            // that the desktop displays it. In the pass that starts with the item off, launch must
            // have switched it on.
            EXPECT_TRUE(ZRStatusBarItem::shared().isVisible()) << "wanted, should a status area come";
            EXPECT_FALSE(ZRStatusBarItem::shared().isShown());

            // Reopening brings the window back, not a popover of an item nobody sees.
            auto& view = ZRStatusBarItem::shared().itemView();
            // Hidden first, so that the window becoming visible again can be put down to the
            // reopen.
            delegate.mainWindow().set_visible(false);
            EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
            EXPECT_TRUE(apptest::waitFor([&] { return delegate.mainWindow().get_visible(); }));
            EXPECT_FALSE(view.isPopoverShown());
        });
        ZRPreferences::resetSharedForTesting();
    }
}

TEST_F(AppDelegateLaunchUI, DebugModeRunsTheEnginesSelfTestAndKeepsTheInternalMenu) {
    // Has to be set before run(), because the self-test is among the steps recorded at the
    // delegate's creation.
    ZRApplicationSetup::shared().setRunningInDebugMode(true);
    run([&](ZRAppDelegate& delegate) {
        EXPECT_NE(std::find(launchStepsAtCreation.begin(), launchStepsAtCreation.end(),
                            "ZRDownloader.performSelfTest"),
                  launchStepsAtCreation.end());
        const auto& menu = delegate.mainMenu();
        bool hasInternal = false;
        for (int i = 0; i < menu->get_n_items(); ++i) {
            // Compares the submenu object itself, not a label. Items without a submenu give null,
            // and |= keeps an earlier match.
            hasInternal |= menu->get_item_link(i, Gio::MenuModel::Link::SUBMENU) == delegate.internalMenu();
        }
        EXPECT_TRUE(hasInternal);

        // The header bar's menu has its items too.
        std::function<bool(const Glib::RefPtr<Gio::MenuModel>&)> offersDebugger =
            [&](const Glib::RefPtr<Gio::MenuModel>& model) {
                // Searches depth first. An item may carry an action, a section or neither, so the
                // action is tested for null before it is cast. The function calls itself for
                // nested sections, which is why it is a named std::function.
                for (int i = 0; i < model->get_n_items(); ++i) {
                    const auto action = model->get_item_attribute(i, Gio::MenuModel::Attribute::ACTION,
                                                                  Glib::VariantType("s"));
                    if (action &&
                        Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(action).get() ==
                            "app.debug-downloader") {
                        return true;
                    }
                    // Follows sections but not submenus: the debug item has to be directly in the
                    // flat menu for this to find it.
                    if (auto section = model->get_item_link(i, Gio::MenuModel::Link::SECTION);
                        section && offersDebugger(section)) {
                        return true;
                    }
                }
                return false;
            };
        EXPECT_TRUE(offersDebugger(delegate.primaryMenu()));
    });
    // The flag lives in the shared setup object, which outlasts this launch; left on, it would add
    // the self-test step to the exact list the first test expects.
    ZRApplicationSetup::shared().setRunningInDebugMode(false);
}

TEST_F(AppDelegateLaunchUI, TheServicesOfTheRunningApplicationHandTheirLinksToTheEngine) {
    run([](ZRAppDelegate&) {
        auto connection = ZRApplication::shared().gtkApplication()->get_dbus_connection();
        ASSERT_TRUE(connection);
        // The application calls itself as another program would; the wait allows for a loaded machine.
        testkit::BusReply reply;
        // Sender and receiver are the same connection. The argument is a tuple holding one array
        // of strings, here with a single link.
        ASSERT_TRUE(testkit::callBusMethod(reply, connection->gobj(), connection->gobj(),
                                           ZRAppDelegate::kServicesObjectPath,
                                           ZRAppDelegate::kServicesInterfaceName, "DropURLsOnDockIcon",
                                           g_variant_new_parsed("(['http://127.0.0.1:9/served.mp4'],)")));
        ASSERT_TRUE(reply.value) << reply.error;
        // A successful reply does not mean that the link has reached the queue yet, so the queue
        // is polled for up to 30 seconds.
        ASSERT_TRUE(
            apptest::waitFor([] { return ZRDownloadsController::shared().numberOfDownloaders() == 1; }, 30));
        EXPECT_EQ(ZRDownloadsController::shared().downloaders().front()->url().absoluteString(),
                  "http://127.0.0.1:9/served.mp4");
        auto& queue = ZRDownloadsController::shared();
        // The shared queue outlives this body, and a link left in it would be found by a later
        // launch.
        queue.removeDownloaders(queue.downloaders());
    });
}

// The dialog controller is shared and outlives each launch, while the delegate does not. The
// delegate therefore has to be taken out of the dialog when it goes, or the dialog would keep a
// dangling pointer.
TEST_F(AppDelegateLaunchUI, TheSupportDialogLetsGoOfADelegateThatIsGone) {
    run([](ZRAppDelegate& delegate) {
        // Converted to the interface type first, so that the comparison uses the same base pointer
        // that the dialog hands out.
        const VQSettingsWarningProvider* provider = &delegate;
        EXPECT_EQ(VQSupportDialogWindowController::shared().settingsWarningsProvider(), provider);
    });
    EXPECT_EQ(VQSupportDialogWindowController::shared().settingsWarningsProvider(), nullptr)
        << "the dialog lives on; the next launch asks it for warnings first";
    // With no provider set, asking for warnings has to give an empty list and not reach through
    // the null pointer.
    EXPECT_TRUE(VQSupportDialogWindowController::shared().settingsWarnings().empty());
}

}  // namespace
