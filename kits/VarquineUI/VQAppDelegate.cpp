/*
 * Ties the application's life to the launch tracker and keeps ZRApplication's main window in step
 * with the delegate's. The window is not owned, so a destroy callback clears window_ when it goes.
 */
#include "VarquineUI/VQAppDelegate.h"

#include "VarquineUI/VQAppearance.h"
#include "VarquineUI/VQLaunchTracker.h"
#include "VarquineUI/VQPreferences.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"

VQAppDelegate::VQAppDelegate() {
    windowWatch_.owner = this;
    VQLaunchTracker::shared().recordLaunch();
}

VQAppDelegate::~VQAppDelegate() {
    // The delegate goes once the application's run has returned: a clean end.
    VQLaunchTracker::shared().recordCleanQuit();
    setWindow(nullptr);
}

void VQAppDelegate::setWindow(Gtk::Window* window) {
    if (window == window_) {
        return;
    }
    Gtk::Window* previous = window_;
    if (previous) {
        // Without this, destroying the old window later would clear window_ although it already
        // points to the new one.
        previous->remove_destroy_notify_callback(&windowWatch_);
    }
    window_ = window;
    if (window_) {
        window_->add_destroy_notify_callback(&windowWatch_, [](sigc::notifiable* watch) {
            static_cast<WindowWatch*>(watch)->owner->window_ = nullptr;
        });
    }
    auto& application = ZRApplication::shared();
    if (window) {
        // The main window is reset only if it is still the one this delegate held, so one set by
        // other code stays.
        application.setMainWindow(window);
    } else if (previous && application.mainWindow() == previous) {
        application.setMainWindow(nullptr);
    }
}

void VQAppDelegate::applicationDidFinishLaunching() {
    VQAppearance::shared().startObserving();
    ZRLog("Launched " + ZRApplicationSetup::shared().versionDescription() +
          (VQPreferences::lastLaunchDidCrash() ? "; the previous launch did not quit cleanly" : ""));
}

void VQAppDelegate::applicationWillTerminate() {
    VQLaunchTracker::shared().recordCleanQuit();
}
