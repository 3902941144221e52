#pragma once

#include <giomm/actionmap.h>
#include <giomm/menu.h>
#include <giomm/simpleaction.h>

// The kit's debug menu: one section with "Enable Debug Logging", a check item
// over the stateful action "debug-logging" that follows ZRDebugLogging::enabled
// (ZRCore/ZRLog.h). The application adds the section to its menu bar or to any
// menu it likes. Main thread only.
class ZRDebugMenu {
public:
    static constexpr const char* kLoggingActionName = "debug-logging";
    // The detailed name menu items use, on the application's action map.
    static constexpr const char* kLoggingDetailedActionName = "app.debug-logging";

    // A new menu model with the kit's items.
    static Glib::RefPtr<Gio::Menu> createDebugMenu();

    // Adds the action to the map (the running Gio::Application when none is
    // given; nothing when there is none) and returns createDebugMenu().
    // Installing again reuses the one action.
    static Glib::RefPtr<Gio::Menu> installDebugMenu();
    static Glib::RefPtr<Gio::Menu> installDebugMenu(Gio::ActionMap& actionMap);

    // Switches debug logging, keeping the action's check mark in step.
    static bool isLoggingEnabled();
    static void setLoggingEnabled(bool enabled);

    // The action, made on first use.
    static Glib::RefPtr<Gio::SimpleAction> loggingAction();
};
