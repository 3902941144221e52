/*
 * Draws a text centred on a filled rounded rectangle and asks GTK for a size that fits it. Each
 * constructor goes through setUp(), which installs the draw function and measures the text;
 * setText() measures again, so the requested size follows the text.
 */
#include "ui/util/ZRTokenLabel.h"

#include <cairomm/surface.h>

#include <cmath>

#include "ui/util/ZRDrawing.h"

ZRTokenLabel::ZRTokenLabel() {
    setUp();
}

ZRTokenLabel::ZRTokenLabel(std::string text) : text_(std::move(text)) {
    setUp();
}

ZRTokenLabel::ZRTokenLabel(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::DrawingArea(object) {
    setUp();
}

void ZRTokenLabel::setUp() {
    // The token sits 2 points outside its alignment rectangle on every side.
    set_draw_func(
        [this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) { draw(cr, width, height); });
    updateSize();
}

void ZRTokenLabel::setText(std::string text) {
    text_ = std::move(text);
    updateSize();
    queue_draw();
}

void ZRTokenLabel::updateSize() {
    // Measuring text needs a Cairo context before the widget has ever been drawn; this one-pixel
    // surface only provides it and is never shown.
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 1, 1);
    auto cr = Cairo::Context::create(surface);
    double width = 0, height = 0;
    ZRDrawing::textSize(cr, text_, ZRDrawing::systemFont(kFontSize), width, height);
    // Rounded up before padding so the text is not squeezed: 30.2 x 13.5 asks for 35 x 18.
    set_content_width(static_cast<int>(std::ceil(width)) + kPadding);
    set_content_height(static_cast<int>(std::ceil(height)) + kPadding);
}

void ZRTokenLabel::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const {
    const ZRDrawing::Rect bounds{0, 0, static_cast<double>(width), static_cast<double>(height)};
    cr->save();
    // AppKit's darkGray: white 1/3.
    cr->set_source_rgb(1.0 / 3, 1.0 / 3, 1.0 / 3);
    ZRDrawing::roundedRectangle(cr, bounds, kCornerRadius);
    cr->fill();
    Gdk::RGBA white;
    white.set_rgba(1, 1, 1, 1);
    ZRDrawing::drawCentered(cr, text_, bounds, ZRDrawing::systemFont(kFontSize), white);
    cr->restore();
}
