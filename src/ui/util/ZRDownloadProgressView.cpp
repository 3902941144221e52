/*
 * Draws a thin track and on it either a bar whose width follows the smoothed progress or moving
 * white stripes. setProgress() feeds the smoothing object, whose callback queues a redraw, and
 * draw() takes the bar's place from barRect() and its colour from barColor(). In the indeterminate
 * state a repeating timer calls _animateIndeterminate() to shift the stripes.
 */
#include "ui/util/ZRDownloadProgressView.h"

#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

ZRDownloadProgressView::ZRDownloadProgressView() : smoothing_([this] { queue_draw(); }) {
    setUp();
}

ZRDownloadProgressView::ZRDownloadProgressView(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::DrawingArea(object), smoothing_([this] { queue_draw(); }) {
    setUp();
}

ZRDownloadProgressView::~ZRDownloadProgressView() = default;

void ZRDownloadProgressView::setUp() {
    if (get_content_height() <= 0) {
        set_content_height(6);
    }
    set_draw_func(
        [this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) { draw(cr, width, height); });
}

void ZRDownloadProgressView::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    // Setting true again keeps the running timer. The phase is not reset on either change, so
    // stripes that are started again go on from where they stopped.
    if (indeterminate && !indeterminateTimer_) {
        indeterminateTimer_ =
            ZRViewTimer::repeating(kIndeterminateInterval, [this] { _animateIndeterminate(); });
    } else if (!indeterminate) {
        indeterminateTimer_.reset();
    }
    queue_draw();
}

void ZRDownloadProgressView::setProgress(double value) {
    smoothing_.setValue(value, get_root() != nullptr);
}

void ZRDownloadProgressView::_animateIndeterminate() {
    // The phase is back at 0 after 80 steps of 0.25. A shift by a whole period of 20 looks the
    // same as no shift, so the return does not show.
    indeterminatePhase_ += kIndeterminatePhaseStep;
    if (indeterminatePhase_ >= kIndeterminatePeriod) {
        indeterminatePhase_ = 0;
    }
    queue_draw();
}

ZRDrawing::Rect ZRDownloadProgressView::barRect(double width, double height) const {
    // The minimum of 8 keeps a bar in sight at progress 0. For a view of 200 by 6 at progress
    // 0.333, the rectangle {0, 1.5, 66.6, 3} is widened to {0, 1, 67, 4}.
    return ZRDrawing::integral(
        {0, 1.5, std::max(width * smoothing_.animatedProgress(), kMinimumBarWidth), height - 3});
}

Gdk::RGBA ZRDownloadProgressView::barColor() const {
    // The cancelled state counts only together with the error state; alone it changes nothing
    // here. Completion is judged by the value last set, not the animated one, so the bar can turn
    // green before it has grown to its full width.
    if (displayingErrorState_) {
        return displayingCancelledState_ ? cancelledColor() : errorColor();
    }
    return smoothing_.value() >= 1 ? doneColor() : progressColor();
}

// The colour is looked up once through the style of a throwaway label and then kept, so a later
// change of theme is not followed. The first name the theme knows wins, and a fixed blue serves
// when it knows none.
Gdk::RGBA ZRDownloadProgressView::progressColor() {
    // The theme's accent colour where it names one.
    static const Gdk::RGBA color = [] {
        Gdk::RGBA accent;
        Gtk::Label probe;
        auto style = probe.get_style_context();
        for (const char* name : {"accent_bg_color", "accent_color", "theme_selected_bg_color"}) {
            if (style->lookup_color(name, accent)) {
                return accent;
            }
        }
        Gdk::RGBA fallback;
        fallback.set_rgba(0.03, 0.37, 0.83, 1);
        return fallback;
    }();
    return color;
}

Gdk::RGBA ZRDownloadProgressView::doneColor() {
    Gdk::RGBA color;
    color.set_rgba(0.0, 0.49, 0.0, 1);
    return color;
}

Gdk::RGBA ZRDownloadProgressView::errorColor() {
    Gdk::RGBA color;
    color.set_rgba(0.819, 0.051, 0.049, 1);
    return color;
}

Gdk::RGBA ZRDownloadProgressView::cancelledColor() {
    Gdk::RGBA color;
    color.set_rgba(243 / 255.0, 175 / 255.0, 34 / 255.0, 1);
    return color;
}

void ZRDownloadProgressView::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const {
    const double w = width, h = height;
    cr->save();
    // The track reaches 1 beyond the view on both sides, which puts the outline's vertical edges
    // out of sight and leaves the lines at top and bottom.
    cr->rectangle(-1, 0.5, w + 2, h - 1);
    cr->set_source_rgba(0, 0, 0, 0.25);
    cr->fill_preserve();
    cr->set_line_width(0.5);
    cr->set_source_rgba(1, 1, 1, 0.5);
    cr->stroke();

    const auto bar = barRect(w, h);
    if (bar.width <= 0) {
        cr->restore();
        return;
    }
    if (indeterminate_) {
        cr->set_source_rgb(1, 1, 1);
        // Starting one stripe width left of the view lets a stripe slide in from the edge. At
        // phase 0 the stripes cover -10 to 0, 10 to 20 and so on; at phase 5 the first one shows
        // from 0 to 5.
        for (double x = indeterminatePhase_ - kIndeterminateLineWidth; x < w + kIndeterminateLineWidth;
             x += kIndeterminatePeriod) {
            cr->rectangle(x, bar.y, kIndeterminateLineWidth, bar.height);
        }
        cr->fill();
    } else {
        ZRDrawing::setColor(cr, barColor());
        cr->rectangle(bar.x, bar.y, bar.width, bar.height);
        cr->fill();
    }
    cr->restore();
}
