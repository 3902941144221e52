#pragma once

#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ZRCore/ZRPreferenceKey.h"

// Installs the browser extensions, or explains how, from a window (the
// Browser Extensions pane, the introduction). The WebExtension comes with
// Lumora, one folder per browser family; nothing is fetched. Main thread only.
class ZRBrowserInstaller {
public:
    static inline const ZRPreferenceKey<std::string> kChromeHelpAddressKey{
        "ZRChromeExtensionHelpURL", "https://www.quenbright.com/lumora/help/chromium-extension"};
    // The desktop files of the Chromium browsers, in the order they are tried.
    static constexpr const char* kChromiumDesktopIDs[] = {
        "chromium.desktop",      "chromium-browser.desktop", "org.chromium.Chromium.desktop",
        "google-chrome.desktop", "brave-browser.desktop",    "microsoft-edge.desktop"};
    static constexpr const char* kChromiumExtensionsPage = "chrome://extensions";
    // Where Firefox loads an extension from a folder.
    static constexpr const char* kFirefoxDebuggingPage = "about:debugging#/runtime/this-firefox";

    enum class Browser { chromium, firefox };

    // The presenting window; alerts and the guided installation are modal to it when it is visible.
    explicit ZRBrowserInstaller(Gtk::Window* window) : window_(window) {}

    // The guided installation of the Chromium extension.
    void installChromeExtension();
    // Opens the bundled Firefox extension's folder and tells how to load it
    // from Firefox's debugging page (release Firefox installs only signed
    // add-ons from elsewhere).
    void installFirefoxExtension();
    // The Safari extension comes with the application; an alert says so.
    void installSafariExtension();

    // The installed extension for the browser family: share/lumora/browser-extension/<family>
    // beside the program when it is there, else under the configured data folder.
    static std::filesystem::path bundledExtension(Browser browser);
    // Tests point it at a folder of their own (holding "chromium" and "firefox"); empty brings back the
    // default.
    static void setBundledExtensionsFolder(std::filesystem::path folder);

    // Opens the Chromium extensions page in the first Chromium browser installed;
    // false when there is none (tests replace it).
    using Launcher = std::function<bool(const std::string& address)>;
    static bool openChromiumExtensionsPage();
    static void setChromiumLauncher(Launcher launcher);

private:
    Gtk::Window* window_;
};
