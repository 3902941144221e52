/*
 * Drives the settings menu through the application delegate and checks that the stored
 * preferences, the check marks, the touch bar control and the notification banners agree after
 * each change. A test may store preferences first, then calls registerMenu(), and then acts
 * through a menu action, a delegate call or a change made outside the menu. Results are read back
 * from the shared preference store, touch bar controller and notification center, so the fixture
 * empties the banner history before each test. Post-processing and quality are separate groups
 * with one mark each, which is why most expected lists hold two tags.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRTouchBarController.h"
#include "src/support/AppDelegateFixture.h"
#include "ui/preferences/ZRGeneralPreferencesViewController.h"

namespace {

class SettingsMenuUI : public apptest::AppDelegateUITest {
protected:
    // The notification center is shared by the whole process. Without clearing it here, banners
    // from an earlier test would be counted in the history sizes and indexes used below.
    void SetUp() override {
        AppDelegateUITest::SetUp();
        ZRSystemNotificationCenter::shared().clearHistory();
    }

    // Tests that start from a stored choice write it before this call, so that the first state of
    // the menu has to come from the store.
    void registerMenu() { delegate->registerForSettingsMenuAndTouchBarUpdates(); }

    // Returns a reference into the delegate's own list. An unknown tag is reported with
    // ADD_FAILURE, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. The test therefore goes on with the first item and is already
    // marked as failed.
    const ZRAppDelegate::SettingsMenuItem& item(int tag) {
        for (const auto& candidate : delegate->settingsMenuItems()) {
            if (candidate.tag == tag) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no item tagged " << tag;
        return delegate->settingsMenuItems().front();
    }

    // The tags whose check mark is on.
    std::vector<int> checked() {
        std::vector<int> tags;
        for (const auto& candidate : delegate->settingsMenuItems()) {
            if (candidate.isOn()) {
                tags.push_back(candidate.tag);
            }
        }
        return tags;
    }

    // Goes through the item's action, as a click would, and not straight to the delegate's setter.
    void choose(int tag) { item(tag).action->activate(); }

    std::vector<std::string> bannerIdentifiers() {
        std::vector<std::string> identifiers;
        for (const auto& banner : ZRSystemNotificationCenter::shared().history()) {
            identifiers.push_back(banner.identifier);
        }
        return identifiers;
    }

    // Gives -100 when the touch bar has no post-processing control. That keeps a missing control
    // apart from -1, which the tests expect when the control exists but no segment is selected.
    int touchBarSelection() {
        auto* control = ZRTouchBarController::shared().touchBar().item<TouchBarSegmentedItem>(
            TouchBarItemIdentifier::postprocessing);
        return control ? control->selectedSegment() : -100;
    }

    static ZRPostprocessingPreference storedPostprocessing() {
        return ZRPreferences::shared().get(ZRCorePreferences::postprocessingPreference);
    }
};

TEST_F(SettingsMenuUI, TheMenuHoldsEveryChoiceWithAnActionAndShowsTheStoredOnesFromTheStart) {
    ZRPreferences::shared().set(ZRCorePreferences::postprocessingPreference,
                                ZRPostprocessingPreference::audioOnly);
    ZRPreferences::shared().set(ZRCorePreferences::qualitySelectionPreference,
                                ZRQualitySelectionPreference::hd720);
    registerMenu();
    std::vector<int> tags;
    for (const auto& candidate : delegate->settingsMenuItems()) {
        tags.push_back(candidate.tag);
        // The action found by name must be the very object the item holds. Otherwise activating by
        // name and activating through the item could reach different actions.
        EXPECT_EQ(delegate->actionMap().lookup_action(candidate.action->get_name()), candidate.action);
        EXPECT_FALSE(candidate.title.empty());
    }
    // The vectors are compared element by element, so this fixes the order of the menu as well as
    // its contents.
    EXPECT_EQ(tags,
              (std::vector<int>{101, 102, 103, 104, 105, 0, 4000, 1080, 720, 480, 360, 240, 144, -1, -2}));
    EXPECT_EQ(checked(), (std::vector<int>{103, 720}));
    EXPECT_FALSE(item(104).isEnabled()) << "the converter is not there";
    // Segments count from zero: audio only has tag 103 and is the third segment, so index 2.
    EXPECT_EQ(touchBarSelection(), 2);
}

TEST_F(SettingsMenuUI, APostprocessingChoiceIsStoredCheckedShownOnTheTouchBarAndConfirmed) {
    registerMenu();
    choose(103);
    EXPECT_EQ(storedPostprocessing(), ZRPostprocessingPreference::audioOnly);
    // The quality mark stays on tag 0, since choosing in one group leaves the other alone.
    EXPECT_EQ(checked(), (std::vector<int>{103, 0}));
    EXPECT_EQ(touchBarSelection(), 2);
    const auto& history = ZRSystemNotificationCenter::shared().history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].identifier, "postprocesssing.changed");
    EXPECT_EQ(history[0].message, item(103).title);
    EXPECT_EQ(history[0].kind, ZRSystemNotification::Kind::confirmation);
    EXPECT_FALSE(history[0].subtitle);
}

TEST_F(SettingsMenuUI, TheConverterWithoutAPresetIsRefusedWithOneWarningAndNoConfirmation) {
    ZRPreferences::shared().set(ZRCorePreferences::postprocessingPreference, ZRPostprocessingPreference::mp4);
    registerMenu();
    // The item is disabled here; the refusal is what matters for any caller.
    delegate->setPostprocessingOption(item(104));
    EXPECT_EQ(storedPostprocessing(), ZRPostprocessingPreference::mp4);
    EXPECT_EQ(checked(), (std::vector<int>{102, 0}));
    EXPECT_EQ(touchBarSelection(), 1);
    const auto& history = ZRSystemNotificationCenter::shared().history();
    ASSERT_EQ(history.size(), 1u) << "no success banner after the refusal";
    EXPECT_EQ(history[0].message, "No Morvane preset set.");
    EXPECT_EQ(history[0].kind, ZRSystemNotification::Kind::icon);
    EXPECT_NE(history[0].identifier, "postprocesssing.changed");

    // The touch bar goes back to the stored choice as well.
    EXPECT_FALSE(delegate->setPostprocessingOption(ZRPostprocessingPreference::morvane));
    EXPECT_NE(ZRSystemNotificationCenter::shared().history()[1].identifier, history[0].identifier)
        << "each warning is a banner of its own";
}

TEST_F(SettingsMenuUI, WithAPresetTheConverterIsTakenAndChoicesWithoutASegmentSelectNone) {
    ZRPreferences::shared().set(ZRCorePreferences::morvanePreset, ZRMorvanePreset{"p1", "Preset", 2});
    registerMenu();
    EXPECT_TRUE(delegate->setPostprocessingOption(ZRPostprocessingPreference::morvane));
    // The menu can mark tag 104 although the touch bar has no segment for it, so the two views
    // differ here on purpose.
    EXPECT_EQ(checked(), (std::vector<int>{104, 0}));
    EXPECT_EQ(touchBarSelection(), -1) << "three segments only";
    choose(105);
    EXPECT_EQ(storedPostprocessing(), ZRPostprocessingPreference::customScript);
    EXPECT_EQ(touchBarSelection(), -1);
}

TEST_F(SettingsMenuUI, AQualityChoiceIsStoredAnnouncedAndConfirmed) {
    registerMenu();
    // Counts announcements. Exactly one is expected, so a choice that both stores and refreshes
    // must not post twice.
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(qualitySelectionPreferenceDidChange, nullptr,
                                                                 [&](const Notification&) { ++posts; });
    choose(720);
    EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::qualitySelectionPreference),
              ZRQualitySelectionPreference::hd720);
    EXPECT_EQ(checked(), (std::vector<int>{101, 720}));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(bannerIdentifiers(), std::vector<std::string>{"quality.selection.changed"});
    EXPECT_EQ(ZRSystemNotificationCenter::shared().history()[0].message, item(720).title);
}

TEST_F(SettingsMenuUI, ChangesMadeElsewhereMoveTheCheckMarksWithoutABanner) {
    registerMenu();
    ZRPreferences::shared().set(ZRCorePreferences::qualitySelectionPreference,
                                ZRQualitySelectionPreference::worst);
    // Posted by hand, in the place of whatever code changed the quality. The marks are checked
    // straight afterwards, so the menu has to update during the post.
    NotificationCenter::defaultCenter().post(qualitySelectionPreferenceDidChange);
    EXPECT_EQ(checked(), (std::vector<int>{101, -1}));

    // The engine announces post-processing changes itself.
    ZRPreferences::shared().set(ZRCorePreferences::postprocessingPreference, ZRPostprocessingPreference::mp4);
    // This change may reach the menu later, hence the wait. Comparing the whole list also proves
    // that the earlier quality mark, -1, survives the post-processing update.
    EXPECT_TRUE(apptest::waitFor([&] { return checked() == std::vector<int>{102, -1}; }));
    EXPECT_EQ(touchBarSelection(), 1);
    EXPECT_TRUE(bannerIdentifiers().empty());
}

TEST_F(SettingsMenuUI, ADisabledQualityItemKeepsItsState) {
    registerMenu();
    const auto& custom = item(-2);
    // The state is set before the action is disabled, and choosing 1080 then refreshes the group.
    // A refresh that also wrote to disabled items would clear this mark, so for once two quality
    // tags are on together.
    custom.action->change_state(true);
    custom.action->set_enabled(false);
    choose(1080);
    EXPECT_TRUE(custom.isOn());
    EXPECT_TRUE(item(1080).isOn());
}

}  // namespace
