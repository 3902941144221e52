#pragma once

#include <gtkmm/widget.h>

#include <memory>
#include <string>

// The view of a pane whose controls are still to come: its title alone.
std::unique_ptr<Gtk::Widget> ZRMakePlaceholderPaneView(const std::string& title);
