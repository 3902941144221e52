#pragma once

#include <gtkmm/button.h>
#include <gtkmm/switch.h>

#include <memory>
#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"
#include "safari_extension/SafariPreferences.h"

// The Browser Extensions pane: the browser extension's three switches, each
// written at once to the file its host reads, and the installations of the
// extension for Chromium browsers (guided) and Firefox (its folder and steps).
class ZRBrowserExtensionsController : public ZRPreferencePaneViewController {
public:
    ZRBrowserExtensionsController() = default;

    std::string className() const override { return "ZRBrowserExtensionsController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "web-browser-symbolic"; }

    // Reads the shared file afresh: the host never writes it, another Lumora might have.
    void loadPreferences() override;

    void toggleActivateLumora();
    void togglePassSiteCookiesToLumora();
    void toggleShowPostprocessingContextualMenuOptions();
    void installChromeExtension();
    void installChromiumExtension();
    void installFirefoxExtension();

    // For tests and the window.
    Gtk::Switch& activateLumoraButton() { return _activateLumoraButton; }
    Gtk::Switch& passSiteCookiesToLumoraButton() { return _passSiteCookiesToLumoraButton; }
    Gtk::Switch& showPostprocessingContextualMenuOptionsButton() {
        return _showPostprocessingContextualMenuOptionsButton;
    }
    Gtk::Button& installChromeButton() { return _installChromeButton; }
    Gtk::Button& installChromiumButton() { return _installChromiumButton; }
    Gtk::Button& installFirefoxButton() { return _installFirefoxButton; }

protected:
    void loadView() override;

private:
    void _store(SafariPreferences::Keys key, bool value);
    Gtk::Window* _window();

    Gtk::Switch _activateLumoraButton;
    Gtk::Switch _passSiteCookiesToLumoraButton;
    Gtk::Switch _showPostprocessingContextualMenuOptionsButton;
    Gtk::Button _installChromeButton;
    Gtk::Button _installChromiumButton;
    Gtk::Button _installFirefoxButton;
    std::unique_ptr<SafariPreferences::Store> _preferences;
    bool _loading = false;
};
