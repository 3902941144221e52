/*
 * Geometry, font, colour and text helpers for Cairo drawing. Measuring and drawing text build
 * their Pango layout through the same helper, so for the same context, text and font the measured
 * size fits what is drawn.
 */
#include "ui/util/ZRDrawing.h"

#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ZRDrawing {

// Rounds the left and top edges down, the right and bottom edges up, and takes the size from the
// rounded edges. Rounding the width by itself could cut off the end: x 0.5 with width 1 reaches
// 1.5, so the result needs x 0 and width 2.
Rect integral(const Rect& rect) {
    const double x = std::floor(rect.x);
    const double y = std::floor(rect.y);
    return {x, y, std::ceil(rect.maxX()) - x, std::ceil(rect.maxY()) - y};
}

Pango::FontDescription systemFont(double size, Pango::Weight weight) {
    Pango::FontDescription font("Sans");
    // Pango counts in units of 1/PANGO_SCALE. An absolute size is not scaled by the font
    // resolution, as one given to set_size() would be.
    font.set_absolute_size(size * PANGO_SCALE);
    font.set_weight(weight);
    return font;
}

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color) {
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
}

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, const Rect& rect, double radius,
                      unsigned corners) {
    // Half the shorter side is the limit, so that neighbouring corners cannot overlap: 40 by 10
    // with a radius of 8 gets 5. A negative radius becomes 0.
    const double r = std::max(0.0, std::min({radius, rect.width / 2, rect.height / 2}));
    const auto rounded = [&](Corner corner) { return (corners & corner) ? r : 0.0; };
    constexpr double quarter = std::numbers::pi / 2;
    // A new sub-path keeps a line from being drawn from the current point to the first arc. Cairo
    // joins each arc to the one before with a straight line, which gives the sides; a square
    // corner is an arc of radius 0 that adds just its point.
    cr->begin_new_sub_path();
    double c = rounded(topLeft);
    cr->arc(rect.x + c, rect.y + c, c, 2 * quarter, 3 * quarter);
    c = rounded(topRight);
    cr->arc(rect.maxX() - c, rect.y + c, c, 3 * quarter, 4 * quarter);
    c = rounded(bottomRight);
    cr->arc(rect.maxX() - c, rect.maxY() - c, c, 0, quarter);
    c = rounded(bottomLeft);
    cr->arc(rect.x + c, rect.maxY() - c, c, quarter, 2 * quarter);
    cr->close_path();
}

namespace {

Glib::RefPtr<Pango::Layout> layout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::ustring& text,
                                   const Pango::FontDescription& font) {
    auto result = Pango::Layout::create(cr);
    result->set_font_description(font);
    result->set_text(text);
    return result;
}

}  // namespace

void textSize(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::ustring& text,
              const Pango::FontDescription& font, double& width, double& height) {
    int w = 0, h = 0;
    layout(cr, text, font)->get_pixel_size(w, h);
    width = w;
    height = h;
}

void drawCentered(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::ustring& text, const Rect& rect,
                  const Pango::FontDescription& font, const Gdk::RGBA& color) {
    auto textLayout = layout(cr, text, font);
    int w = 0, h = 0;
    textLayout->get_pixel_size(w, h);
    cr->save();
    setColor(cr, color);
    // Text larger than the rectangle gets a negative offset and sticks out equally on both sides,
    // as nothing clips it.
    cr->move_to(rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2);
    textLayout->show_in_cairo_context(cr);
    cr->restore();
}

}  // namespace ZRDrawing
