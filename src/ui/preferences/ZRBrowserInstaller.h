#pragma once

#include <gtkmm/window.h>

#include <functional>
#include <string>

#include "ZRCore/ZRPreferenceKey.h"

// Installs the browser extensions, or explains how, from a window (the
// Browser Extensions pane, the introduction). Main thread only.
class ZRBrowserInstaller {
public:
    static inline const ZRPreferenceKey<std::string> kFirefoxAddOnAddressKey{
        "ZRFirefoxAddOnURL", "https://addons.mozilla.org/firefox/addon/lumora/"};
    static inline const ZRPreferenceKey<std::string> kChromeHelpAddressKey{
        "ZRChromeExtensionHelpURL", "https://www.quenbright.com/lumora/help/chromium-extension"};
    // The desktop files Firefox comes with.
    static constexpr const char* kFirefoxDesktopIDs[] = {"firefox.desktop", "firefox-esr.desktop",
                                                         "org.mozilla.firefox.desktop"};

    // The presenting window; alerts are sheets on it when it is visible.
    explicit ZRBrowserInstaller(Gtk::Window* window) : window_(window) {}

    // The guided installation of the Chromium extension, once it is bundled;
    // until then an alert says so and points to the help article.
    void installChromeExtension();
    // The add-on page, opened in Firefox; an alert when Firefox is not there.
    void installFirefoxExtension();
    // The Safari extension comes with the application; an alert says so.
    void installSafariExtension();

    // Opens an address with the first of the desktop IDs that is installed;
    // false when none is (tests replace it).
    using Launcher = std::function<bool(const std::string& address)>;
    static void setFirefoxLauncher(Launcher launcher);

private:
    Gtk::Window* window_;
};
