/*
 * Finds the extension folder that belongs to a browser family and starts the installation from it.
 * The Chromium path hands the folder to the guided installation, while the Firefox path checks the
 * folder, opens it and shows the steps in an alert. Two process-wide overrides, one for the folder
 * and one for the launcher, take precedence over the normal lookup while they are set.
 */
#include "ui/preferences/ZRBrowserInstaller.h"

#include <giomm/desktopappinfo.h>
#include <glib.h>

#include <memory>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "ui/preferences/ChromeGuidedInstallationViewController.h"

namespace fs = std::filesystem;

namespace {

// Made on first use and never destroyed, so it stays usable during static destruction at exit. An
// empty function means no replacement is set.
ZRBrowserInstaller::Launcher& chromiumLauncher() {
    static auto* launcher = new ZRBrowserInstaller::Launcher();
    return *launcher;
}

fs::path& bundledFolderOverride() {
    static auto* folder = new fs::path();
    return *folder;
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

// share/lumora/browser-extension of the prefix the running program sits in.
fs::path besideProgram() {
    gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
    if (!executable) {
        return {};
    }
    // Two steps up take off the program's name and its folder: /usr/bin/lumora gives the prefix
    // /usr, and so /usr/share/lumora/browser-extension. The path holds its own copy of the text,
    // so the string from GLib can be freed right after.
    const fs::path prefix = fs::path(executable).parent_path().parent_path();
    g_free(executable);
    return prefix / "share" / "lumora" / "browser-extension";
}

}  // namespace

// Tries the override, then the folder beside the program, then the configured data folder. Only
// the second is tested for a manifest.json; the other two are returned as they are, so a caller
// that needs the files has to check, as installFirefoxExtension() does.
fs::path ZRBrowserInstaller::bundledExtension(Browser browser) {
    const char* family = browser == Browser::chromium ? "chromium" : "firefox";
    if (!bundledFolderOverride().empty()) {
        return bundledFolderOverride() / family;
    }
    // With an error code the test reports an unreadable or missing path as false instead of
    // throwing.
    std::error_code error;
    const fs::path beside = besideProgram() / family;
    if (fs::is_regular_file(beside / "manifest.json", error)) {
        return beside;
    }
    return fs::path(LUMORA_DATADIR) / "lumora" / "browser-extension" / family;
}

void ZRBrowserInstaller::setBundledExtensionsFolder(fs::path folder) {
    bundledFolderOverride() = std::move(folder);
}

void ZRBrowserInstaller::setChromiumLauncher(Launcher launcher) {
    chromiumLauncher() = std::move(launcher);
}

bool ZRBrowserInstaller::openChromiumExtensionsPage() {
    // An empty std::function counts as false, so the desktop files below are tried only when no
    // launcher is set.
    if (const auto& custom = chromiumLauncher()) {
        return custom(kChromiumExtensionsPage);
    }
    for (const char* identifier : kChromiumDesktopIDs) {
        // A desktop file that is not installed gives a null result and the loop goes on. The first
        // one found decides: if its launch fails, the later browsers are not tried.
        if (auto application = Gio::DesktopAppInfo::create(identifier)) {
            try {
                return application->launch_uri(kChromiumExtensionsPage);
            } catch (const Glib::Error& error) {
                ZRLog("The browser could not open its extensions page: " + std::string(error.what()));
                return false;
            }
        }
    }
    return false;
}

void ZRBrowserInstaller::installChromeExtension() {
    ChromeGuidedInstallationViewController::present(window_, bundledExtension(Browser::chromium));
}

void ZRBrowserInstaller::installFirefoxExtension() {
    const fs::path folder = bundledExtension(Browser::firefox);
    std::error_code error;
    if (!fs::is_regular_file(folder / "manifest.json", error)) {
        ZRLog("The Firefox extension is missing from " + folder.string());
        inform(window_, Localized("The extension that comes with Lumora is missing."),
               LocalizedFormat("Reinstall Lumora: the folder “%@” should hold it.", {folder.string()}));
        return;
    }
    // The result only changes the alert's heading. The steps name the folder in full, so they can
    // be followed even when it did not open.
    const bool opened = ZRWorkspace::shared().openFile(folder);
    const std::string steps = LocalizedFormat(
        "In Firefox, open %@, click “Load Temporary Add-on…” and choose the file manifest.json in the "
        "folder “%@”. Firefox keeps an add-on loaded this way until it quits.",
        {kFirefoxDebuggingPage, folder.string()});
    inform(window_,
           opened ? Localized("The folder with Lumora's extension for Firefox is now open.")
                  : Localized("Lumora's extension for Firefox comes with Lumora."),
           steps);
}

void ZRBrowserInstaller::installSafariExtension() {
    inform(window_, Localized("The Safari extension comes with Lumora."),
           Localized("It only needs to be enabled in Safari's settings."));
}
