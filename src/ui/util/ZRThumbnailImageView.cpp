/*
 * Paints either a picture or a name, and turns pointer presses into one action. setImage()
 * converts the texture once into a Cairo surface, and whether that surface exists decides which of
 * the two draw() paints. For the name, nameFrame() first works out the room that the overlaid
 * widgets leave, and draw() then fits the font to it. The click gesture drives mouseDown() and
 * mouseUp(), which share pressed_ with the handler for a stopped gesture.
 */
#include "ui/util/ZRThumbnailImageView.h"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>

#include <gtk/gtk.h>

#include <algorithm>

#include "ui/util/ZRDrawing.h"

ZRThumbnailImageView::ZRThumbnailImageView() {
    setUp();
}

ZRThumbnailImageView::ZRThumbnailImageView(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::DrawingArea(object) {
    setUp();
}

void ZRThumbnailImageView::setUp() {
    set_draw_func(
        [this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) { draw(cr, width, height); });
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([this](int, double, double) { mouseDown(); });
    click->signal_released().connect([this](int, double x, double y) { mouseUp(x, y); });
    // A press that leaves the view ends without an action.
    click->signal_stopped().connect([this] {
        pressed_ = false;
        queue_draw();
    });
    add_controller(click);
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { queue_draw(); });
    motion->signal_leave().connect([this] { queue_draw(); });
    add_controller(motion);
}

void ZRThumbnailImageView::setImage(const Glib::RefPtr<Gdk::Texture>& image) {
    image_ = image;
    imageSurface_.reset();
    // A null image leaves the surface empty, which sends draw() back to the name.
    if (image) {
        const int width = image->get_width();
        const int height = image->get_height();
        imageSurface_ = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
        // Cairo requires flush() before its pixels are written directly and mark_dirty() after, or
        // it may go on using stale contents. The download writes the same premultiplied 32-bit
        // layout as ARGB32, so no conversion is needed.
        imageSurface_->flush();
        image->download(imageSurface_->get_data(), static_cast<gsize>(imageSurface_->get_stride()));
        imageSurface_->mark_dirty();
    }
    queue_draw();
}

void ZRThumbnailImageView::mouseDown() {
    pressed_ = true;
    queue_draw();
}

void ZRThumbnailImageView::mouseUp(double x, double y) {
    // Read before the reset: a release whose press was already ended by the stopped handler must
    // not run the action.
    const bool wasPressed = pressed_;
    pressed_ = false;
    queue_draw();
    if (wasPressed && x >= 0 && y >= 0 && x <= get_width() && y <= get_height() && action_) {
        // Runs last, so code called from the action already finds the button released.
        action_();
    }
}

void ZRThumbnailImageView::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const {
    const ZRDrawing::Rect bounds{0, 0, static_cast<double>(width), static_cast<double>(height)};
    cr->save();
    if (imageSurface_) {
        // Aspect fill, clipped to the view with its top corners rounded.
        ZRDrawing::roundedRectangle(cr, bounds, kCornerRadius, ZRDrawing::topLeft | ZRDrawing::topRight);
        cr->clip();
        const double imageWidth = imageSurface_->get_width();
        const double imageHeight = imageSurface_->get_height();
        if (imageWidth > 0 && imageHeight > 0) {
            // The larger ratio covers both sides: a 200 x 100 picture in a 100 x 100 view gets
            // max(0.5, 1) = 1 and an x offset of (100 - 200) / 2 = -50, so 50 are cut off left and
            // right.
            const double scale = std::max(bounds.width / imageWidth, bounds.height / imageHeight);
            // Moved before scaling, because the offset is in view units and not in picture pixels.
            cr->translate((bounds.width - imageWidth * scale) / 2, (bounds.height - imageHeight * scale) / 2);
            cr->scale(scale, scale);
            cr->set_source(imageSurface_, 0, 0);
            // Scaled up, the picture's edge pixels reach the view's edges.
            cr->get_source()->set_extend(Cairo::Pattern::Extend::PAD);
            cr->paint();
        }
    } else {
        cr->set_source_rgb(0, 0, 0);
        cr->rectangle(0, 0, bounds.width, bounds.height);
        cr->fill();
        Gdk::RGBA white;
        white.set_rgba(1, 1, 1, 1);
        const auto frame = nameFrame(bounds.width, bounds.height);
        const Glib::ustring name = downloaderName_.value_or("");
        // A long name in a narrow row gets a smaller font, never the buttons' place.
        auto font = ZRDrawing::systemFont(kNameFontSize);
        double nameWidth = 0, nameHeight = 0;
        ZRDrawing::textSize(cr, name, font, nameWidth, nameHeight);
        bool fits = true;
        if (nameWidth > frame.width && nameWidth > 0) {
            // Width is taken as proportional to font size: a name 200 wide in a frame of 150 gets
            // 24 * 150 / 200 = 18. In a frame of 100 it would need 12, below the minimum of 14,
            // and is left out.
            const double size = kNameFontSize * frame.width / nameWidth;
            fits = size >= kMinimumNameFontSize;
            font = ZRDrawing::systemFont(std::max(kMinimumNameFontSize, size));
        }
        // Cut off or over the texts it would only get in the way.
        if (fits) {
            // The clip holds the text inside the frame even if its real width at the new size
            // differs a little from the proportional estimate.
            cr->rectangle(frame.x, frame.y, frame.width, frame.height);
            cr->clip();
            ZRDrawing::drawCentered(cr, name, frame, font, white);
        }
    }
    cr->restore();
}

ZRDrawing::Rect ZRThumbnailImageView::nameFrame(double width, double height) const {
    // GTK takes a non-const widget here, though computing bounds does not change it.
    auto* self = GTK_WIDGET(const_cast<GtkDrawingArea*>(gobj()));
    double end = width;
    graphene_rect_t obstruction;
    if (trailingObstruction_ && trailingObstruction_->get_visible() &&
        gtk_widget_compute_bounds(trailingObstruction_->gobj(), self, &obstruction)) {
        // Clamped so that a control placed partly outside the view cannot push the end beyond
        // either edge.
        end = std::clamp(static_cast<double>(obstruction.origin.x), 0.0, width);
    }
    // The band the name takes at its full size, around the middle.
    const double bandTop = height / 2 - kNameFontSize * 0.6;
    // In a view 60 high the band runs from 15.6 to 44.4; a widget that merely touches one of these
    // edges does not count as sharing it.
    const double bandBottom = height / 2 + kNameFontSize * 0.6;
    double start = 0;
    for (Gtk::Widget* widget : leadingObstructions_) {
        if (!widget->is_drawable() || !gtk_widget_compute_bounds(widget->gobj(), self, &obstruction) ||
            obstruction.origin.y >= bandBottom || obstruction.origin.y + obstruction.size.height <= bandTop) {
            continue;
        }
        double used = obstruction.size.width;
        if (auto* label = dynamic_cast<Gtk::Label*>(widget)) {
            int textWidth = 0, textHeight = 0;
            // A label can be allocated more width than its text fills, so the text is measured
            // instead, capped at the allocation for text that is cut short. An empty label takes
            // no room and adds no spacing.
            label->get_layout()->get_pixel_size(textWidth, textHeight);
            used = label->get_text().empty() ? 0 : std::min<double>(textWidth, used);
        }
        if (used > 0) {
            start = std::max(start, obstruction.origin.x + used + kNameSpacing);
        }
    }
    // Where the two sides meet or overlap, the frame gets width 0 rather than a negative one, and
    // draw() then finds no font size that fits.
    start = std::min(start, end);
    return {start, 0, end - start, height};
}
