/*
 * Builds a one-label page: the title, left-aligned in a padded vertical box that the caller owns
 * and that owns the label.
 */
#include "ui/preferences/ZRPreferencePanePlaceholder.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

std::unique_ptr<Gtk::Widget> ZRMakePlaceholderPaneView(const std::string& title) {
    auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin(24);
    auto* heading = Gtk::make_managed<Gtk::Label>(title);
    heading->set_xalign(0);
    heading->add_css_class("title-2");
    box->append(*heading);
    return box;
}
