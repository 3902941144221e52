#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/drawingarea.h>

#include <string>

// A short text drawn as a white token on a dark grey rounded background,
// 4 points larger than its text each way. Can stand in a .ui file as a
// GtkDrawingArea. Main thread only.
class ZRTokenLabel : public Gtk::DrawingArea {
public:
    static constexpr double kCornerRadius = 3;
    static constexpr int kPadding = 4;
    static constexpr double kFontSize = 11;

    ZRTokenLabel();
    explicit ZRTokenLabel(std::string text);
    ZRTokenLabel(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    const std::string& text() const { return text_; }
    // Resizes the token to its new text.
    void setText(std::string text);

    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const;

private:
    void setUp();
    void updateSize();

    std::string text_;
};
