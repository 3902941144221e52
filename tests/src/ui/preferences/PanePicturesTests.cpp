/*
 * Takes pictures of three preference panes in the light and then the dark theme, and checks by
 * their mean brightness that each one follows. Each theme gets a new window, and the fixture
 * resets the shared preferences before and after the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/WidgetPicture.h"
#include "src/ui/preferences/PaneTestSupport.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace {

class PanePicturesUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
    }
    void TearDown() override {
        ZRPreferencePanesWindowController::destroySharedController();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }
};

}  // namespace

// Kept as test artifacts for people to look at; each follows the theme.
TEST_F(PanePicturesUI, ThePanesFollowTheLightAndTheDarkTheme) {
    // The pane's identifier, then the name its pictures are saved under.
    const std::pair<const char*, const char*> panes[] = {
        {"ZRAdvancedPreferencesViewController", "preferences-advanced"},
        {"ZRSearchEnginesViewController", "preferences-search-engines"},
        {"ZRHistoryPreferencesViewController", "preferences-history"},
    };
    for (const bool dark : {false, true}) {
        // Set before the window is made, and kept until the round ends.
        apptest::ThemeVariant theme(dark);
        auto& controller =
            ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        for (const auto& [identifier, name] : panes) {
            SCOPED_TRACE(name);
            ASSERT_NE(controller.selectPane(identifier), nullptr);
            controller.showWindow();
            const auto picture =
                apptest::savePicture(controller.window(), std::string(name) + (dark ? "-dark" : "-light"));
            ASSERT_TRUE(picture);
            // Dark must lie below the middle and light above it; exactly 0.5 fails either way.
            if (dark) {
                EXPECT_LT(picture->meanBrightness, 0.5);
            } else {
                EXPECT_GT(picture->meanBrightness, 0.5);
            }
        }
        // Without this the dark round would meet the window built for the light one.
        ZRPreferencePanesWindowController::destroySharedController();
    }
}
