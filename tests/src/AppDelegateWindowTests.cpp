#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "LumoraCore/ZRPathUtilities.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppDelegateFixture.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"

namespace {

// A session bus of the test's own on which a status area is there: it owns
// the name a desktop's status area owns.
class AppDelegateWindowUI : public apptest::AppDelegateUITest {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        gchar** environment = g_get_environ();
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        for (gchar** entry = environment; *entry; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (text.substr(0, equals) != "DBUS_SESSION_BUS_ADDRESS") {
                g_setenv(text.substr(0, equals).c_str(), text.substr(equals + 1).c_str(), TRUE);
            }
        }
        g_strfreev(environment);
        owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, ZRStatusBarItem::kStatusNotifierWatcherName,
                                G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr, nullptr);
        AppDelegateUITest::SetUp();
    }

    void TearDown() override {
        AppDelegateUITest::TearDown();
        g_bus_unown_name(owner_);
        if (bus_) {
            g_test_dbus_down(bus_);
            g_clear_object(&bus_);
        }
    }

    GTestDBus* bus_ = nullptr;
    unsigned owner_ = 0;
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
