#pragma once

#include <giomm/action.h>
#include <giomm/actionmap.h>
#include <glibmm/variant.h>

#include <string>

// The application-wide actions ("app.…"), reached by name from views and
// controllers that stand below the object registering them. They live on the
// running application, else (tests, start-up before run()) on the map set
// here. Main thread only.
namespace ZRApplicationActions {

// The map used outside run(); not owned, null forgets it.
void setActionMapOutsideRun(Gio::ActionMap* map);
Gio::ActionMap* actionMapOutsideRun();
// The running application, else the map above.
Gio::ActionMap* actionMap();

// The action of that name (without "app."), null when none is registered.
Glib::RefPtr<Gio::Action> lookup(const std::string& name);

// Activates the action; false when there is none or it is disabled.
bool activate(const std::string& name);
bool activate(const std::string& name, const Glib::VariantBase& parameter);
bool activate(const std::string& name, const std::string& parameter);

}  // namespace ZRApplicationActions
