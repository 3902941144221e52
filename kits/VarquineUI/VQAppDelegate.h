#pragma once

#include <gtkmm/window.h>
#include <sigc++/functors/slot_base.h>

#include "ZRCoreUI/ZRApplication.h"

// The base of the application's delegate. Being made records the launch with
// VQLaunchTracker, so the crash counters (VQPreferences) describe the previous
// run before the derived delegate's constructor looks at them; a clean quit
// (applicationWillTerminate(), or the delegate going away after the
// application's run) removes the marker again.
//
// Subclasses that override applicationDidFinishLaunching() or
// applicationWillTerminate() call the base's first. Main thread only.
class VQAppDelegate : public ZRApplicationDelegate {
public:
    VQAppDelegate();
    ~VQAppDelegate() override;

    // The main window: not owned, null until set and once the window is gone.
    // Setting it also makes it the application's main window.
    Gtk::Window* window() const { return window_; }
    void setWindow(Gtk::Window* window);

    // Starts posting AppearanceSettingsDidChange and logs the launch.
    void applicationDidFinishLaunching() override;
    // Records the clean quit.
    void applicationWillTerminate() override;

    VQAppDelegate(const VQAppDelegate&) = delete;
    VQAppDelegate& operator=(const VQAppDelegate&) = delete;

private:
    // Told when the C++ window goes, whoever else still holds the GTK object.
    struct WindowWatch : sigc::notifiable {
        VQAppDelegate* owner = nullptr;
    };

    Gtk::Window* window_ = nullptr;
    WindowWatch windowWatch_;
};
