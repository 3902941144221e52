#pragma once

#include <glibmm/refptr.h>
#include <sigc++/connection.h>

#include <string_view>
#include <vector>

// Posted on the default notification centre, with no object, when the
// desktop's look changes (dark or light, another theme).
inline constexpr std::string_view AppearanceSettingsDidChange = "AppearanceSettingsDidChange";

// Watches the desktop's appearance settings and posts
// AppearanceSettingsDidChange; started by VQAppDelegate once launched.
// Main thread only.
class VQAppearance {
public:
    static VQAppearance& shared();

    // Starts watching the default display's settings; later calls do nothing.
    // Nothing happens without a display.
    void startObserving();
    bool isObserving() const { return !connections_.empty(); }

    static bool prefersDarkAppearance();

private:
    VQAppearance() = default;
    std::vector<sigc::connection> connections_;
};
