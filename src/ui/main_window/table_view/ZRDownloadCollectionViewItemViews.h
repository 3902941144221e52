#pragma once

#include <cairomm/surface.h>
#include <gdkmm/rgba.h>
#include <giomm/menu.h>
#include <glibmm/variant.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widget.h>

#include <optional>
#include <string>

// The row's spinner while its link is prepared: spokes around a centre, the
// brightest one stepping on a few times a second. A stepping spinner looks
// the same at a low frame rate, so every running indicator of the process
// moves on one shared, slow timer and they all redraw in the same frame
// (GTK's own spinner redraws every frame). Each step is a picture drawn once
// per colour and scale and shared by all indicators, so a frame only places
// pictures. Only indicators on screen tick. Made only in code. Main thread only.
class ZRDownloadCollectionViewItemProgressIndicator : public Gtk::Widget {
public:
    static constexpr int kSpokes = 8;
    // One turn a second.
    static constexpr unsigned kStepMilliseconds = 1000 / kSpokes;
    static constexpr int kDiameter = 16;
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 20;

    ZRDownloadCollectionViewItemProgressIndicator();
    ~ZRDownloadCollectionViewItemProgressIndicator() override;

    void start();
    void stop();
    bool get_spinning() const { return spinning_; }
    // The spoke drawn brightest.
    int step() const { return step_; }
    // Whether the shared timer is moving this indicator (running and on screen).
    bool isTicking() const;
    // Moves every ticking indicator on by one step, as the timer does.
    static void tick();

    // The picture of a step, `pixels` wide and high, in the colour.
    static Cairo::RefPtr<Cairo::ImageSurface> drawStep(int step, const Gdk::RGBA& color, int pixels);

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void updateTicking();

    bool spinning_ = false;
    int step_ = 0;
};

// Small pieces of the download row that its parts share.
namespace ZRDownloadRowViews {

// Shows the widget and fades it in (at once when it is not on screen).
void showWithFadeIn(Gtk::Widget& widget);
// Fades the widget out and hides it.
void hideWithFadeOut(Gtk::Widget& widget);

// Builds a menu of sections: a separator starts a new section, so no menu
// ends with one or shows two in a row.
class MenuBuilder {
public:
    explicit MenuBuilder(Glib::RefPtr<Gio::Menu> menu = Gio::Menu::create()) : menu_(std::move(menu)) {}

    // detailedAction is "row.name"; an item without action shows disabled.
    void addItem(const std::string& title, const std::string& detailedAction,
                 std::optional<Glib::VariantBase> target = std::nullopt);
    void addItem(const Glib::RefPtr<Gio::MenuItem>& item);
    void addSubmenu(const std::string& title, const Glib::RefPtr<Gio::MenuModel>& submenu);
    void addSeparator() { section_.reset(); }
    // The items of another menu, submenus and all, into the current section.
    void appendItems(const Glib::RefPtr<Gio::Menu>& items);

    bool isEmpty() const { return menu_->get_n_items() == 0; }
    const Glib::RefPtr<Gio::Menu>& menu() const { return menu_; }

private:
    Gio::Menu& section();

    Glib::RefPtr<Gio::Menu> menu_;
    Glib::RefPtr<Gio::Menu> section_;
};

}  // namespace ZRDownloadRowViews
