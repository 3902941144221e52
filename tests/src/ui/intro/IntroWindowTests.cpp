/*
 * Drives the introduction and what's-new windows through their real buttons and checks the pages,
 * stored preferences, alerts and web addresses that result. The controller, preferences, update
 * provider and web page opener are reached through shared state, so the fixture resets the
 * controller, the first-launch key and the opener around each test. A modal run blocks its caller,
 * so tests that enter one schedule their button press or closing call on a timer beforehand. Tests
 * that need no modal run call windowDidLoad or take a page from the controller and work on it
 * directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "Updating/PLUpdateProvider.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/intro/ZRIntroPages.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/intro/ZRWhatsNewWindowController.h"
#include "ui/preferences/ChromeGuidedInstallationViewController.h"
#include "ui/preferences/ZRBrowserInstaller.h"
#include "ui/support/ZRWebPage.h"

namespace {

namespace core = ZRCorePreferences;

// The folders the desktop was asked to open, instead of opening them.
class OpenedFolders : public ZRWorkspace {
public:
    // Registers itself as the shared workspace for exactly its own lifetime, so it has to be
    // declared before the code that opens folders and stay in scope until the result is checked.
    OpenedFolders() { ZRWorkspace::setShared(this); }
    ~OpenedFolders() override { ZRWorkspace::setShared(nullptr); }
    bool openFile(const std::filesystem::path& path) override {
        // Returning true reports the folder as opened, so the caller goes on as it would after a
        // success.
        opened.push_back(path.string());
        return true;
    }
    std::vector<std::string> opened;
};

// A fresh introduction for each test, as a new launch finds it.
class IntroWindowUI : public UITestBase {
protected:
    // The base class sets up first. The controller is then dropped so that no page position or
    // page list carries over from an earlier test, and the key is set to false so that
    // presentIfNecessary has something to present.
    void SetUp() override {
        UITestBase::SetUp();
        ZRIntroWindowController::resetSharedForTesting();
        ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, false);
        // Web addresses end up in the fixture's list instead of a browser. The lambda holds this,
        // so TearDown has to replace it before the fixture goes away.
        ZRWebPage::setOpener([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
    }
    void TearDown() override {
        ZRIntroWindowController::resetSharedForTesting();
        ZRWebPage::setOpener({});
        apptest::dismissAlerts();
        UITestBase::TearDown();
    }

    static std::vector<std::string> pageNames(const ZRIntroWindowController& intro) {
        std::vector<std::string> names;
        for (auto* page : intro.controllers()) {
            names.push_back(page->identifier());
        }
        return names;
    }

    // Presses a button of the window from inside its modal run.
    static void pressLater(Gtk::Button& button, std::vector<std::string>* seen = nullptr) {
        // Has to be called before the modal run starts, since nothing after that call executes
        // until the run ends. The button and the list are held by reference and pointer and must
        // still exist when the timer fires 50 ms later, from the main loop of the run.
        Glib::signal_timeout().connect_once(
            [&button, seen] {
                // The page is read before the click, as the click may change it or end the run.
                if (seen) {
                    seen->push_back(ZRIntroWindowController::shared().currentPage()->identifier());
                }
                g_signal_emit_by_name(button.gobj(), "clicked");
            },
            50);
    }

    std::vector<std::string> opened;
};

TEST_F(IntroWindowUI, TheFirstLaunchRunsEveryPageInOrderAndIsRememberedWhenItEnds) {
    auto& intro = ZRIntroWindowController::shared();
    std::vector<std::string> seen;
    // Next through every page, recording each; Next on the last ends the run.
    sigc::connection step = Glib::signal_timeout().connect(
        [&] {
            // The timer can tick before the window is up or after the last page has closed it.
            // Without this check such a tick would record a page twice or press Next outside the
            // run.
            if (intro.window().get_visible()) {
                seen.push_back(intro.currentPage()->identifier());
                g_signal_emit_by_name(intro.nextButton().gobj(), "clicked");
            }
            return true;
        },
        30);
    ZRIntroWindowController::presentIfNecessary();
    // The handler returns true and so would repeat for good. It refers to locals of this test and
    // must be gone before they are.
    step.disconnect();
    const std::vector<std::string> expected = {"welcomePage",           "basicPreferencesPage",
                                               "browserExtensionsPage", "whatsNewPage",
                                               "quickStartPage",        "morvaneOfferPage"};
    // Two separate claims: the controller holds these pages in this order, and pressing Next
    // visits each of them once in the same order.
    EXPECT_EQ(pageNames(intro), expected);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(intro.window().get_visible());
    EXPECT_FALSE(ZRApplication::shared().isRunningModal());
    // Stored at once.
    ZRPreferences::resetSharedForTesting();
    // Read through a newly created preferences object, so a value that lived only in the old
    // object would not pass.
    EXPECT_TRUE(ZRPreferences::shared().get(ZRIntroWindowController::kFirstLaunchKey));

    // A later launch shows nothing.
    ZRIntroWindowController::resetSharedForTesting();
    ZRIntroWindowController::presentIfNecessary();
    // Stronger than checking that the window is hidden: with the key set, the window is not even
    // built.
    EXPECT_FALSE(ZRIntroWindowController::shared().isWindowLoaded());
}

TEST_F(IntroWindowUI, QuickStartAndAnAgreementAfterTheFirstLaunchLeaveOutTheirPages) {
    struct Case {
        bool showsAgreement;
        bool firstLaunchDone;
        std::vector<std::string> pages;
    };
    // Without the agreement the list is the two-page quick start, whatever the key says. With the
    // agreement and the key already true, the list is the full one less whatsNewPage.
    const std::vector<Case> cases = {
        {false, false, {"quickStartPage", "morvaneOfferPage"}},
        {false, true, {"quickStartPage", "morvaneOfferPage"}},
        {true,
         true,
         {"welcomePage", "basicPreferencesPage", "browserExtensionsPage", "quickStartPage",
          "morvaneOfferPage"}},
    };
    for (const auto& c : cases) {
        // Each case needs a controller of its own, as the flag has to be set before runModal and
        // the pages of the previous case must not remain.
        ZRIntroWindowController::resetSharedForTesting();
        ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, c.firstLaunchDone);
        auto& intro = ZRIntroWindowController::shared();
        intro.setShowsAgreement(c.showsAgreement);
        // Skip is pressed on the first page shown, yet the comparison below covers the whole list:
        // controllers() returns the pages of the run, not the ones visited.
        pressLater(intro.skipButton());
        intro.runModal();
        EXPECT_EQ(pageNames(intro), c.pages);
        // The quick start never touches the first-launch key.
        EXPECT_EQ(ZRPreferences::shared().get(ZRIntroWindowController::kFirstLaunchKey), c.firstLaunchDone);
    }
}

TEST_F(IntroWindowUI, PreviousNeverGoesBelowTheFirstPageAndSkipEndsTheRun) {
    auto& intro = ZRIntroWindowController::shared();
    // Loads the window without a modal run, so the paging below can be checked step by step after
    // each call.
    intro.windowDidLoad();
    EXPECT_EQ(intro.currentPage(), &intro.welcomePageController());
    EXPECT_FALSE(intro.previousButton().get_visible()) << "no page before the first";
    // The button is hidden here, so the page's own method is called to test the lower limit itself
    // and not just the missing button.
    intro.welcomePageController().previous();
    EXPECT_EQ(intro.currentPage(), &intro.welcomePageController());
    intro.welcomePageController().next();
    EXPECT_EQ(intro.currentPage(), &intro.basicPreferencesController());
    EXPECT_TRUE(intro.previousButton().get_visible());
    g_signal_emit_by_name(intro.previousButton().gobj(), "clicked");
    EXPECT_EQ(intro.currentPage(), &intro.welcomePageController());
    // Emitting the signal reaches the handler even though the button is hidden again on the first
    // page, so the limit is tested by this route as well.
    g_signal_emit_by_name(intro.previousButton().gobj(), "clicked");
    EXPECT_EQ(intro.currentPage(), &intro.welcomePageController());

    // Skip on the second page ends the session; the key is then set.
    intro.welcomePageController().next();
    std::vector<std::string> seen;
    // The key is still false from SetUp, so the call below does start a run. The page noted at the
    // press shows that presenting keeps the current page instead of going back to the first.
    pressLater(intro.skipButton(), &seen);
    ZRIntroWindowController::presentIfNecessary();
    EXPECT_EQ(seen, std::vector<std::string>{"basicPreferencesPage"}) << "a second run goes on where it was";
    EXPECT_TRUE(ZRPreferences::shared().get(ZRIntroWindowController::kFirstLaunchKey));
}

TEST_F(IntroWindowUI, TheBasicSettingsPageShowsTheSettingsAndWritesOnlyWhatTheUserChanges) {
    auto& preferences = ZRPreferences::shared();
    // These values are stored before the page is first asked for, so that the checks below show
    // the page taking them over.
    preferences.set(core::automaticallyStartsDownloads, false);
    preferences.set(core::qualitySelectionPreference, ZRQualitySelectionPreference::hd720);
    preferences.set(core::maxNumberOfConcurrentDownloads, std::int64_t{5});
    preferences.set(core::postprocessingPreference, ZRPostprocessingPreference::audioOnly);
    PLUpdateProvider::shared().setAutomaticallyChecksForUpdates(false);
    PLUpdateProvider::shared().setAutomaticallyDownloadsUpdates(false);

    auto& page = ZRIntroWindowController::shared().basicPreferencesController();
    EXPECT_FALSE(page.automaticallyStartsDownloadsButton().get_active());
    // The menus are compared by position: here 3 stands for hd720 and 0 for best, and in the
    // postprocessing menu 1 is mp4, 2 is audioOnly and 3 the converter. Reordering the entries
    // would break these numbers.
    EXPECT_EQ(page.qualityPreferencePopUpButton().get_selected(), 3u);
    EXPECT_EQ(page.maxNumberOfConcurrentDownloadsTextField().get_value_as_int(), 5);
    EXPECT_EQ(page.postprocessingPopUpButton().get_selected(), 2u);
    EXPECT_FALSE(page.morvanePresetsPopUpButton().get_visible());
    // Showing the page turns nothing on and stores no look.
    EXPECT_FALSE(page.automaticallyDownloadAndInstallUpdatesButton().get_active());
    EXPECT_FALSE(PLUpdateProvider::shared().automaticallyChecksForUpdates());
    EXPECT_FALSE(PLUpdateProvider::shared().automaticallyDownloadsUpdates());
    // The key holds an optional, so this checks that nothing is stored, which differs from a
    // stored false.
    EXPECT_FALSE(preferences.get(ZRBasicPreferencesPageViewController::kDarkModeKey));

    page.qualityPreferencePopUpButton().set_selected(0);
    EXPECT_EQ(preferences.get(core::qualitySelectionPreference), ZRQualitySelectionPreference::best);
    page.automaticallyStartsDownloadsButton().set_active(true);
    EXPECT_TRUE(preferences.get(core::automaticallyStartsDownloads));
    page.maxNumberOfConcurrentDownloadsTextField().set_value(7);
    EXPECT_EQ(preferences.get(core::maxNumberOfConcurrentDownloads), 7);
    // One check button drives two settings of the update provider, both of which were set to false
    // above.
    page.automaticallyDownloadAndInstallUpdatesButton().set_active(true);
    EXPECT_TRUE(PLUpdateProvider::shared().automaticallyChecksForUpdates());
    EXPECT_TRUE(PLUpdateProvider::shared().automaticallyDownloadsUpdates());
    // Toggled from whatever state it shows, so there is a real change whether the page started out
    // dark or light.
    page.useDarkModeButton().set_active(!page.useDarkModeButton().get_active());
    EXPECT_EQ(preferences.get(ZRBasicPreferencesPageViewController::kDarkModeKey),
              std::optional<bool>(page.useDarkModeButton().get_active()));
    EXPECT_TRUE(ZRIntroWindowController::shared().window().has_css_class(
        page.useDarkModeButton().get_active() ? "dark-material" : "light-material"));

    // Without converter presets the converter cannot be chosen.
    apptest::AlertAnswerer answers({{"OK"}});
    // Choosing the converter brings up an alert that is answered from the main loop, hence the
    // wait. Afterwards the menu is back at 2, the earlier choice, and the stored preference has
    // not moved.
    page.postprocessingPopUpButton().set_selected(3);
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_EQ(answers.seen()[0].message, "There are no available presets.");
    EXPECT_EQ(page.postprocessingPopUpButton().get_selected(), 2u);
    EXPECT_EQ(preferences.get(core::postprocessingPreference), ZRPostprocessingPreference::audioOnly);
    page.postprocessingPopUpButton().set_selected(1);
    EXPECT_EQ(preferences.get(core::postprocessingPreference), ZRPostprocessingPreference::mp4);
    // The update provider is shared and this fixture's own SetUp and TearDown do not touch it, so
    // the test leaves it with checks on and downloads off.
    PLUpdateProvider::shared().setAutomaticallyChecksForUpdates(true);
    PLUpdateProvider::shared().setAutomaticallyDownloadsUpdates(false);
}

TEST_F(IntroWindowUI, ThePagesOpenTheirWebPagesAndTheConverterOfferOffersNothingToInstall) {
    auto& intro = ZRIntroWindowController::shared();
    intro.windowDidLoad();
    intro.whatsNewController().view();
    // The cast to a reference throws if the page is of another type, which fails the test at this
    // point.
    dynamic_cast<ZRWhatsNewPageViewController&>(intro.whatsNewController()).learnMore();
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.quenbright.com/lumora/whats-new"});

    auto& offer = intro.morvaneOfferController();
    EXPECT_FALSE(offer.buyOrInstallButton().get_visible());
    EXPECT_FALSE(offer.downloadFreeTrialButton().get_visible());
    EXPECT_NE(offer.detailLabel().get_text().find("no Linux edition"), std::string::npos);

    // Firefox: the bundled extension's folder opens, with the steps to load it.
    OpenedFolders folders;
    // A stand-alone bundle in the temporary home, with a manifest just large enough to exist. The
    // installer has to be pointed at it before the install call, which looks for the firefox
    // folder inside it.
    const auto bundle = testkit::TemporaryHome::root() / "bundle";
    std::filesystem::create_directories(bundle / "firefox");
    testkit::writeFile(bundle / "firefox/manifest.json", "{}");
    ZRBrowserInstaller::setBundledExtensionsFolder(bundle);
    auto& extensions = dynamic_cast<ZRBrowserExtensionsPageController&>(intro.browserExtensionsController());
    apptest::AlertAnswerer answers({{"OK"}});
    extensions.installFirefoxExtension();
    // Stops the test if no alert came, since seen()[0] is read below and needs at least one entry.
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_EQ(folders.opened, std::vector<std::string>{(bundle / "firefox").string()});
    EXPECT_NE(answers.seen()[0].informative.find("about:debugging"), std::string::npos);
    // Chromium browsers: the guided installation.
    extensions.installChromeExtension();
    ASSERT_NE(ChromeGuidedInstallationViewController::current(), nullptr);
    // The assertion above guards this dereference. Dismissing may finish only later in the main
    // loop, so the test waits for current() to become null.
    ChromeGuidedInstallationViewController::current()->dismiss();
    EXPECT_TRUE(
        apptest::waitFor([] { return ChromeGuidedInstallationViewController::current() == nullptr; }));
    // Replaces the temporary path, so later tests do not look for extensions in this test's
    // folder.
    ZRBrowserInstaller::setBundledExtensionsFolder({});
}

TEST_F(IntroWindowUI, TheWhatsNewWindowEndsItsModalRunAndOpensTheReleaseNotes) {
    ZRWhatsNewWindowController whatsNew;
    // Scheduled before runModal blocks. The controller is held by reference and outlives the
    // timer, because done() is what lets runModal return with the stop response.
    Glib::signal_timeout().connect_once([&] { whatsNew.done(); }, 50);
    EXPECT_EQ(ZRApplication::shared().runModal(whatsNew.window()), ZRApplication::kModalResponseStop);
    EXPECT_FALSE(whatsNew.window().get_visible());
    whatsNew.openReleaseNotes();
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.quenbright.com/lumora/rnotes_2.0.html"});
}

}  // namespace
