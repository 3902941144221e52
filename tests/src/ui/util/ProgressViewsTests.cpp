/*
 * Checks how a progress bar's drawn value follows the value it was given, first in the smoothing
 * object alone and then in the two bars that show the same behaviour. Time stands still until a
 * test advances the manual clock, so positions can be worked out by counting ticks of 0.01 s. A
 * bar inside a window catches up step by step, while one outside a window takes each value at
 * once, which the colour and geometry tests use to skip the animation. Stripes are followed
 * separately, by their phase and by pixels of a rendered picture.
 */
#include <gtest/gtest.h>

#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <memory>
#include <vector>

#include "ZRCoreUI/ZRViewTimer.h"
#include "src/ui/util/RenderSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/util/ZRBlackAndWhiteProgressBar.h"
#include "ui/util/ZRDownloadProgressView.h"
#include "ui/util/ZRProgressSmoothing.h"

namespace {

// ---- Smoothing, on a clock of the test's own ----

class ProgressSmoothingTest : public ::testing::Test {
protected:
    // Declared before the smoothing object, so it is built first and destroyed last, and a timer
    // never outlives its clock.
    ZRManualTimerClock clock;
    int redraws = 0;
    ZRProgressSmoothing smoothing{[this] { ++redraws; }};

    // Ticks of the smoothing timer (0.01 s each).
    void ticks(int count) { clock.advance(count * ZRProgressSmoothing::kTickInterval); }
};

TEST_F(ProgressSmoothingTest, ALargeRiseCatchesUpAtTwoPerSecondAndTheTimerEnds) {
    smoothing.setValue(0.5, true);
    EXPECT_DOUBLE_EQ(smoothing.animatedProgress(), 0) << "a fresh bar starts from nothing";
    EXPECT_DOUBLE_EQ(smoothing.animationStep(), ZRProgressSmoothing::kLargeStep);
    EXPECT_EQ(clock.activeTimerCount(), 1u);

    // Two per second is 0.02 a tick, so 24 ticks reach 0.48 and the 25th reaches 0.5. The end is
    // compared more strictly than the way there: the drawn value has to finish on the target and
    // not on a sum with rounding errors.
    ticks(24);
    EXPECT_NEAR(smoothing.animatedProgress(), 0.48, 1e-9);
    EXPECT_TRUE(smoothing.isAnimating());
    ticks(1);
    EXPECT_DOUBLE_EQ(smoothing.animatedProgress(), 0.5);
    EXPECT_FALSE(smoothing.isAnimating());
    EXPECT_EQ(clock.activeTimerCount(), 0u) << "a bar that caught up costs nothing";
    // The clock moves on by 100 ticks, but the count stays at 25 because no timer is left to
    // receive them.
    ticks(100);
    EXPECT_EQ(clock.tickCount(), 25u);
}

TEST_F(ProgressSmoothingTest, ValuesThatAreDrawnAtOnce) {
    struct Case {
        const char* what;
        double before;
        double value;
        bool inWindow;
    };
    // Only a rise of more than 0.005 inside a window is animated. The limit itself belongs to the
    // values drawn at once, and a fall is too, however large it is.
    const std::vector<Case> cases = {
        {"at most 0.005", 0, 0.003, true},
        {"exactly 0.005", 0, 0.005, true},
        {"a step backwards", 0.8, 0.3, true},
        {"outside a window", 0, 0.7, false},
        {"a reused bar outside a window", 0.2, 0.9, false},
    };
    for (const auto& c : cases) {
        ZRProgressSmoothing bar([] {});
        // Set as if outside a window, the starting value is drawn immediately and leaves no timer
        // behind to disturb the case.
        bar.setValue(c.before, false);
        bar.setValue(c.value, c.inWindow);
        EXPECT_DOUBLE_EQ(bar.animatedProgress(), c.value) << c.what;
        EXPECT_FALSE(bar.isAnimating()) << c.what;
        EXPECT_DOUBLE_EQ(bar.value(), c.value) << c.what;
    }
}

TEST_F(ProgressSmoothingTest, ASmallGapUsesTheSmallStepAndARunningTimerIsKept) {
    smoothing.setValue(0.5, true);
    // Five ticks of the large step give 5 × 0.02 = 0.1, which leaves a gap of 0.1 to the new value
    // 0.2 below. That is small enough for the small step, where the first gap of 0.5 was not.
    ticks(5);
    EXPECT_NEAR(smoothing.animatedProgress(), 0.1, 1e-9);

    // The step follows the gap at the time of each new value.
    smoothing.setValue(0.2, true);
    EXPECT_DOUBLE_EQ(smoothing.animationStep(), ZRProgressSmoothing::kSmallStep);
    EXPECT_EQ(clock.activeTimerCount(), 1u) << "one timer, not a second";
    // The remaining 0.1 must be covered within these 50 ticks, so the small step may not fall
    // below 0.002 a tick.
    ticks(50);
    EXPECT_NEAR(smoothing.animatedProgress(), 0.2, 1e-9);
    EXPECT_FALSE(smoothing.isAnimating());
}

TEST_F(ProgressSmoothingTest, ANegativeDrawnValueIsRaisedToZeroBeforeCatchingUp) {
    // A fall from 0 is drawn at once, even below zero, which sets up the negative starting point.
    smoothing.setValue(-0.5, true);
    EXPECT_DOUBLE_EQ(smoothing.animatedProgress(), -0.5);
    // The drawn value is raised to 0 before the gap is measured. The gap is then 0.1 and takes the
    // small step; counted from -0.5 it would be 0.6 and take the large one.
    smoothing.setValue(0.1, true);
    EXPECT_DOUBLE_EQ(smoothing.animatedProgress(), 0);
    EXPECT_DOUBLE_EQ(smoothing.animationStep(), ZRProgressSmoothing::kSmallStep);
}

TEST_F(ProgressSmoothingTest, ABarThatGoesAwayStopsItsTimer) {
    int redrawsOfGoneBar = 0;
    {
        ZRProgressSmoothing bar([&] { ++redrawsOfGoneBar; });
        bar.setValue(0.9, true);
        ticks(2);
    }
    // Read after the bar is gone. If its timer still ran, the callback would reach a destroyed
    // object, and the count would go on rising during the next ten ticks.
    const int seen = redrawsOfGoneBar;
    EXPECT_EQ(clock.activeTimerCount(), 0u);
    ticks(10);
    EXPECT_EQ(redrawsOfGoneBar, seen);
}

// ---- The download row's bar ----

class ZRDownloadProgressViewUI : public UITestBase {
protected:
    // A bar in a window (not shown): it counts as in a window.
    ZRDownloadProgressView& barInWindow() {
        window.set_child(bar);
        return bar;
    }

