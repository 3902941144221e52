#pragma once

#include <gtkmm/widget.h>

// Marks a control as wrong: a short shake, and the error colour for a moment
// (the class "error" until then).
void ZRShake(Gtk::Widget& widget);
