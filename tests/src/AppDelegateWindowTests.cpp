#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <string>

#include "LumoraCore/ZRPathUtilities.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppDelegateFixture.h"
#include "src/support/PrivateSession.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"

namespace {

// A session bus of the test's own on which a status area is there: it owns
// the name a desktop's status area owns.
class AppDelegateWindowUI : public apptest::AppDelegateUITest {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ASSERT_TRUE(desktop_->isReady());
        AppDelegateUITest::SetUp();
    }

    void TearDown() override {
        AppDelegateUITest::TearDown();
        desktop_.reset();
    }

    std::optional<apptest::PrivateSession> desktop_{std::in_place, true};
};

TEST_F(AppDelegateWindowUI, WhileTheStatusItemIsShownClosingTheMainWindowOnlyHidesIt) {
    launch();
    auto& item = ZRStatusBarItem::shared();
    ASSERT_TRUE(apptest::waitFor([&] { return item.hasStatusArea(); }));
    ASSERT_TRUE(item.isShown());
    EXPECT_TRUE(delegate->mainWindow().get_visible());
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());

    delegate->mainWindow().close();
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(delegate->mainWindow().get_visible());
    EXPECT_TRUE(std::filesystem::exists(ZRPathUtilities::temporaryDirectory())) << "no quit";

    // Reopen brings it back.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(delegate->mainWindow().get_visible());

    // Without the status item the last window closing is the quit again.
    ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, false);
    item.updateVisibility();
    EXPECT_FALSE(item.isShown());
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
