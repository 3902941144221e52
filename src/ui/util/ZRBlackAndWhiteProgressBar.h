#pragma once

#include <gdkmm/rgba.h>
#include <gtkmm/builder.h>
#include <gtkmm/drawingarea.h>

#include <optional>

#include "ui/util/ZRProgressSmoothing.h"

// A capsule-shaped progress bar in plain white (dark appearance) or black.
// It schedules no timer for its stripes: whoever wants them to move calls
// _redraw() periodically. Can stand in a .ui file as a GtkDrawingArea.
// Main thread only.
class ZRBlackAndWhiteProgressBar : public Gtk::DrawingArea {
public:
    ZRBlackAndWhiteProgressBar();
    ZRBlackAndWhiteProgressBar(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    double doubleValue() const { return smoothing_.value(); }
    void setDoubleValue(double value);

    // The value that fills the bar; 0 draws the outline only.
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value);

    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);

    // Both values end in the application's own dark-or-light answer.
    bool darkModeFollowsSystemPreference() const { return darkModeFollowsSystemPreference_; }
    void setDarkModeFollowsSystemPreference(bool follows) { darkModeFollowsSystemPreference_ = follows; }

    double animatedProgress() const { return smoothing_.animatedProgress(); }
    bool isAnimating() const { return smoothing_.isAnimating(); }
    double animationPhase() const { return animationPhase_; }

    // Advances the stripes by one step.
    void _redraw();

    // White while the application draws dark, else black; tests may fix the answer.
    Gdk::RGBA drawingColor() const;
    void setDarkAppearanceForTesting(std::optional<bool> dark) { darkForTesting_ = dark; }

    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const;

private:
    void setUp();
    double stripePeriod() const;

    double animationPhase_ = 0;
    ZRProgressSmoothing smoothing_;
    bool darkModeFollowsSystemPreference_ = false;
    bool indeterminate_ = false;
    double maxValue_ = 0;
    std::optional<bool> darkForTesting_;
};
