/*
 * Ties one process-wide boolean action to the debug logging flag. Activating the menu item reaches
 * setLoggingEnabled, which writes the flag and then the action's state; installing copies the flag
 * into the action before the action map gets it. The flag decides, and the action only mirrors it.
 */
#include "ZRCore/ZRDebugMenu.h"

#include <giomm/application.h>
#include <giomm/init.h>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"

Glib::RefPtr<Gio::SimpleAction> ZRDebugMenu::loggingAction() {
    Gio::init();  // idempotent; a program without GTK may not have done it
    static auto* action = new Glib::RefPtr<Gio::SimpleAction>(
        Gio::SimpleAction::create_bool(kLoggingActionName, isLoggingEnabled()));
    // Static, so the handler is connected once; a second connection would toggle twice per
    // activation and cancel itself out.
    static const bool connected = [] {
        (*action)->signal_activate().connect(
            [](const Glib::VariantBase&) { setLoggingEnabled(!isLoggingEnabled()); });
        return true;
    }();
    (void)connected;
    return *action;
}

Glib::RefPtr<Gio::Menu> ZRDebugMenu::createDebugMenu() {
    Gio::init();
    auto menu = Gio::Menu::create();
    menu->append(Localized("Enable Debug Logging"), kLoggingDetailedActionName);
    return menu;
}

Glib::RefPtr<Gio::Menu> ZRDebugMenu::installDebugMenu() {
    if (auto application = Gio::Application::get_default()) {
        return installDebugMenu(*application);
    }
    return createDebugMenu();
}

Glib::RefPtr<Gio::Menu> ZRDebugMenu::installDebugMenu(Gio::ActionMap& actionMap) {
    auto action = loggingAction();
    // The state may have changed behind the action's back (debug mode, the failure alerts).
    action->set_state(Glib::Variant<bool>::create(isLoggingEnabled()));
    // A map that already holds an action of this name keeps the one it has.
    if (!actionMap.lookup_action(kLoggingActionName)) {
        actionMap.add_action(action);
    }
    return createDebugMenu();
}

bool ZRDebugMenu::isLoggingEnabled() {
    return ZRDebugLogging::enabled.load();
}

void ZRDebugMenu::setLoggingEnabled(bool enabled) {
    ZRDebugLogging::enabled.store(enabled);
    loggingAction()->set_state(Glib::Variant<bool>::create(enabled));
    ZRLog(enabled ? "Debug logging enabled." : "Debug logging disabled.");
}
