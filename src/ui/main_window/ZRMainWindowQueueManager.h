#pragma once

#include <gtkmm/widget.h>

#include "ui/main_window/ZRQueueManagerBase.h"

// The queue of the main window. So far it knows the view the queue is shown
// in (the drop zone while the queue is empty); rows, finish actions and the
// Dock progress come with the queue views. Made with the main window.
class ZRMainWindowQueueManager : public ZRQueueManagerBase {
public:
    explicit ZRMainWindowQueueManager(Gtk::Widget& canvas) : canvas_(&canvas) {}

    Gtk::Widget& canvas() const { return *canvas_; }

private:
    Gtk::Widget* canvas_;
};
