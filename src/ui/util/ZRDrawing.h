#pragma once

#include <cairomm/context.h>
#include <gdkmm/rgba.h>
#include <glibmm/ustring.h>
#include <pangomm/fontdescription.h>

// Small drawing helpers of the views, in widget coordinates (y grows downward).
namespace ZRDrawing {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// The smallest rectangle of whole points that holds the rectangle.
Rect integral(const Rect& rect);

// The system font at an absolute size in points (one point a pixel at scale 1).
Pango::FontDescription systemFont(double size, Pango::Weight weight = Pango::Weight::NORMAL);

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color);

// A rectangle with rounded corners; the flags say which corners are rounded.
enum Corner : unsigned { topLeft = 1, topRight = 2, bottomRight = 4, bottomLeft = 8, allCorners = 15 };
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, const Rect& rect, double radius,
                      unsigned corners = allCorners);

// The size of a single line of text in the font.
void textSize(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::ustring& text,
              const Pango::FontDescription& font, double& width, double& height);
// Draws one line of text centred in the rectangle.
void drawCentered(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::ustring& text, const Rect& rect,
                  const Pango::FontDescription& font, const Gdk::RGBA& color);

}  // namespace ZRDrawing
