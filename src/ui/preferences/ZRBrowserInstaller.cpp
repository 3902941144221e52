#include "ui/preferences/ZRBrowserInstaller.h"

#include <giomm/desktopappinfo.h>

#include "ZRCore/Localization.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/support/ZRWebPage.h"

namespace {

ZRBrowserInstaller::Launcher& firefoxLauncher() {
    static auto* launcher = new ZRBrowserInstaller::Launcher();
    return *launcher;
}

bool launchInFirefox(const std::string& address) {
    if (const auto& custom = firefoxLauncher()) {
        return custom(address);
    }
    for (const char* identifier : ZRBrowserInstaller::kFirefoxDesktopIDs) {
        if (auto application = Gio::DesktopAppInfo::create(identifier)) {
            try {
                return application->launch_uri(address);
            } catch (const Glib::Error& error) {
                ZRLog("Firefox could not open the add-on page: " + std::string(error.what()));
                return false;
            }
        }
    }
    return false;
}

void inform(
    Gtk::Window* window, const std::string& message, const std::string& informative,
    ZRAlert::Completion completion = [](int) {}) {
    ZRAlert alert;
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.addOKButton();
    alert.beginSheetModal(window, std::move(completion));
}

}  // namespace

void ZRBrowserInstaller::setFirefoxLauncher(Launcher launcher) {
    firefoxLauncher() = std::move(launcher);
}

void ZRBrowserInstaller::installChromeExtension() {
    ZRAlert alert;
    alert.setMessageText(
        Localized("The extension for Chromium-based browsers is not bundled with Lumora yet."));
    alert.setInformativeText(
        Localized("The help article explains how to add it to Chromium, Chrome or Edge."));
    alert.addButton(Localized("Open Help Article"));
    alert.addCancelButton();
    alert.beginSheetModal(window_, [](int response) {
        if (response == ZRAlert::kFirstButtonReturn) {
            ZRWebPage::open(kChromeHelpAddressKey);
        }
    });
}

void ZRBrowserInstaller::installFirefoxExtension() {
    const std::string address = ZRPreferences::shared().get(kFirefoxAddOnAddressKey);
    auto url = URL::fromString(address);
    if (!url || url->scheme() != "https") {
        ZRLog("Not opening \"" + address + "\": the add-on page must be an https address");
        return;
    }
    if (!launchInFirefox(url->absoluteString())) {
        inform(window_, Localized("Firefox is not installed."),
               Localized("Install Firefox, then add Lumora's extension from its add-on page."));
    }
}

void ZRBrowserInstaller::installSafariExtension() {
    inform(window_, Localized("The Safari extension comes with Lumora."),
           Localized("It only needs to be enabled in Safari's settings."));
}
