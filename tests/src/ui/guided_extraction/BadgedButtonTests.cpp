/*
 * Checks a toolbar button that draws a count beside its icon. The first test calls the two static
 * layout functions with plain numbers, without building a widget. The others put a real button
 * into a window: one follows its icon name, measured width and tooltip as properties change, and
 * the other renders it in a light and a dark header bar and measures the contrast within the
 * button's bounds.
 */
#include <gtest/gtest.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>

#include "ZRCoreUI/ZRStyleSheet.h"
#include "src/support/WidgetPicture.h"
#include "src/ui/util/RenderSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/guided_extraction/ZRBadgedButton.h"

using Rect = ZRBadgedButton::Rect;

TEST(BadgedButtonTest, TheBadgeSitsAtTheRightEdgeAndTheIconKeepsClear) {
    struct Case {
        long badge;
        double textWidth, textHeight;
        Rect badgeRect;
        Rect imageRect;
    };
    // A 38 by 28 button with a 16-point icon.
    const Case cases[] = {
        {0, 0, 0, {30, 13, 2, 2}, {11, 6, 16, 16}},
        {7, 6, 11, {21, 7.5, 13, 13}, {8, 5, 16, 16}},     // a circle: the larger side plus 2
        {10, 12, 11, {16, 7.5, 18, 13}, {8, 5, 16, 16}},   // a capsule: 6 wider, 2 taller
        {1234, 24, 11, {4, 7.5, 30, 13}, {8, 5, 16, 16}},  // never nearer than 8 to the left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badge);
        // With a count of 0 just the icon is compared. It is centred: (38 - 16) / 2 = 11 across
        // and (28 - 16) / 2 = 6 down.
        if (c.badge != 0) {
            // For a count of 10 the text is 12 by 11, so the badge is 18 by 13. Its left edge is
            // 38 - 18 - 4 = 16, and its top is (28 - 13) / 2 = 7.5.
            EXPECT_EQ(ZRBadgedButton::badgeRect(38, 28, c.badge, c.textWidth, c.textHeight), c.badgeRect);
        }
        EXPECT_EQ(ZRBadgedButton::imageRect(38, 28, c.badge, c.textWidth, c.textHeight, 16, 16), c.imageRect);
    }
    // Wide enough, the icon stands 3 left of where the cell reckons the badge.
    EXPECT_EQ(ZRBadgedButton::imageRect(80, 28, 10, 12, 11, 16, 16), (Rect{35, 5, 16, 16}));
}

class BadgedButtonUI : public UITestBase {};

TEST_F(BadgedButtonUI, CountsWidenTheButtonAndTheTitleIsItsTooltip) {
    Gtk::Window window;
    auto* button = Gtk::make_managed<ZRBadgedButton>();
    button->setTitle("Show Extracted Links");
    window.set_child(*button);
    window.present();
    testkit::runMainLoopUntilIdle();

    button->setSymbolName("link");
    const std::string icon = button->iconName();
    EXPECT_FALSE(icon.empty());
    button->setSymbolName("no.such.symbol");
    EXPECT_EQ(button->iconName(), icon) << "an unknown symbol keeps the icon";
    button->setSymbolName(std::nullopt);
    EXPECT_EQ(button->iconName(), icon);

    int minimum = 0, natural = 0, ignored = 0;
    // The -1 asks for the width without a fixed height. Both baselines go into the same throwaway
    // variable.
    button->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    const int plain = natural;
    button->setBadge(1234);
    button->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    EXPECT_GT(natural, plain) << "a wide count does not cover the icon";
    button->setBadge(0);
    button->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    // Going back to zero must also give back the extra width, not just hide the number.
    EXPECT_EQ(natural, plain);

    EXPECT_EQ(button->get_tooltip_text(), "Show Extracted Links");
    button->set_opacity(0);
    EXPECT_FALSE(button->get_has_tooltip()) << "a hidden button shows no tooltip";
    button->set_opacity(1);
    EXPECT_EQ(button->get_tooltip_text(), "Show Extracted Links");
    window.destroy();
}

TEST_F(BadgedButtonUI, TheIconReadsOnLightAndDarkHeaderBars) {
    // With the extraction window's styles, which give the icon the accent colour.
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/ZRGuidedExtractionWindowController.css");
    for (const bool dark : {false, true}) {
        apptest::ThemeVariant theme(dark);
        Gtk::Window window;
        Gtk::HeaderBar bar;
        auto* button = Gtk::make_managed<ZRBadgedButton>();
        button->setSymbolName("link");
        bar.pack_start(*button);
        window.set_titlebar(bar);
        window.set_default_size(320, 120);
        window.present();
        const auto picture =
            apptest::savePicture(window, dark ? "badged-button-dark" : "badged-button-light");
        // The picture is dereferenced below, so a failed save has to end the test here.
        ASSERT_TRUE(picture) << dark;
        graphene_rect_t bounds;
        // The bounds are taken relative to the window, because the saved picture shows the whole
        // window and the region is cut out of it.
        ASSERT_TRUE(
            gtk_widget_compute_bounds(GTK_WIDGET(button->gobj()), GTK_WIDGET(window.gobj()), &bounds));
        const auto surface = Cairo::ImageSurface::create_from_png(picture->file.string());
        EXPECT_GE(rendertest::contrastInRegion(
                      surface, static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                      static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)),
                  3.0)
            << (dark ? "dark" : "light") << " header bar, see " << picture->file;
        window.destroy();
    }
}