    // Members are destroyed in reverse order: the bar first, then its window, then the clock. The
    // bar can thus still stop its timers on a living clock.
    ZRManualTimerClock clock;
    Gtk::Window window;
    ZRDownloadProgressView bar;
};

bool sameColor(const Gdk::RGBA& a, const Gdk::RGBA& b) {
    return a == b;
}

TEST_F(ZRDownloadProgressViewUI, ColourFollowsErrorCancelledAndCompletion) {
    struct Case {
        double progress;
        bool error;
        bool cancelled;
        Gdk::RGBA expected;
    };
    // The order of precedence is error before completion, and cancelled only on top of an error. A
    // progress of 1.0 with an error is therefore not shown as done, and values above 1 count as
    // complete.
    const std::vector<Case> cases = {
        {0.4, false, false, ZRDownloadProgressView::progressColor()},
        {0.4, false, true, ZRDownloadProgressView::progressColor()},  // cancelled alone is no error
        {1.0, false, false, ZRDownloadProgressView::doneColor()},
        {1.5, false, false, ZRDownloadProgressView::doneColor()},
        {0.4, true, false, ZRDownloadProgressView::errorColor()},
        {1.0, true, false, ZRDownloadProgressView::errorColor()},
        {0.4, true, true, ZRDownloadProgressView::cancelledColor()},
        {1.0, true, true, ZRDownloadProgressView::cancelledColor()},
    };
    for (const auto& c : cases) {
        ZRDownloadProgressView view;
        view.setProgress(c.progress);
        view.setDisplayingErrorState(c.error);
        view.setDisplayingCancelledState(c.cancelled);
        EXPECT_TRUE(sameColor(view.barColor(), c.expected))
            << c.progress << " error " << c.error << " cancelled " << c.cancelled << ": "
            << view.barColor().to_string();
    }
    // The cases above compare the view with its own constants, so this literal is what pins down
    // an actual colour.
    EXPECT_EQ(ZRDownloadProgressView::cancelledColor().to_string(), "rgb(243,175,34)");
}

TEST_F(ZRDownloadProgressViewUI, TheBarIsAtLeastEightPointsWideAndFillsByTheDrawnValue) {
    struct Case {
        double progress;
        int barWidth;
    };
    // On a width of 200, 0.02 would give 4 and is raised to the minimum of 8, while 0.5 gives 100.
    // The width has no upper limit: 1.7 gives 340, and the part past the view's edge is simply not
    // seen.
    for (const auto& c : std::vector<Case>{{0, 8}, {0.02, 8}, {0.5, 100}, {1, 200}, {1.7, 340}}) {
        ZRDownloadProgressView view;  // not in a window: drawn at once
        view.setProgress(c.progress);
        const auto rect = view.barRect(200, 6);
        // With a height of 6 the bar leaves one point free above and below, hence y = 1 and a
        // height of 4.
        EXPECT_EQ(rect, (ZRDrawing::Rect{0, 1, static_cast<double>(c.barWidth), 4})) << c.progress;
    }

    ZRDownloadProgressView view;
    view.setProgress(0.5);
    view.setDisplayingErrorState(true);
    rendertest::Rendering picture(200, 6, [&](const auto& cr) { view.draw(cr, 200, 6); });
    const auto red = ZRDownloadProgressView::errorColor();
    // Half of 200 ends the bar at x = 100, so 99 is still red and 101 is not.
    EXPECT_TRUE(picture.isColor(50, 3, red.get_red(), red.get_green(), red.get_blue()));
    EXPECT_TRUE(picture.isColor(99, 2, red.get_red(), red.get_green(), red.get_blue()));
    EXPECT_FALSE(picture.isColor(101, 3, red.get_red(), red.get_green(), red.get_blue()));
    // A quarter of 255 is 63.75, which is stored as 64.
    EXPECT_NEAR(picture.at(150, 3).alpha, 64, 1) << "the background: black at a quarter";
}

TEST_F(ZRDownloadProgressViewUI, AFreshBarInAWindowGrowsFromItsMinimumToHalf) {
    auto& view = barInWindow();
    view.setProgress(0.5);
    EXPECT_DOUBLE_EQ(view.animatedProgress(), 0);
    EXPECT_EQ(view.barRect(200, 6).width, 8);
    // 0.1 s are ten ticks of 0.02, so the drawn value is 0.2 and the width 0.2 × 200 = 40. The
    // next 0.15 s add the fifteen ticks that are missing to 0.5.
    clock.advance(0.1);
    EXPECT_NEAR(view.animatedProgress(), 0.2, 1e-9);
    EXPECT_EQ(view.barRect(200, 6).width, 40);
    clock.advance(0.15);
    EXPECT_DOUBLE_EQ(view.animatedProgress(), 0.5);
    EXPECT_FALSE(view.isAnimating());

    view.setProgress(0.3);
    EXPECT_DOUBLE_EQ(view.animatedProgress(), 0.3) << "backwards at once";
    view.setProgress(0.003);
    EXPECT_DOUBLE_EQ(view.animatedProgress(), 0.003);
}

TEST_F(ZRDownloadProgressViewUI, StripesMoveFivePointsASecondWithOneTimer) {
    auto& view = barInWindow();
    view.setIndeterminate(true);
    // A second timer would move the stripes at twice the speed, so repeating the call must leave
    // the first one alone.
    view.setIndeterminate(true);
    EXPECT_TRUE(view.hasIndeterminateTimer());
    EXPECT_EQ(clock.activeTimerCount(), 1u) << "set twice, one stripe timer";

    clock.advance(1.0);
    EXPECT_DOUBLE_EQ(view.indeterminatePhase(), 5);
    // After four seconds the stripes have moved 4 × 5 = 20 points. That is the distance from one
    // stripe to the next, so the phase starts again at 0 without a visible jump.
    clock.advance(3.0);
    EXPECT_DOUBLE_EQ(view.indeterminatePhase(), 0) << "the stripes repeat every 4 seconds";

    // The stripes cover the whole width whatever the progress: white where
    // a stripe is (x from -10 by 20, 10 wide), the background between.
    view.setProgress(0.1);
    clock.advance(0.5);  // phase 2.5
    rendertest::Rendering picture(100, 6, [&](const auto& cr) { view.draw(cr, 100, 6); });
    EXPECT_TRUE(picture.isColor(15, 3, 1, 1, 1)) << "stripe from 12.5 to 22.5";
    EXPECT_TRUE(picture.isColor(95, 3, 1, 1, 1)) << "stripe from 92.5 to 102.5";
    EXPECT_FALSE(picture.isColor(5, 3, 1, 1, 1)) << "gap from 2.5 to 12.5";

    view.setIndeterminate(false);
    EXPECT_FALSE(view.hasIndeterminateTimer());
    // For a count of 0 the smoothing timer started by setProgress(0.1) must have ended too, which
    // the half second above leaves time for.
    EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST_F(ZRDownloadProgressViewUI, PictureOfEachState) {
    // Left for people to look at: running, complete, failed, cancelled, indeterminate.
    struct State {
        double progress;
        bool error, cancelled, indeterminate;
    };
    const std::vector<State> states = {{0.4, false, false, false},
                                       {1.0, false, false, false},
                                       {0.6, true, false, false},
                                       {0.7, true, true, false},
                                       {0.3, false, false, true}};
    const int width = 240, height = 6, gap = 10;
    // Five states of 16 points each plus one more gap make 90 points, so there is a gap above the
    // first bar and below the last.
    const int total = static_cast<int>(states.size()) * (height + gap) + gap;
    rendertest::Rendering picture(width + 20, total, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgb(0.92, 0.92, 0.92);
        // The grey makes the whole image opaque. isColor() accepts only opaque pixels.
        cr->paint();
        int y = gap;
        for (const auto& state : states) {
            ZRDownloadProgressView view;
            view.setProgress(state.progress);
            view.setDisplayingErrorState(state.error);
            view.setDisplayingCancelledState(state.cancelled);
            if (state.indeterminate) {
                view.setIndeterminate(true);
                // The clock does not advance while the picture is drawn, so the stripes are moved
                // by direct calls.
                for (int i = 0; i < 20; ++i) {
                    view._animateIndeterminate();
                }
            }
            // The view draws from its own origin. Without save and restore the translations would
            // add up, and each later bar would slip further away.
            cr->save();
            cr->translate(10, y);
            view.draw(cr, width, height);
            cr->restore();
            y += height + gap;
        }
    });
    picture.surface()->write_to_png(rendertest::screenshotPath("download-progress-states.png").string());
    const auto done = ZRDownloadProgressView::doneColor();
    // The second bar starts at 10 + 16 = 26, and 3 more is its middle row. x = 200 is 190 points
    // into a bar of 240, which only a nearly full bar covers.
    EXPECT_TRUE(
        picture.isColor(200, gap + (height + gap) + 3, done.get_red(), done.get_green(), done.get_blue()));
}

// ---- The monochrome bar ----

class ZRBlackAndWhiteProgressBarUI : public UITestBase {
protected:
    ZRManualTimerClock clock;
};

TEST_F(ZRBlackAndWhiteProgressBarUI, FillFollowsTheValueOverTheMaximumInTheAppearanceColour) {
    struct Case {
        bool dark;
        double value, maxValue;
        bool filledAtQuarter, filledAtThreeQuarters;
    };
    // A maximum of 0 leaves no fraction to work out, so nothing is filled. 5 of 10 fills up to x =
    // 100, which covers the sample at 50 but not the one at 150.
    const std::vector<Case> cases = {
        {false, 0.5, 0, false, false},  // no maximum: the outline only
        {false, 0.5, 1, true, false},  {true, 0.5, 1, true, false},
        {false, 5, 10, true, false},   {false, 10, 10, true, true},
    };
    for (const auto& c : cases) {
        ZRBlackAndWhiteProgressBar bar;
        bar.setDarkAppearanceForTesting(c.dark);
        bar.setMaxValue(c.maxValue);
        bar.setDoubleValue(c.value);
        EXPECT_DOUBLE_EQ(bar.doubleValue(), c.value);
        // White ink on a dark appearance, black on a light one.
        const double ink = c.dark ? 1 : 0;
        rendertest::Rendering picture(200, 20, [&](const auto& cr) { bar.draw(cr, 200, 20); });
        EXPECT_TRUE(picture.isColor(100, 0, ink, ink, ink)) << "outline";
        // A pixel that was never painted reads as 0, 0, 0 but has alpha 0, so it is not mistaken
        // for black ink here.
        EXPECT_EQ(picture.isColor(50, 10, ink, ink, ink), c.filledAtQuarter) << c.value << "/" << c.maxValue;
        EXPECT_EQ(picture.isColor(150, 10, ink, ink, ink), c.filledAtThreeQuarters)
            << c.value << "/" << c.maxValue;
    }
}

TEST_F(ZRBlackAndWhiteProgressBarUI, StripesStepOnlyWhenAskedAndWrapByHeight) {
    ZRBlackAndWhiteProgressBar bar;
    bar.setIndeterminate(true);
    clock.advance(5);
    EXPECT_EQ(clock.activeTimerCount(), 0u) << "the bar schedules no stripe timer";
    EXPECT_DOUBLE_EQ(bar.animationPhase(), 0);
    // Without an allocation the height is below 14: the period is 14.
    for (int i = 0; i < 14; ++i) {
        bar._redraw();
    }
    EXPECT_DOUBLE_EQ(bar.animationPhase(), 14);
    bar._redraw();
    EXPECT_DOUBLE_EQ(bar.animationPhase(), 0);

    // Fixes the ink to black, so the count below does not depend on the desktop's theme.
    bar.setDarkAppearanceForTesting(false);
    rendertest::Rendering picture(100, 20, [&](const auto& cr) { bar.draw(cr, 100, 20); });
    int inked = 0;
    // Samples 80 columns of the middle row and leaves out both ends, where the outline would count
    // as ink. The limits are loose, as slanted edges are blended and their exact number does not
    // matter.
    for (int x = 10; x < 90; ++x) {
        inked += picture.isColor(x, 10, 0, 0, 0, 40) ? 1 : 0;
    }
    EXPECT_GT(inked, 10) << "stripes cross the middle line";
    EXPECT_LT(inked, 70) << "with gaps between them";
}

TEST_F(ZRBlackAndWhiteProgressBarUI, ValueIsSmoothedLikeTheRowBar) {
    Gtk::Window window;
    ZRBlackAndWhiteProgressBar bar;
    // Being in a window is what turns the smoothing on; with a maximum of 1 the drawn fraction can
    // be compared directly with the value.
    window.set_child(bar);
    bar.setMaxValue(1);
    bar.setDoubleValue(0.1);
    EXPECT_TRUE(bar.isAnimating());
    clock.advance(0.5);
    EXPECT_NEAR(bar.animatedProgress(), 0.1, 1e-9);
    EXPECT_FALSE(bar.isAnimating());
    bar.setDoubleValue(0.05);
    EXPECT_DOUBLE_EQ(bar.animatedProgress(), 0.05);
}

}  // namespace
