/*
 * Drives the appearance pane and follows each switch to the part of the application that must
 * react: the status item, the activation policy, the queue's layout and ordering, and the launcher
 * icon. Each test runs inside a private desktop session, which can be swapped for one with or
 * without a status area. Preferences, status item and application are shared objects that outlive
 * a single case, so the cases set the values they depend on before loading the pane. Whether the
 * desktop has a status area is learnt later, through the main loop, so checks that depend on it
 * wait first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VarquineUI/VQAppearance.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRPreferences+UI.h"
#include "src/support/PrivateSession.h"
#include "src/ui/preferences/PaneTestBase.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZRQueueManagerBase.h"
#include "ui/preferences/ZRAppearancePreferencesViewController.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"

namespace {

namespace ui = ZRPreferencesUI;
using Pane = ZRAppearancePreferencesViewController;
using Policy = ZRApplication::ActivationPolicy;

// The session starts before the base fixture and ends after it, so the pane and its window live
// entirely within one desktop.
class AppearancePaneUI : public PaneTestBase<Pane> {
protected:
    void SetUp() override {
        // False means no status area, which is the starting point; a test that cares calls
        // useDesktop.
        session.emplace(false);
        ASSERT_TRUE(session->isReady());
        PaneTestBase::SetUp();
    }
    void TearDown() override {
        PaneTestBase::TearDown();
        session.reset();
        // The policy belongs to the whole application, and switching off the launch window leaves
        // it at Accessory, so it is put back for the next test.
        ZRApplication::shared().setActivationPolicy(Policy::Regular);
    }

    // A desktop with a status area or without, from here on.
    void useDesktop(bool statusArea) {
        // The old session ends before the new one begins, so the two never overlap.
        session.reset();
        session.emplace(statusArea);
        ASSERT_TRUE(session->isReady());
    }

    // Optional so that the fixture decides when it starts and ends, and so that a test can replace
    // it midway.
    std::optional<apptest::PrivateSession> session;
};

TEST_F(AppearancePaneUI, LoadingShowsWhatIsStored) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> sorting, direction;
        bool dock, menuBar;
        guint sortingItem, directionItem;
    };
    // An empty value means that the key is absent, not zero. Values without an item fall back to
    // the first: sorting 7 and -1 both select 0, and direction 2 selects 0 because just 1 means
    // descending.
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, true, true, 0, 0},
        {"by progress, descending", 2, 1, true, false, 2, 1},
        {"a sorting past the items reads as queue order", 7, 0, false, true, 0, 0},
        {"a negative sorting too", -1, 0, true, true, 0, 0},
        {"a direction other than 1 reads ascending", 1, 2, true, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& preferences = ZRPreferences::shared();
        // Both keys are removed first so that an empty value in the table really leaves nothing
        // stored, whatever came before.
        preferences.removeValue(ui::queueSortingKey.key);
        preferences.removeValue(ui::queueSortingDirectionKey.key);
        if (c.sorting) {
            preferences.set(ui::queueSortingKey, *c.sorting);
        }
        if (c.direction) {
            preferences.set(ui::queueSortingDirectionKey, *c.direction);
        }
        preferences.set(ui::showIconInDockKey, c.dock);
        preferences.set(ui::showLumoraInMenuBarKey, c.menuBar);
        pane->loadPreferences();
        EXPECT_EQ(pane->queueSortingPopUpButton().get_selected(), c.sortingItem);
        EXPECT_EQ(pane->queueSortingDirectionPopUpButton().get_selected(), c.directionItem);
        EXPECT_EQ(pane->showIconInDockButton().get_active(), c.dock);
        EXPECT_EQ(pane->showLumoraInMenuBarButton().get_active(), c.menuBar);
        // The status item's switch is free just while the launch window is on, so the third case,
        // with dock false, must show it locked.
        EXPECT_EQ(pane->showLumoraInMenuBarButton().get_sensitive(), c.dock);
        // Compares the raw value: a stored 7 must remain 7 although the pop-up shows item 0, and
        // an absent key must not be filled in with a default.
        EXPECT_EQ(preferences.value(ui::queueSortingKey.key),
                  c.sorting ? std::optional(PropertyList(*c.sorting)) : std::nullopt)
            << "loading stores nothing";
    }
    EXPECT_FALSE(pane->useDarkModeButton().get_sensitive()) << "never changed here";
}

TEST_F(AppearancePaneUI, TheDarkStyleBoxFollowsTheDesktop) {
    pane->loadPreferences();
    for (const bool dark : {true, false}) {
        // The theme changes beneath a pane that is already loaded. Going dark and then light again
        // shows that the box follows both ways instead of being set once.
        apptest::ThemeVariant variant(dark);
        // As VQAppearance tells of the desktop's change.
        NotificationCenter::defaultCenter().post(AppearanceSettingsDidChange);
        EXPECT_EQ(pane->useDarkModeButton().get_active(), dark);
        EXPECT_FALSE(ZRPreferences::shared().value("VQIsDarkModeEnabled")) << "nothing is stored";
    }
}

// Without its window at launch Lumora is reached through its status item, so
// the two are never both off; on a desktop without a status area the pane
// says that the window opens all the same.
TEST_F(AppearancePaneUI, TheWindowAtLaunchAndTheStatusItemAreNeverBothOff) {
    struct Case {
        const char* name;
        bool statusArea;
        bool menuBarBefore;
    };
    // Each starting state of the item is tried on both kinds of desktop. The outcome may differ in
    // what is visible, but not in what is stored.
    const Case cases[] = {
        {"status item off, with a status area", true, false},
        {"status item on, with a status area", true, true},
        {"status item off, no status area", false, false},
        {"status item on, no status area", false, true},
    };
    auto& item = ZRStatusBarItem::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useDesktop(c.statusArea);
        ZRPreferences::shared().set(ui::showIconInDockKey, true);
        ZRPreferences::shared().set(ui::showLumoraInMenuBarKey, c.menuBarBefore);
        // The item is one shared object that has lived through the previous case, so it is brought
        // in line with this desktop and these settings before the pane loads.
        item.updateVisibility();
        pane->loadPreferences();
        ASSERT_TRUE(pane->showLumoraInMenuBarButton().get_sensitive());

        // One click has to move several things. In the first case the stored pair goes from on/off
        // to off/on, the other box turns on and locks, and the application becomes an accessory.
        pane->showIconInDockButton().set_active(false);
        EXPECT_FALSE(ZRPreferences::shared().get(ui::showIconInDockKey));
        EXPECT_TRUE(ZRPreferences::shared().get(ui::showLumoraInMenuBarKey));
        EXPECT_TRUE(pane->showLumoraInMenuBarButton().get_active());
        EXPECT_FALSE(pane->showLumoraInMenuBarButton().get_sensitive());
        EXPECT_NE(item.statusBarItem(), nullptr) << "the item is offered";
        EXPECT_EQ(ZRApplication::shared().activationPolicy(), Policy::Accessory);
        // The item exists at once, but whether anything displays it is known only when the desktop
        // has replied. The idle run after that lets the pane's note catch up.
        ASSERT_TRUE(apptest::waitFor([&] { return item.knowsStatusArea(); }));
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(item.isShown(), c.statusArea);
        EXPECT_EQ(pane->statusAreaNote().get_visible(), !c.statusArea);

        // Back on: the status item's switch is free again and unchanged.
        pane->showIconInDockButton().set_active(true);
        EXPECT_TRUE(pane->showLumoraInMenuBarButton().get_sensitive());
        // Only the lock is lifted. The item stays on even in the cases that began with it off, so
        // the earlier value is not restored.
        EXPECT_TRUE(pane->showLumoraInMenuBarButton().get_active());
        EXPECT_TRUE(ZRPreferences::shared().get(ui::showLumoraInMenuBarKey));
        EXPECT_EQ(ZRApplication::shared().activationPolicy(), Policy::Regular);

        // Switched off by hand, the item goes.
        pane->showLumoraInMenuBarButton().set_active(false);
        EXPECT_FALSE(ZRPreferences::shared().get(ui::showLumoraInMenuBarKey));
        // Checked without running the main loop: the item must be gone as soon as the switch
        // returns.
        EXPECT_EQ(item.statusBarItem(), nullptr);
        EXPECT_FALSE(pane->statusAreaNote().get_visible()) << "a withdrawn item says nothing of the desktop";
    }
}

TEST_F(AppearancePaneUI, TheQueueHearsOfEachSwitchWithTheNewValueStored) {
    // The queue's grid layout, as the main window makes it.
    ZRQueueManagerBase::Layout layout;
    std::vector<ZRQueueManagerBase::ItemSize> sizes;
    // The size is computed inside the callback, so it shows what the store holds at the moment of
    // the signal. The arguments stay the same, which leaves the settings as the cause of any
    // difference.
    layout.onInvalidate = [&] { sizes.push_back(layout.itemSize(3000, 5)); };
    layout.awakeFromNib();
    std::vector<std::string> ordering;
    auto token = NotificationCenter::defaultCenter().addObserver(
        QueueOrderingDidChange, nullptr, [&](const Notification&) {
            // Written as sorting/direction and read back from the store, so a signal sent before
            // the value was saved would record the old number.
            ordering.push_back(std::to_string(ZRPreferences::shared().get(ui::queueSortingKey)) + "/" +
                               std::to_string(ZRPreferences::shared().get(ui::queueSortingDirectionKey)));
        });
    pane->loadPreferences();
    // Drops whatever loading may have triggered, so the counts below belong to the switches.
    sizes.clear();

    pane->disableGridButton().set_active(true);
    // One switch, one invalidation. It is a fatal check because back() on an empty vector is
    // undefined.
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes.back().columns, 1) << "a single column";
    EXPECT_TRUE(ZRPreferences::shared().get(ui::disableGridKey));
    pane->disableThumbnailsButton().set_active(true);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes.back().height, 68) << "shorter rows";
    pane->disableGridButton().set_active(false);
    pane->disableThumbnailsButton().set_active(false);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_GT(sizes.back().columns, 1);
    EXPECT_EQ(sizes.back().height, 96);

    pane->queueSortingPopUpButton().set_selected(1);
    pane->queueSortingDirectionPopUpButton().set_selected(1);
    pane->queueSortingPopUpButton().set_selected(2);
    // Selecting 1, then direction 1, then 2 gives one signal each, and the setting that was not
    // touched keeps its value in between.
    EXPECT_EQ(ordering, (std::vector<std::string>{"1/0", "1/1", "2/1"}));
    EXPECT_TRUE(sizes.size() == 4u) << "sorting leaves the layout alone";

    // Synchronised: the file has the switches at once.
    ZRPreferences disk([] { return ZRPreferences::shared().filePath(); });
    EXPECT_EQ(disk.integer(ui::queueSortingKey.key), 2);
    // Switching the grid back on must leave an explicit false in the file rather than remove the
    // key.
    EXPECT_EQ(disk.value(ui::disableGridKey.key), PropertyList(false));
}

TEST_F(AppearancePaneUI, TheFlagGoesOnTheLauncherIconAtOnce) {
    // Stored as off beforehand so that the first switch to on is a real change and sends its
    // signal.
    ZRPreferences::shared().set(std::string(ZRLumoraDockProgress::showSolidarityWithUkraineKey),
                                PropertyList(false));
    pane->loadPreferences();
    ASSERT_FALSE(pane->showSolidarityWithUkraineButton().get_active());
    auto& progress = ZRLumoraDockProgress::lumoraDockIconProgress();
    for (const bool show : {true, false}) {
        pane->showSolidarityWithUkraineButton().set_active(show);
        // The fallback is the opposite of what is expected, so a missing value fails here instead
        // of passing as a default.
        EXPECT_EQ(ZRPreferences::shared().boolean(ZRLumoraDockProgress::showSolidarityWithUkraineKey, !show),
                  show);
        EXPECT_EQ(progress.showFlag(), show);
    }
    EXPECT_EQ(pane->moreInformationAboutUkraineButton().get_uri().raw(),
              ZRPreferences::shared().get(Pane::kSolidarityArticleAddressKey));
}

// Sets up the fullest form of the pane, with the status area note showing. The settings are stored
// directly and not through the boxes, so the status item has to be updated by hand.
TEST_F(AppearancePaneUI, ThePaneIsDrawnWhole) {
    useDesktop(false);
    ZRPreferences::shared().set(ui::showIconInDockKey, false);
    ZRPreferences::shared().set(ui::showLumoraInMenuBarKey, true);
    ZRStatusBarItem::shared().updateVisibility();
    pane->loadPreferences();
    ASSERT_TRUE(apptest::waitFor([] { return ZRStatusBarItem::shared().knowsStatusArea(); }));
    testkit::runMainLoopUntilIdle();
    ASSERT_TRUE(pane->statusAreaNote().get_visible());
    savePictures("preferences-appearance");
}

}  // namespace
