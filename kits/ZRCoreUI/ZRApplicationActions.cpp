/*
 * Finds actions by name and activates them, looking in the running application first and in a
 * substitute map only while none runs.
 */
#include "ZRCoreUI/ZRApplicationActions.h"

#include <gtkmm/application.h>

#include "ZRCoreUI/ZRApplication.h"

namespace ZRApplicationActions {

namespace {
// Not owned: whoever sets it must reset it to null before the map is destroyed.
Gio::ActionMap* g_actionMap = nullptr;
}  // namespace

void setActionMapOutsideRun(Gio::ActionMap* map) {
    g_actionMap = map;
}

Gio::ActionMap* actionMapOutsideRun() {
    return g_actionMap;
}

Gio::ActionMap* actionMap() {
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        return application.get();
    }
    return g_actionMap;
}

Glib::RefPtr<Gio::Action> lookup(const std::string& name) {
    auto* map = actionMap();
    return map ? map->lookup_action(name) : Glib::RefPtr<Gio::Action>();
}

bool activate(const std::string& name) {
    return activate(name, Glib::VariantBase());
}

bool activate(const std::string& name, const Glib::VariantBase& parameter) {
    auto action = lookup(name);
    // No map, an unknown name and a disabled action all answer false alike.
    if (!action || !action->get_enabled()) {
        return false;
    }
    action->activate_variant(parameter);
    return true;
}

bool activate(const std::string& name, const std::string& parameter) {
    // Wrapped as a GVariant of type "s", so the action must take a string parameter.
    return activate(name, Glib::Variant<Glib::ustring>::create(parameter));
}

}  // namespace ZRApplicationActions
