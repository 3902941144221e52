#pragma once

#include <giomm/menu.h>
#include <glibmm/variant.h>
#include <gtkmm/widget.h>

#include <optional>
#include <string>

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
