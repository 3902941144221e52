#pragma once

#include <giomm/appinfo.h>
#include <giomm/menu.h>

#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/URL.h"

// The "Open With" menu of a file: the applications registered for the file's
// content type, the default one first, then the others by name. Each item
// runs the given action with the application's identifier (its desktop file
// id) as target; application(identifier) finds it again when the item is
// chosen. A file of no known type, or one no application takes, gives an
// empty menu. Main thread only.
class VQOpenWithMenu {
public:
    static Glib::RefPtr<Gio::Menu> make(const URL& fileURL, std::string_view detailedAction);

    // The file's content type: read from the file, else guessed from its name.
    static std::string contentType(const URL& fileURL);
    static std::vector<Glib::RefPtr<Gio::AppInfo>> applications(const URL& fileURL);
    // Null when no installed application has that identifier.
    static Glib::RefPtr<Gio::AppInfo> application(std::string_view identifier);
};
