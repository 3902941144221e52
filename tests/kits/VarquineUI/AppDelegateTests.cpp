/*
 * Tests the application delegate over a run: constructing it records the launch, finishing the
 * launch starts watching the appearance, and terminating removes the marker file that would
 * otherwise count as a crash. It also covers the main window, which the delegate shares with the
 * application object, and the notification posted when the desktop theme changes.
 */
#include <gtest/gtest.h>

#include <gtkmm/settings.h>

#include <filesystem>
#include <memory>

#include "VarquineUI/VQAppDelegate.h"
#include "VarquineUI/VQAppearance.h"
#include "VarquineUI/VQLaunchTracker.h"
#include "VarquineUI/VQPreferences.h"
#include "ZRCore/NotificationCenter.h"
#include "testkit/TestEnvironment.h"

namespace {

class VQAppDelegateUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
    }
    void TearDown() override {
        // The application object outlives the test, so it must not keep a window that belonged to
        // it.
        ZRApplication::shared().setMainWindow(nullptr);
        UITestBase::TearDown();
    }
};

// The derived delegate's constructor runs after the base's: by then the
// counters describe the previous run.
class ReadingDelegate : public VQAppDelegate {
public:
    ReadingDelegate() : sawCrash(VQPreferences::lastLaunchDidCrash()) {}
    bool sawCrash;
};

TEST_F(VQAppDelegateUI, MakingTheDelegateRecordsTheLaunchAndAQuitEndsItCleanly) {
    // A run that never quit left its marker behind.
    const auto marker = VQLaunchTracker::shared().markerPath();
    testkit::writeFile(marker, "1\n");
    auto delegate = std::make_unique<ReadingDelegate>();
    EXPECT_TRUE(delegate->sawCrash);
    // The marker left behind counts as one crash. It exists again right afterwards because the new
    // run needs its own, which only a clean quit takes away.
    EXPECT_EQ(VQPreferences::numberOfConsecutiveCrashes(), 1);
    EXPECT_TRUE(std::filesystem::exists(marker));

    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(VQAppearance::shared().isObserving());
    delegate->applicationWillTerminate();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(VQAppDelegateUI, TheWindowIsTheApplicationsMainWindowAndIsForgottenWhenItGoes) {
    VQAppDelegate delegate;
    EXPECT_EQ(delegate.window(), nullptr);
    auto window = std::make_unique<Gtk::Window>();
    delegate.setWindow(window.get());
    EXPECT_EQ(delegate.window(), window.get());
    EXPECT_EQ(ZRApplication::shared().mainWindow(), window.get());
    // The window is destroyed by its owner without telling the delegate, and both getters must
    // then give null instead of a dangling pointer.
    window.reset();
    EXPECT_EQ(delegate.window(), nullptr);
    EXPECT_EQ(ZRApplication::shared().mainWindow(), nullptr);

    Gtk::Window other;
    delegate.setWindow(&other);
    delegate.setWindow(nullptr);
    EXPECT_EQ(ZRApplication::shared().mainWindow(), nullptr);
}

TEST_F(VQAppDelegateUI, ADesktopThatTurnsDarkPostsTheAppearanceChange) {
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(AppearanceSettingsDidChange, nullptr,
                                                                 [&](const Notification&) { ++posts; });
    VQAppearance::shared().startObserving();
    // The second call must not connect another handler, or the single change below would be
    // counted twice.
    VQAppearance::shared().startObserving();
    auto settings = Gtk::Settings::get_default();
    const bool dark = VQAppearance::prefersDarkAppearance();
    settings->property_gtk_application_prefer_dark_theme() = !dark;
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(VQAppearance::prefersDarkAppearance(), !dark);
    // Going back is a change too, so it posts again. It also restores a setting that the whole
    // process shares.
    settings->property_gtk_application_prefer_dark_theme() = dark;
    EXPECT_EQ(posts, 2);
}

}  // namespace
