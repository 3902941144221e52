#pragma once

#include <gtkmm/window.h>

// The sheet in which the user types or pastes links. Its window comes with
// the queue views; made with the main window.
class ZROpenURLsController {
public:
    explicit ZROpenURLsController(Gtk::Window& mainWindow) : mainWindow_(&mainWindow) {}

    Gtk::Window& mainWindow() const { return *mainWindow_; }

private:
    Gtk::Window* mainWindow_;
};
