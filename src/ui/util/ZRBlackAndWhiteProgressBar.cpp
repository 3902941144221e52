/*
 * Draws a capsule outline and inside it either a fill in proportion to the value or diagonal
 * stripes. Changes of maximum and mode are stored and queue a redraw, while the value goes through
 * the smoothing object, from which draw() reads the animated value. The stripes move as _redraw()
 * advances the phase that draw() uses as their offset.
 */
#include "ui/util/ZRBlackAndWhiteProgressBar.h"

#include <algorithm>

#include "VarquineUI/VQAppearance.h"
#include "ui/util/ZRDrawing.h"

ZRBlackAndWhiteProgressBar::ZRBlackAndWhiteProgressBar() : smoothing_([this] { queue_draw(); }) {
    setUp();
}

ZRBlackAndWhiteProgressBar::ZRBlackAndWhiteProgressBar(BaseObjectType* object,
                                                       const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::DrawingArea(object), smoothing_([this] { queue_draw(); }) {
    setUp();
}

void ZRBlackAndWhiteProgressBar::setUp() {
    // A height already set, for instance in the .ui file, is kept.
    if (get_content_height() <= 0) {
        set_content_height(12);
    }
    set_draw_func(
        [this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) { draw(cr, width, height); });
}

void ZRBlackAndWhiteProgressBar::setDoubleValue(double value) {
    smoothing_.setValue(value, get_root() != nullptr);
}

void ZRBlackAndWhiteProgressBar::setMaxValue(double value) {
    maxValue_ = value;
    queue_draw();
}

void ZRBlackAndWhiteProgressBar::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    queue_draw();
}

// draw() works out the same 14 or 20 from the height it is given. The two must agree, or the
// stripes jump when the phase returns to 0.
double ZRBlackAndWhiteProgressBar::stripePeriod() const {
    return get_height() < 14 ? 14 : 20;
}

void ZRBlackAndWhiteProgressBar::_redraw() {
    animationPhase_ += 1;
    if (animationPhase_ > stripePeriod()) {
        animationPhase_ = 0;
    }
    queue_draw();
}

Gdk::RGBA ZRBlackAndWhiteProgressBar::drawingColor() const {
    const bool dark = darkForTesting_.value_or(VQAppearance::prefersDarkAppearance());
    Gdk::RGBA color;
    color.set_rgba(dark ? 1 : 0, dark ? 1 : 0, dark ? 1 : 0, 1);
    return color;
}

void ZRBlackAndWhiteProgressBar::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const {
    const ZRDrawing::Rect bounds{0, 0, static_cast<double>(width), static_cast<double>(height)};
    const auto color = drawingColor();
    cr->save();
    ZRDrawing::setColor(cr, color);

    // The outline, stroked on the inside of the capsule.
    cr->save();
    ZRDrawing::roundedRectangle(cr, bounds, bounds.height / 2);
    // The stroke is centred on the path, so the clip keeps the inner half of its width of 2 and
    // the outline ends up 1 wide. The path has to survive the clip because the stroke still needs
    // it.
    cr->clip_preserve();
    cr->set_line_width(2);
    cr->stroke();
    cr->restore();

    // An inset of 2 leaves a gap of 1 between outline and content: a bar of 100 by 12 has an
    // inside of 96 by 8.
    const ZRDrawing::Rect inner{bounds.x + 2, bounds.y + 2, bounds.width - 4, bounds.height - 4};
    if (!indeterminate_) {
        // With an inside 96 wide, a maximum of 200 and an animated value of 50, the fill is 24
        // wide. Values above the maximum stop at the full inside, and a maximum of 0 is caught
        // before the division.
        const double fill =
            maxValue_ == 0 ? 0
                           : std::min(inner.width, inner.width * smoothing_.animatedProgress() / maxValue_);
        if (fill > 0) {
            ZRDrawing::roundedRectangle(cr, {inner.x, inner.y, fill, inner.height}, inner.height / 2);
            cr->fill();
        }
    } else {
        ZRDrawing::roundedRectangle(cr, inner, inner.height / 2);
        cr->clip();
        // The stripes stand one period apart and start at minus the phase, so they move left as it
        // grows.
        const double period = bounds.height < 14 ? 14 : 20;
        // Diagonal stripes rising to the right (y grows downward here).
        for (double x = -animationPhase_; x < bounds.width + period; x += period) {
            cr->move_to(x, bounds.maxY());
            cr->line_to(x + period, 0);
        }
        cr->close_path();
        cr->set_line_width(bounds.height < 14 ? 5 : 7);
        cr->stroke();
    }
    cr->restore();
}
