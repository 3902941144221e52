/*
 * Builds the pane's two groups in loadView(), fills the switches from the shared preferences file
 * in loadPreferences() and writes a flipped switch back through _store(). Two of the three
 * settings are stored inverted: a false in the file means the switch is on, so the reading and the
 * matching toggle method must both negate. The _loading flag keeps the two directions apart, since
 * a switch that changes while it is set writes nothing. The install buttons share no state with
 * the switches; they hand over to a ZRBrowserInstaller made for the window the pane is in at that
 * moment.
 */
#include "ui/preferences/ZRBrowserExtensionsController.h"

#include "ZRCore/Localization.h"
#include "ui/preferences/ZRBrowserInstaller.h"
#include "ui/preferences/ZRPreferencesLayout.h"

using Keys = SafariPreferences::Keys;

std::string ZRBrowserExtensionsController::paneName() const {
    return Localized("Browser Extensions");
}

void ZRBrowserExtensionsController::loadView() {
    auto page = ZRPreferencesLayout::makePage();

    auto& extension = ZRPreferencesLayout::addGroup(
        *page, paneName(), Localized("How the extension in your browser hands links to Lumora."));
    // Ties a switch to its texts and to the method that stores it. The control is a reference to
    // the controller's own field, so the table may go when loadView() returns while the switch
    // stays.
    struct SwitchRow {
        Gtk::Switch& control;
        const char* name;
        std::string title;
        std::string subtitle;
        void (ZRBrowserExtensionsController::*toggle)();
    };
    const SwitchRow rows[] = {
        {_activateLumoraButton, "activateLumora", Localized("Bring Lumora to the front"),
         Localized("When the extension sends it a link."),
         &ZRBrowserExtensionsController::toggleActivateLumora},
        {_passSiteCookiesToLumoraButton, "passSiteCookiesToLumora",
         Localized("Pass the site's cookies to Lumora"),
         Localized("For downloads from sites you are signed in to."),
         &ZRBrowserExtensionsController::togglePassSiteCookiesToLumora},
        {_showPostprocessingContextualMenuOptionsButton, "showPostprocessingContextualMenuOptions",
         Localized("Show post-processing commands"),
         Localized("Download as MP4 or as audio, from the page's context menu."),
         &ZRBrowserExtensionsController::toggleShowPostprocessingContextualMenuOptions},
    };
    for (const auto& row : rows) {
        row.control.set_name(row.name);
        row.control.set_valign(Gtk::Align::CENTER);
        ZRPreferencesLayout::addRow(extension, row.title, row.control, row.subtitle);
        // Listens to the property, so a set_active() from code arrives here as well as a click;
        // _loading tells the two apart. The member pointer is captured by value because the rows
        // array is gone by the time the switch changes.
        row.control.property_active().signal_changed().connect([this, toggle = row.toggle] {
            if (!_loading) {
                (this->*toggle)();
            }
        });
    }

    auto& install =
        ZRPreferencesLayout::addGroup(*page, Localized("Install the Extension"),
                                      Localized("The extension comes with Lumora: nothing is downloaded."));
    struct InstallRow {
        Gtk::Button& button;
        const char* name;
        std::string browser;
        std::string subtitle;
        void (ZRBrowserExtensionsController::*action)();
    };
    const InstallRow installs[] = {
        {_installChromeButton, "installChromeButton", Localized("Google Chrome"),
         Localized("A few guided steps."), &ZRBrowserExtensionsController::installChromeExtension},
        {_installChromiumButton, "installChromiumButton", Localized("Chromium, Brave, Edge, Opera"),
         Localized("A few guided steps."), &ZRBrowserExtensionsController::installChromiumExtension},
        {_installFirefoxButton, "installFirefoxButton", Localized("Firefox"),
         Localized("Loaded from its folder on Firefox's debugging page."),
         &ZRBrowserExtensionsController::installFirefoxExtension},
    };
    for (const auto& row : installs) {
        row.button.set_label(Localized("Install..."));
        row.button.set_name(row.name);
        row.button.set_valign(Gtk::Align::CENTER);
        ZRPreferencesLayout::addRow(install, row.browser, row.button, row.subtitle);
        // The action is copied into the handler for the same reason as the toggles above: the
        // table ends with loadView().
        row.button.signal_clicked().connect([this, action = row.action] { (this->*action)(); });
    }
    setView(std::move(page));
}

void ZRBrowserExtensionsController::loadPreferences() {
    // The switches get their handlers in loadView(), so the view is asked for before they are set.
    view();
    _preferences = std::make_unique<SafariPreferences::Store>(SafariPreferences::groupContainer() /
                                                              SafariPreferences::kFileName);
    // Without the flag, each set_active() that changes a switch would run its toggle method and
    // write the value just read back to the file.
    _loading = true;
    // Inverted: sendLinksWithoutActivation = true shows the switch off, and false shows it on.
    // toggleActivateLumora() negates again when it stores.
    _activateLumoraButton.set_active(!_preferences->readValue(Keys::sendLinksWithoutActivation));
    _passSiteCookiesToLumoraButton.set_active(_preferences->readValue(Keys::passCookiesToLumora));
    _showPostprocessingContextualMenuOptionsButton.set_active(
        !_preferences->readValue(Keys::hidePostprocessingContextualMenuOptions));
    _loading = false;
}

// The common end of the three toggle methods. The value is already in the file's sense, so a
// method for an inverted key negates before it calls.
void ZRBrowserExtensionsController::_store(Keys key, bool value) {
    // A toggle may come before loadPreferences() has run; the store is then opened here.
    if (!_preferences) {
        loadPreferences();
    }
    _preferences->setValue(key, value);
    // A failed write is logged; the switch keeps what the user gave it.
    _preferences->synchronize();
}

void ZRBrowserExtensionsController::toggleActivateLumora() {
    _store(Keys::sendLinksWithoutActivation, !_activateLumoraButton.get_active());
}

void ZRBrowserExtensionsController::togglePassSiteCookiesToLumora() {
    _store(Keys::passCookiesToLumora, _passSiteCookiesToLumoraButton.get_active());
}

// The key says hide while the switch says show: switching it on stores false, switching it off
// stores true.
void ZRBrowserExtensionsController::toggleShowPostprocessingContextualMenuOptions() {
    _store(Keys::hidePostprocessingContextualMenuOptions,
           !_showPostprocessingContextualMenuOptionsButton.get_active());
}

// Looked up at each call, as the pane may have been put in a window since the last one. Gives null
// while the view's root is not a window.
Gtk::Window* ZRBrowserExtensionsController::_window() {
    return dynamic_cast<Gtk::Window*>(view().get_root());
}

void ZRBrowserExtensionsController::installChromeExtension() {
    ZRBrowserInstaller(_window()).installChromeExtension();
}

// Chrome and the other Chromium browsers take the same bundled folder and the same guided steps,
// so both buttons end in one installer method.
void ZRBrowserExtensionsController::installChromiumExtension() {
    ZRBrowserInstaller(_window()).installChromeExtension();
}

void ZRBrowserExtensionsController::installFirefoxExtension() {
    ZRBrowserInstaller(_window()).installFirefoxExtension();
}
