#pragma once

#include <gtkmm/droptarget.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "ZRCoreUI/ZRNib.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRDropZoneView.h"

// The main window of the main nib: the drop zone under the queue's grid,
// links dropped anywhere on it or pasted into it go to the one intake. The
// header bar shows the window's title. Main thread only.
class ZRMainWindow {
public:
    explicit ZRMainWindow(const ZRNibController& nib);
    ~ZRMainWindow();
    ZRMainWindow(const ZRMainWindow&) = delete;
    ZRMainWindow& operator=(const ZRMainWindow&) = delete;

    void awakeFromNib();

    Gtk::Window& window() const { return *window_; }
    ZRDropZoneView& canvas() const { return *canvas_; }
    ZRCollectionView& collectionView() const { return *collectionView_; }
    Gtk::ScrolledWindow& scrollView() const { return *scrollView_; }

    // Hands the clipboard to the intake; what it found is not told.
    void paste();
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }

private:
    Gtk::Window* window_;
    Gtk::ScrolledWindow* scrollView_;
    ZRDropZoneView* canvas_;
    ZRCollectionView* collectionView_;
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
    bool awoken_ = false;
};
