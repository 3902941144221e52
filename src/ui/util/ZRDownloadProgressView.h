#pragma once

#include <gdkmm/rgba.h>
#include <gtkmm/builder.h>
#include <gtkmm/drawingarea.h>

#include <memory>

#include "ZRCoreUI/ZRViewTimer.h"
#include "ui/util/ZRDrawing.h"
#include "ui/util/ZRProgressSmoothing.h"

// The thin progress bar of a download row: the accent colour while running,
// green when complete, red on an error, orange when cancelled; rises in small
// steps instead of jumping, and shows moving white stripes while the progress
// is indeterminate. Can stand in a .ui file as a GtkDrawingArea
// (Gtk::Builder::get_widget_derived). Main thread only.
class ZRDownloadProgressView : public Gtk::DrawingArea {
public:
    static constexpr double kMinimumBarWidth = 8;
    static constexpr double kIndeterminateLineWidth = 10;
    static constexpr double kIndeterminatePeriod = 20;
    static constexpr double kIndeterminateInterval = 0.05;
    static constexpr double kIndeterminatePhaseStep = 0.25;

    ZRDownloadProgressView();
    ZRDownloadProgressView(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
    ~ZRDownloadProgressView() override;

    // Both take effect at the next drawing.
    bool isDisplayingCancelledState() const { return displayingCancelledState_; }
    void setDisplayingCancelledState(bool cancelled) { displayingCancelledState_ = cancelled; }
    bool isDisplayingErrorState() const { return displayingErrorState_; }
    void setDisplayingErrorState(bool error) { displayingErrorState_ = error; }

    // Starts or stops the stripes.
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);

    // The value last set (0...1 in use; above 1 fills the bar).
    double progressValue() const { return smoothing_.value(); }
    void setProgress(double value);

    void setNeedsDisplay() { queue_draw(); }

    // What is drawn now.
    double animatedProgress() const { return smoothing_.animatedProgress(); }
    double animationStep() const { return smoothing_.animationStep(); }
    bool isAnimating() const { return smoothing_.isAnimating(); }
    double indeterminatePhase() const { return indeterminatePhase_; }
    bool hasIndeterminateTimer() const { return indeterminateTimer_ != nullptr; }
    // The bar's rectangle for a view of that size.
    ZRDrawing::Rect barRect(double width, double height) const;
    // The bar's colour for the current states.
    Gdk::RGBA barColor() const;

    static Gdk::RGBA progressColor();
    static Gdk::RGBA doneColor();
    static Gdk::RGBA errorColor();
    static Gdk::RGBA cancelledColor();

    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const;

    // Moves the stripes on by one step.
    void _animateIndeterminate();

private:
    void setUp();

    bool displayingCancelledState_ = false;
    bool displayingErrorState_ = false;
    bool indeterminate_ = false;
    ZRProgressSmoothing smoothing_;
    double indeterminatePhase_ = 0;
    std::unique_ptr<ZRViewTimer> indeterminateTimer_;
};
