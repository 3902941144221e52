#pragma once

#include <cairomm/surface.h>
#include <gdkmm/texture.h>
#include <gtkmm/builder.h>
#include <gtkmm/drawingarea.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/util/ZRDrawing.h"

// A download's preview picture, filling the view with its aspect kept and
// its two top corners rounded; without one, the site's name in white on
// black. Acts as a button: a click that ends inside runs the action. Can
// stand in a .ui file as a GtkDrawingArea. Main thread only.
class ZRThumbnailImageView : public Gtk::DrawingArea {
public:
    static constexpr double kCornerRadius = 3;
    static constexpr double kNameFontSize = 24;
    static constexpr double kMinimumNameFontSize = 14;
    // Between the name and the texts before it.
    static constexpr double kNameSpacing = 12;

    using Action = std::function<void()>;

    ZRThumbnailImageView();
    ZRThumbnailImageView(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    const Glib::RefPtr<Gdk::Texture>& image() const { return image_; }
    // Rebuilds the picture and redraws.
    void setImage(const Glib::RefPtr<Gdk::Texture>& image);

    // Drawn when there is no picture; does not redraw by itself.
    const std::optional<std::string>& downloaderName() const { return downloaderName_; }
    void setDownloaderName(std::optional<std::string> name) { downloaderName_ = std::move(name); }

    void setAction(Action action) { action_ = std::move(action); }

    // Controls laid over the view at its trailing edge: the name keeps clear
    // of them. The widget must outlive the view's drawing.
    void setTrailingObstruction(Gtk::Widget* widget) { trailingObstruction_ = widget; }
    // Texts and controls laid over the view from its leading edge: the name
    // starts after the end of those that share its middle band (a label ends
    // where its text does). The widgets must outlive the view's drawing.
    void setLeadingObstructions(std::vector<Gtk::Widget*> widgets) {
        leadingObstructions_ = std::move(widgets);
    }
    // Where the name is drawn: between the obstructions; the name is left out
    // when it does not fit there at its smallest size.
    ZRDrawing::Rect nameFrame() const { return nameFrame(get_width(), get_height()); }
    ZRDrawing::Rect nameFrame(double width, double height) const;

    // Whether a picture is shown (the layer of the picture exists).
    bool hasImageLayer() const { return static_cast<bool>(imageSurface_); }
    bool isPressed() const { return pressed_; }

    // What the pointer does; the gestures call these.
    void mouseDown();
    void mouseUp(double x, double y);

    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const;

private:
    void setUp();

    Glib::RefPtr<Gdk::Texture> image_;
    Cairo::RefPtr<Cairo::ImageSurface> imageSurface_;
    std::optional<std::string> downloaderName_;
    Action action_;
    Gtk::Widget* trailingObstruction_ = nullptr;
    std::vector<Gtk::Widget*> leadingObstructions_;
    bool pressed_ = false;
};
