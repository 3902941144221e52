/*
 * Drives the experimental features pane inside the shared preference panes window and checks that
 * its rows and the stored preferences agree. A test opens the pane through the window controller,
 * changes a row as a user would and reads the result back from ZRPreferences. The preferences, the
 * window controller and the analytics handler are shared by the whole process, so the fixture sets
 * them up before a test and clears them after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "VarquineCore/VQAnalytics.h"
#include "VarquineUI/VQBooleanOptionViewController.h"
#include "VarquineUI/VQIntegerOptionViewController.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/preferences/ThemePictures.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRExperimentalFeaturesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace {

using Pane = ZRExperimentalFeaturesViewController;

class ExperimentalPaneUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // The handler captures this and writes into events, so TearDown has to replace it before
        // the fixture is destroyed.
        VQAnalytics::setEventHandler([this](const std::string& name) { events.push_back(name); });
        // Set after the reset, so that the value lands in the preferences the test will use. The
        // event checks depend on it.
        ZRPreferences::shared().set(VQAnalytics::kAnalyticsEnabledKey, true);
    }
    void TearDown() override {
        // The window and its panes go first, while the preferences they work on and the base
        // fixture are still in place.
        ZRPreferencePanesWindowController::destroySharedController();
        VQAnalytics::setEventHandler({});
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // A preference that the pane should show on opening must be stored before this call. The
    // returned pane belongs to the shared window controller and is gone once TearDown destroys
    // that.
    Pane& open() {
        auto& controller =
            ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        auto* pane = dynamic_cast<Pane*>(controller.selectPane(Pane::kPaneIdentifier));
        EXPECT_NE(pane, nullptr);
        controller.showWindow();
        // Lets the work queued by showing the window finish, so that tests look at a settled pane.
        testkit::runMainLoopUntilIdle();
        return *pane;
    }
    // The rows are found by position: 0 is the throttle switch, 1 the rate and 4 the subtitles
    // switch. If the pane's order changes, a cast to the wrong row type throws std::bad_cast, but
    // a different switch at the same index would go unnoticed.
    static VQBooleanOptionViewController& throttleSwitch(Pane& pane) {
        return dynamic_cast<VQBooleanOptionViewController&>(*pane.controllers()[0]);
    }
    static VQIntegerOptionViewController& rateField(Pane& pane) {
        return dynamic_cast<VQIntegerOptionViewController&>(*pane.controllers()[1]);
    }
    static VQBooleanOptionViewController& subtitlesSwitch(Pane& pane) {
        return dynamic_cast<VQBooleanOptionViewController&>(*pane.controllers()[4]);
    }
    // An empty result means that downloads are not throttled. Otherwise the number is in bytes per
    // second, while the rate row shows it divided by 1000.
    static std::optional<std::int64_t> throttle() {
        return ZRPreferences::shared().get(ZRCorePreferences::downloadThrottle);
    }

    std::vector<std::string> events;
};

TEST_F(ExperimentalPaneUI, TheThrottleSwitchStoresTheDefaultRateAndShowsTheRateRow) {
    auto& pane = open();
    ASSERT_EQ(pane.controllers().size(), 5u);
    EXPECT_FALSE(throttleSwitch(pane).control().get_active());
    EXPECT_FALSE(rateField(pane).view().get_visible()) << "no throttle, no rate";

    throttleSwitch(pane).setShownValue(true);
    EXPECT_EQ(throttle(), 5000000);
    EXPECT_TRUE(rateField(pane).view().get_visible());
    EXPECT_EQ(rateField(pane).control().get_text(), "5000");

    rateField(pane).enterText("750");
    // 750 typed as kilobytes is stored as 750 * 1000 bytes.
    EXPECT_EQ(throttle(), 750000);
    // Off and on again starts from the default, not from the last rate.
    throttleSwitch(pane).setShownValue(false);
    EXPECT_EQ(throttle(), std::nullopt);
    EXPECT_FALSE(rateField(pane).view().get_visible());
    throttleSwitch(pane).setShownValue(true);
    EXPECT_EQ(throttle(), 5000000);
    EXPECT_EQ(events,
              (std::vector<std::string>{"lumora.enable.download.throttle", "lumora.disable.download.throttle",
                                        "lumora.enable.download.throttle"}));
}

TEST_F(ExperimentalPaneUI, TheRateRowStoresKilobytesAndClampsWhatWouldNotFit) {
    ZRPreferences::shared().set(ZRCorePreferences::downloadThrottle, std::optional<std::int64_t>(1500));
    auto& pane = open();
    EXPECT_TRUE(throttleSwitch(pane).control().get_active());
    EXPECT_EQ(rateField(pane).control().get_text(), "1") << "1500 bytes per second, truncated";

    // The integer division gives 9223372036854775, and 1000 times that still fits. One more would
    // be 9223372036854776000, which is past the 64-bit maximum of 9223372036854775807.
    constexpr auto largest = std::numeric_limits<std::int64_t>::max() / 1000;
    // The rows run in order on one field and build on each other. The two rejected inputs expect
    // 1000 because that is what is stored before the loop, and the second "12" moves the store
    // away from the maximum, so that the clamped input after it has to write a new value.
    const struct {
        const char* typed;
        std::int64_t stored;
    } cases[] = {
        {"0", 1000},  // below 1: nothing is stored, the field shows the stored rate again
        {"-20", 1000},
        {"12", 12000},
        {"9223372036854775", largest * 1000},
        {"12", 12000},
        {"9223372036854776", largest * 1000},  // one more would overflow
        {"99999999999999999999999", largest * 1000},
    };
    // The first row of the table starts from what a throttle of 1 shows.
    ZRPreferences::shared().set(ZRCorePreferences::downloadThrottle, std::optional<std::int64_t>(1000));
    rateField(pane).reloadValue();
    for (const auto& c : cases) {
        rateField(pane).enterText(c.typed);
        EXPECT_EQ(throttle(), c.stored) << c.typed;
        EXPECT_EQ(std::string(rateField(pane).control().get_text()), std::to_string(c.stored / 1000))
            << c.typed;
    }
    EXPECT_TRUE(events.empty()) << "only the switch reports";
}

TEST_F(ExperimentalPaneUI, SubtitlesOnlyIsStoredAndTheRowsSurviveAnotherLoad) {
    auto& pane = open();
    subtitlesSwitch(pane).setShownValue(true);
    EXPECT_TRUE(ZRPreferences::shared().get(ZRCorePreferences::downloadSubtitlesOnly));

    pane.loadPreferences();
    int rows = 0;
    // Counts the widgets really in the stack, not the controllers, since rows added twice would
    // only show up here, as 10 instead of 5.
    for (auto* child = pane.stackView().get_first_child(); child; child = child->get_next_sibling()) {
        ++rows;
    }
    EXPECT_EQ(rows, 5) << "a second load fills the stack with the same rows";
    throttleSwitch(pane).setShownValue(true);
    EXPECT_TRUE(rateField(pane).view().get_visible()) << "the closures are set again";
}

TEST_F(ExperimentalPaneUI, ThePaneReadsInBothThemes) {
    // A stored throttle makes the rate row visible, so the pictures include it. It must be set
    // before the pane opens.
    ZRPreferences::shared().set(ZRCorePreferences::downloadThrottle, std::optional<std::int64_t>(2000000));
    open();
    preferencestest::expectReadableInBothThemes(ZRPreferencePanesWindowController::shared()->window(),
                                                "experimental-pane");
}

}  // namespace
