#pragma once

#include <gtkmm/box.h>
#include <gtkmm/listbox.h>
#include <gtkmm/widget.h>

#include <memory>
#include <string>

// The look of the preference panes, as GNOME Settings lays out its pages with
// plain GTK: a page of groups, each a heading over a boxed list of rows.
namespace ZRPreferencesLayout {

// The panes' style sheet, installed once per display (makePage() does it).
void installStyle();

// A page: a vertical box with the page margins and the spacing between groups.
std::unique_ptr<Gtk::Box> makePage();

// A group appended to the page: its heading (and a dim description when one
// is given) above a boxed list, which is returned for the rows.
Gtk::ListBox& addGroup(Gtk::Box& page, const std::string& title, const std::string& description = {});

// A row of a boxed list: the title (and a dim subtitle) at the start, the
// control at the end. Controls that expand share one column, so the fields
// of a list line up.
Gtk::ListBoxRow& addRow(Gtk::ListBox& list, const std::string& title, Gtk::Widget& control,
                        const std::string& subtitle = {});

}  // namespace ZRPreferencesLayout
