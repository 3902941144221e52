/*
 * Drives the supported sites pane with five site classes registered for the test, found among the
 * engine's own by their "Qx" prefix. The fixture installs hosts, options and an age question whose
 * callbacks read and write its own members, so a test can watch an edit arrive there. The pane
 * keeps all sites in rows() and the filtered view as indices into it, and most checks go through
 * small helpers that translate between the two. The window has to be destroyed before the classes
 * are unregistered and the callbacks cleared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRParentalControls.h"
#include "LumoraCore/ZRSiteOptions.h"
#include "VarquineUI/VQBooleanOptionViewController.h"
#include "VarquineUI/VQIntegerOptionViewController.h"
#include "VarquineUI/VQMultipleValueOptionViewController.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/preferences/ThemePictures.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRIPAddressForwardingOptionViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "ui/preferences/ZRSupportedSitesViewController.h"

namespace {

using Pane = ZRSupportedSitesViewController;
using Value = ZRSiteOption::Enumerable::Value;

// Site classes of the test's own, beside the engine's.
const ZRDownloaderClass kTube{.name = "QxTube", .downloaderName = "Qx Tube"};
// Differs from kTube's downloader name only in case, which gives the sort a tie to settle and the
// search two hits for one text.
const ZRDownloaderClass kTubeLower{.name = "QxTubeMirror", .downloaderName = "qx tube"};
const ZRDownloaderClass kArchive{.name = "QxArchive", .downloaderName = "Qx Archive"};
const ZRDownloaderClass kNight{.name = "QxNight", .downloaderName = "Qx Night"};
// Registered as an extractor only, so it is listed but has no settings.
const ZRDownloaderClass kPages{.name = "QxPages", .downloaderName = "Qx Pages"};

// A forwarding service that answers only when the test lets it.
class Forwarding : public ZRIPForwardingSite {
public:
    bool isIPForwardingEnabled() const override { return enabled; }
    void setIPForwardingEnabled(bool on) override { enabled = on; }
    // Locked because refreshIPAddress() writes the address from another thread.
    std::string currentIPAddress() const override {
        std::lock_guard lock(mutex);
        return address;
    }
    // Notes whether the calling thread owns the default main context, then blocks until
    // letAnswer(). The wait gives up the mutex, so currentIPAddress() can still return the old
    // address meanwhile. The predicate also covers an answer allowed before the wait began.
    void refreshIPAddress() override {
        std::unique_lock lock(mutex);
        refreshedOnMainThread = g_main_context_is_owner(g_main_context_default());
        released.wait(lock, [this] { return release; });
        address = "203.0.113.9";
    }
    // `release` stays true, so later refreshes return without blocking and a second call, as in
    // TearDown(), does no harm.
    void letAnswer() {
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    }

    std::atomic<bool> enabled = false;
    // Starts as true so that the check for false fails if no refresh ever ran.
    std::atomic<bool> refreshedOnMainThread = true;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::string address = "198.51.100.4";
};

class SupportedSitesPaneUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // Marks the help as already shown, so that its alert does not appear in each test. The
        // help test turns this back.
        ZRPreferences::shared().set(Pane::kDidShowHelpKey, true);
        ZRParentalControls::setAgeQuestion([this](const std::optional<std::string>&) {
            ++questions;
            return confirmsAge;
        });
        // kTube is registered before kTubeLower, and that order decides between their equal names.
        // kPages is left out on purpose.
        for (const auto* type : {&kTube, &kTubeLower, &kArchive, &kNight}) {
            ZRDownloader::registerDownloaderClass(*type);
        }
        // A class that downloads and extracts is listed once; one that only extracts has no settings.
        ZRDownloader::registerExtractor(kTube);
        ZRDownloader::registerExtractor(kPages);
        // Only kTube has "tube.example", so that search finds one site although two share the
        // name. The "18" in kArchive's host lets a search for "18" match by host.
        ZRSiteOptions::setURLHost(kTube, "tube.example");
        ZRSiteOptions::setURLHost(kArchive, "archive18.example");
        ZRSiteOptions::setURLHost(kNight, "night.example");
        ZRSiteOptions::setAdultSite(kNight, true);
        // Five options are offered, but the plain string is of an unknown kind and gets no editor.
        // The editors therefore sit at 0 to 3, with the address forwarding at 3. The callbacks
        // capture the fixture, so they must be forgotten before it goes away.
        ZRSiteOptions::setSiteOptions(kTube, [this] {
            return std::vector<ZRAnySiteOption>{
                ZRSiteOption::Boolean{"Use the mobile site", [this] { return mobile; },
                                      [this](bool on) { mobile = on; }},
                ZRSiteOption::Integer{"Retries", [this] { return retries; },
                                      [this](std::int64_t n) { retries = n; }},
                std::string("a kind this pane does not know"),
                ZRSiteOption::Enumerable{"Region",
                                         {{"eu", "Europe"}, {"us", "America"}},
                                         [this] { return region; },
                                         [this](Value v) { region = v; }},
                ZRSiteOption::IPForwarding{"Forward my address", forwarding},
            };
        });
    }
    void TearDown() override {
        // Comes first so that a refresh still waiting, for instance after a failed assertion, can
        // finish.
        forwarding->letAnswer();
        apptest::dismissAlerts();
        // The pane's rows point at the site classes, so the window goes before they are
        // unregistered.
        ZRPreferencePanesWindowController::destroySharedController();
        testkit::runMainLoopUntilIdle();
        for (const auto* type : {&kTube, &kTubeLower, &kArchive, &kNight, &kPages}) {
            ZRDownloader::unregisterClass(*type);
            ZRSiteOptions::forget(*type);
        }
        // The installed question captures this fixture and must not outlive it.
        ZRParentalControls::setAgeQuestion({});
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // Returns a reference, so a fatal assertion cannot be used here; a missing pane is only
    // recorded as a failure before the return.
    Pane& open() {
        auto& controller =
            ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        pane = dynamic_cast<Pane*>(controller.selectPane("ZRSupportedSitesViewController"));
        EXPECT_NE(pane, nullptr);
        controller.showWindow();
        testkit::runMainLoopUntilIdle();
        return *pane;
    }

    // Calls search() itself, so the list is already filtered when this returns.
    void searchFor(const std::string& text) {
        pane->searchField().set_text(text);
        pane->search();
    }
    // Runs the main loop until idle, so that the age question and a switch that goes back are over
    // before the test looks.
    void setAdultSwitch(bool on) {
        pane->includeAdultSitesButton().set_active(on);
        testkit::runMainLoopUntilIdle();
    }

    std::vector<std::string> listedNames() const {
        std::vector<std::string> names;
        for (auto index : pane->listedRows()) {
            names.push_back(pane->rows()[index].downloaderName());
        }
        return names;
    }
    // The selected row is an index into rows(), not a position in the filtered list.
    std::optional<std::string> selectedName() const {
        const auto row = pane->selectedRow();
        return row ? std::optional(pane->rows()[*row].downloaderName()) : std::nullopt;
    }
    // Compares addresses, since names alone could confuse kTube with kTubeLower. The result counts
    // in the full list, hidden sites included. After a failure it returns 0, which is then not the
    // wanted row.
    std::size_t rowOf(const ZRDownloaderClass& type) const {
        for (std::size_t i = 0; i < pane->rows().size(); ++i) {
            if (pane->rows()[i].downloaderClass == &type) {
                return i;
            }
        }
        ADD_FAILURE() << type.name << " is not listed";
        return 0;
    }

    Pane* pane = nullptr;
    int questions = 0;
    // Declines by default; a test that needs adult sites sets it first.
    bool confirmsAge = false;
    bool mobile = false;
    std::int64_t retries = 3;
    // Starts on the first of the two values, so choosing index 1 in the editor is a visible
    // change.
    Value region{"eu", "Europe"};
    std::shared_ptr<Forwarding> forwarding = std::make_shared<Forwarding>();
};

TEST_F(SupportedSitesPaneUI, EverySiteClassIsListedOnceInNameOrder) {
    open();
    std::vector<const ZRDownloaderClass*> ours;
    for (auto index : pane->listedRows()) {
        const auto* type = pane->rows()[index].downloaderClass;
        if (std::string_view(type->name).starts_with("Qx")) {
            ours.push_back(type);
        }
    }
    // Case aside the names tie; the order of the engine's lists decides.
    EXPECT_EQ(ours, (std::vector<const ZRDownloaderClass*>{&kArchive, &kPages, &kTube, &kTubeLower}))
        << "the adult site is not among them while the switch is off";
    // Adult sites hidden from the list still count here: kNight is one of the downloaders, and
    // only listedRows() leaves it out.
    EXPECT_EQ(pane->rows().size(), ZRDownloader::availableDownloaders().size() + 1)
        << "the extractor of its own, and the class of both lists once";
    EXPECT_EQ(std::string(pane->supportedSitesCountTextField().get_text()),
              std::to_string(pane->listedRows().size()) + " sites listed");
}

TEST_F(SupportedSitesPaneUI, TheSearchTrimsIgnoresCaseAndLooksAtNameAndHost) {
    open();
    const struct {
        const char* text;
        bool adultSwitch;
        std::vector<std::string> listed;
    } cases[] = {
        {"qx tube", false, {"Qx Tube", "qx tube"}},
        {"  QX TUBE\n", false, {"Qx Tube", "qx tube"}},
        {"tube.example", false, {"Qx Tube"}},
        {"18", false, {"Qx Archive"}},  // with the switch off, "18" is text like any other
        {"18", true, {"Qx Night"}},     // with it on, the adult sites alone
        {"qx n", false, {}},
        {"qx n", true, {"Qx Night"}},
    };
    // Confirmed up front, or the cases with the switch on would find it turned back.
    confirmsAge = true;
    for (const auto& c : cases) {
        // The switch is set before the text because it changes what "18" means: off, it matches
        // "archive18.example"; on, it lists the adult site alone.
        setAdultSwitch(c.adultSwitch);
        searchFor(c.text);
        EXPECT_EQ(listedNames(), c.listed) << '"' << c.text << "\" " << c.adultSwitch;
        EXPECT_EQ(std::string(pane->supportedSitesCountTextField().get_text()),
                  std::to_string(c.listed.size()) + " sites listed");
        if (c.listed.empty()) {
            EXPECT_EQ(pane->selectedRow(), std::nullopt);
            EXPECT_EQ(std::string(pane->noSelectionOrSettingsLabel().get_text()), "No Selection");
            EXPECT_TRUE(pane->noSelectionOrSettingsLabel().get_visible());
        } else {
            // A new filter selects its first row.
            EXPECT_EQ(selectedName(), c.listed.front()) << c.text;
        }
    }

    setAdultSwitch(false);
    searchFor("qx tube");
    // Picks the second of the two hits, so that a kept selection can be told from the first row a
    // new filter would select.
    pane->selectRow(rowOf(kTubeLower));
    // A space typed after the text (replacing the text would empty the field on the way).
    int end = pane->searchField().get_text().bytes();
    // The position is in bytes and is moved past the inserted text by the call. Trimming turns "qx
    // tube " back into "qx tube", so the filter has not changed.
    pane->searchField().insert_text(" ", 1, end);
    pane->search();
    EXPECT_EQ(selectedName(), "qx tube") << "the same filter again keeps the selection";
}

TEST_F(SupportedSitesPaneUI, AdultSitesNeedTheAgeConfirmationAndGoWithParentalControls) {
    open();
    // Among the listed names only "Qx Night" matches, so the list is empty whenever adult sites
    // are hidden.
    searchFor("qx n");
    setAdultSwitch(true);
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(pane->includeAdultSitesButton().get_active()) << "declined: the switch goes back";
    EXPECT_TRUE(listedNames().empty());

    // The earlier refusal was not remembered as an answer, so this attempt asks a second time and
    // is confirmed.
    confirmsAge = true;
    setAdultSwitch(true);
    EXPECT_EQ(listedNames(), std::vector<std::string>{"Qx Night"});
    EXPECT_TRUE(ZRPreferences::shared().get(ZRParentalControls::userConfirmedAgeOver18));
    setAdultSwitch(false);
    setAdultSwitch(true);
    // One declined and one confirmed question make two; switching off and on again adds none.
    EXPECT_EQ(questions, 2) << "a confirmed age is not asked again";

    ZRPreferences::shared().set(ZRParentalControls::disableAdultSites, true);
    // Posted by hand after the preference is set, as the pane is expected to follow this
    // notification.
    NotificationCenter::defaultCenter().post(ZRParentalControls::ParentalControlsOptionsDidChange);
    EXPECT_FALSE(pane->includeAdultSitesButton().get_active());
    // The parent is checked because the whole row around the switch disappears, not just its
    // state.
    EXPECT_FALSE(pane->includeAdultSitesButton().get_parent()->get_visible());
    EXPECT_TRUE(listedNames().empty());
    ZRPreferences::shared().set(ZRParentalControls::disableAdultSites, false);
    NotificationCenter::defaultCenter().post(ZRParentalControls::ParentalControlsOptionsDidChange);
    EXPECT_TRUE(pane->includeAdultSitesButton().get_parent()->get_visible());
    EXPECT_FALSE(pane->includeAdultSitesButton().get_active()) << "back, still off";
}

TEST_F(SupportedSitesPaneUI, TheSelectedSitesOptionsAreEditedInPlace) {
    open();
    // Lists the four sites that are not adult, so each one selected below is in view.
    searchFor("qx");
    pane->selectRow(rowOf(kPages));
    EXPECT_EQ(std::string(pane->noSelectionOrSettingsLabel().get_text()), "No Settings Available")
        << "an extractor only";
    // An extractor has no settings controller at all, while a downloader without options has one
    // with no editors and shows no label.
    EXPECT_EQ(pane->currentSettingsController(), nullptr);
    pane->selectRow(rowOf(kArchive));
    ASSERT_NE(pane->currentSettingsController(), nullptr);
    EXPECT_TRUE(pane->currentSettingsController()->controllers().empty()) << "a downloader without options";
    EXPECT_FALSE(pane->noSelectionOrSettingsLabel().get_visible());

    pane->selectRow(rowOf(kTube));
    ASSERT_NE(pane->currentSettingsController(), nullptr);
    const auto& editors = pane->currentSettingsController()->controllers();
    ASSERT_EQ(editors.size(), 4u) << "the unknown kind is left out";
    // The casts are to references, so an editor of another type at that index throws and fails the
    // test.
    auto& mobileRow = dynamic_cast<VQBooleanOptionViewController&>(*editors[0]);
    auto& retriesRow = dynamic_cast<VQIntegerOptionViewController&>(*editors[1]);
    auto& regionRow = dynamic_cast<VQMultipleValueOptionViewController<Value>&>(*editors[2]);
    auto& forwardingRow = dynamic_cast<ZRIPAddressForwardingOptionViewController&>(*editors[3]);
    EXPECT_EQ(mobileRow.title(), "Use the mobile site");
    // Each edit goes straight through the option's setter into the fixture's member; there is no
    // save step.
    mobileRow.setShownValue(true);
    EXPECT_TRUE(mobile);
    retriesRow.enterText("7");
    EXPECT_EQ(retries, 7);
    // Index 1 is {"us", "America"}, the second value given to the option.
    regionRow.control().set_selected(1);
    EXPECT_EQ(region.identifier, "us");
    forwardingRow.setShownValue(true);
    EXPECT_TRUE(forwarding->enabled);
    EXPECT_EQ(std::string(forwardingRow.currentIPLabel().get_text()), "198.51.100.4");

    // Another site's editors take the place of these.
    pane->selectRow(rowOf(kArchive));
    EXPECT_TRUE(pane->currentSettingsController()->controllers().empty());
}

TEST_F(SupportedSitesPaneUI, ANewAddressIsAskedForOffTheMainThread) {
    open();
    // Leaves kTube as the only hit, which the search selects by itself, so its settings are there
    // without selectRow().
    searchFor("tube.example");
    ASSERT_NE(pane->currentSettingsController(), nullptr);
    auto& row = dynamic_cast<ZRIPAddressForwardingOptionViewController&>(
        *pane->currentSettingsController()->controllers()[3]);
    // Were the service asked on the main thread, the test would hang here, because letAnswer() is
    // only called further down.
    row.refreshIP();
    // The service has not answered, and the window goes on.
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(row.isRefreshing());
    EXPECT_FALSE(row.refreshButton().get_sensitive());
    EXPECT_EQ(std::string(row.currentIPLabel().get_text()), "198.51.100.4");
    forwarding->letAnswer();
    // The end of the refresh has to reach the row on the main thread, so the test waits instead of
    // checking at once.
    ASSERT_TRUE(apptest::waitFor([&] { return !row.isRefreshing(); }));
    EXPECT_FALSE(forwarding->refreshedOnMainThread);
    EXPECT_EQ(std::string(row.currentIPLabel().get_text()), "203.0.113.9");
    EXPECT_TRUE(row.refreshButton().get_sensitive());
}

TEST_F(SupportedSitesPaneUI, TheHelpShowsByItselfOnlyTheFirstTime) {
    ZRPreferences::shared().set(Pane::kDidShowHelpKey, false);
    // In place before the pane opens, since the help appears without being asked for and needs its
    // "OK" pressed.
    apptest::AlertAnswerer answers({{"OK"}});
    open();
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_NE(answers.seen().front().message.find("list of sites with explicit support"), std::string::npos);
    EXPECT_TRUE(ZRPreferences::shared().get(Pane::kDidShowHelpKey));
    // Loads again with the flag now set and leaves 600 ms for an alert to turn up; the count must
    // stay at one.
    pane->loadPreferences();
    testkit::runMainLoopFor(std::chrono::milliseconds(600));
    EXPECT_EQ(answers.seen().size(), 1u);
}

TEST_F(SupportedSitesPaneUI, ThePaneReadsInBothThemes) {
    open();
    searchFor("qx");
    // kTube is the site with options, so the pictures include its four editors.
    pane->selectRow(rowOf(kTube));
    preferencestest::expectReadableInBothThemes(ZRPreferencePanesWindowController::shared()->window(),
                                                "supported-sites");
}

}  // namespace
