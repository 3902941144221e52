/*
 * Checks the locale test and the progress fill and flag drawn on the dock icon, by sampling pixels
 * of the rendered picture. The tests reach the same dock object that draw() uses, so flag and
 * progress set in a test show up in its next drawing. While neither a flag nor progress is to be
 * shown, currentImage() is empty and the plain icon stands.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include "ZRCore/ZRPreferences.h"
#include "src/ui/util/RenderSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRLumoraDockProgress.h"

namespace {

TEST(LocaleTest, RussianByLanguageOrByRegion) {
    struct Case {
        const char* name;
        bool russian;
    };
    // Either the language ru or the region RU is enough, and encoding and modifier do not matter.
    // The region has to match as a whole: de_RU.UTF-8 counts, en_RUS does not.
    const std::vector<Case> cases = {
        {"ru_RU.UTF-8", true},
        {"ru", true},
        {"ru_UA.UTF-8@latin", true},
        {"de_RU.UTF-8", true},
        {"en_US.UTF-8", false},
        {"uk_UA", false},
        {"C", false},
        {"", false},
        {"C.UTF-8", false},
        {"en_RUS", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRLocaleIsRussian(c.name), c.russian) << c.name;
    }
}

// The icon is drawn on a 256-point square; the fill's window spans x 72...184
// and grows down from y 88 (from the top).
class ZRLumoraDockProgressUI : public UITestBase {
protected:
    static bool whiteAt(const rendertest::Rendering& picture, int x, int y) {
        return picture.isColor(x, y, 1, 1, 1, 8);
    }
    rendertest::Rendering draw() {
        auto& dock = ZRLumoraDockProgress::lumoraDockIconProgress();
        return rendertest::Rendering(256, 256, [&](const auto& cr) { dock.drawIcon(cr); });
    }
};

TEST_F(ZRLumoraDockProgressUI, TheFillGrowsDownFromItsTopEdgeWhileProgressIsUnderWay) {
    auto& dock = ZRLumoraDockProgress::lumoraDockIconProgress();
    // The flag covers the middle of the icon, so it is turned off to keep it out of the sampled
    // fill.
    dock.setShowFlag(false);
    dock.setProgressValue(0.5);  // 112 × 56, from y 88 to 144
    const auto half = draw();
    EXPECT_TRUE(whiteAt(half, 80, 92));
    EXPECT_TRUE(whiteAt(half, 176, 140));
    EXPECT_FALSE(whiteAt(half, 80, 148));
    EXPECT_FALSE(whiteAt(half, 80, 84)) << "nothing above the top edge";
    EXPECT_FALSE(whiteAt(half, 60, 100)) << "nothing beside the window";

    // 0.9 × 112 is 100.8, so the fill reaches down to about y 188.8 and covers the sample at y
    // 180.
    dock.setProgressValue(0.9);
    const auto most = draw();
    EXPECT_TRUE(whiteAt(most, 80, 180));

    // Progress is under way only strictly between 0 and 1. A finished 1.0 draws no fill, just like
    // 0 or a negative value.
    for (double value : {0.0, 1.0, -0.5}) {
        dock.setProgressValue(value);
        const auto none = draw();
        EXPECT_FALSE(whiteAt(none, 80, 92)) << value;
        EXPECT_FALSE(dock.currentImage()) << "the plain icon while idle";
    }

    // A quarter fills 28 points, from y 88 to 116, so the sample at y 100 is inside. It is taken
    // from currentImage(), to show that the stored image carries the fill too.
    dock.setProgressValue(0.25);
    ASSERT_TRUE(dock.currentImage());
    EXPECT_EQ(dock.currentImage()->get_width(), 256);
    EXPECT_TRUE(whiteAt(rendertest::Rendering(256, 256,
                                              [&](const auto& cr) {
                                                  cr->set_source(dock.currentImage(), 0, 0);
                                                  cr->paint();
                                              }),
                        80, 100));
    draw().surface()->write_to_png(rendertest::screenshotPath("dock-icon-progress.png").string());
}

TEST_F(ZRLumoraDockProgressUI, ARussianLocaleShowsTheFlagAndKeepsTheIconWhileIdle) {
    // LC_ALL outranks LANG and the other locale variables. It is set only around the call that
    // fetches the dock object, so the choice made there must last after it is unset.
    g_setenv("LC_ALL", "ru_RU.UTF-8", TRUE);
    auto& dock = ZRLumoraDockProgress::lumoraDockIconProgress();
    g_unsetenv("LC_ALL");
    EXPECT_TRUE(dock.showFlag());
    dock.updateDockIcon();
    EXPECT_TRUE(dock.currentImage()) << "the flag stays on the idle icon";
    // The flag is drawn over the middle of the icon.
    dock.setShowFlag(false);
    // The same icon is drawn without and with the flag, and 35 × 35 points, 4 apart, are compared.
    // More than 20 must differ, which proves a visible flag without fixing its colours.
    const auto plain = draw();
    dock.setShowFlag(true);
    const auto flagged = draw();
    int differing = 0;
    for (int y = 60; y < 200; y += 4) {
        for (int x = 60; x < 200; x += 4) {
            const auto a = plain.at(x, y), b = flagged.at(x, y);
            differing += (a.red != b.red || a.green != b.green || a.blue != b.blue) ? 1 : 0;
        }
    }
    EXPECT_GT(differing, 20);
}

TEST_F(ZRLumoraDockProgressUI, AStoredChoiceWinsOverTheLocale) {
    // Stored before the dock object is fetched, so the choice is there when the Russian locale
    // would otherwise turn the flag on.
    ZRPreferences::shared().set(ZRLumoraDockProgress::showSolidarityWithUkraineKey, false);
    g_setenv("LC_ALL", "ru_RU.UTF-8", TRUE);
    auto& dock = ZRLumoraDockProgress::lumoraDockIconProgress();
    g_unsetenv("LC_ALL");
    EXPECT_FALSE(dock.showFlag());
    dock.updateDockIcon();
    EXPECT_FALSE(dock.currentImage());
}

}  // namespace
