#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>

#include <functional>

// A download's title. Without a double action it takes no clicks at all, so
// they reach the row behind it; with one, a single click does nothing and a
// double click (exactly two) runs the action. Can stand in a .ui file as a
// GtkLabel. Main thread only.
class ZRDownloadTitleTextField : public Gtk::Label {
public:
    using Action = std::function<void()>;

    ZRDownloadTitleTextField();
    ZRDownloadTitleTextField(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    bool hasDoubleAction() const { return static_cast<bool>(doubleAction_); }
    // An empty action lets clicks fall through again.
    void setDoubleAction(Action action);

    // A mouse-up with its click count; the gesture calls it.
    void mouseUp(int clickCount);

private:
    void setUp();

    Action doubleAction_;
    Glib::RefPtr<Gtk::GestureClick> click_;
};
