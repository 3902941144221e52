/*
 * Builds a settings page whose controls keep no values of their own: loadPreferences copies the
 * stored state from PLUpdateProvider into the check boxes, and each handler writes its box's new
 * state back to the provider. loadView connects the handlers once. The loading_ flag separates the
 * two directions, so filling a box is not taken for a choice of the user.
 */
#include "ui/preferences/ZRUpdatesViewController.h"

#include "Updating/PLUpdateProvider.h"
#include "ZRCore/Localization.h"
#include "ui/preferences/ZRPreferencesLayout.h"

std::string ZRUpdatesViewController::paneName() const {
    return Localized("Updates");
}

void ZRUpdatesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    auto& updates = ZRPreferencesLayout::addGroup(*page, Localized("Updates"));

    checkNow_.set_label(Localized("Check Now"));
    checkNow_.set_name("checkForUpdates");
    // The version is what a check compares against.
    ZRPreferencesLayout::addRow(
        updates, Localized("Look for a new version"), checkNow_,
        LocalizedFormat("This is version %@.", {PLUpdateProvider::shared().currentVersion()}));
    checkNow_.signal_clicked().connect([this] { checkForUpdates(); });

    checks_.set_name("automaticallyChecksForUpdates");
    ZRPreferencesLayout::addRow(updates, Localized("Check for updates automatically"), checks_,
                                Localized("Lumora tells you when a new version is out."));
    checks_.signal_toggled().connect([this] {
        // GTK emits toggled for changes made by code as well as by the user. While loadPreferences
        // fills the boxes, loading_ is true and nothing is written back.
        if (!loading_) {
            toggleCheckForUpdates();
        }
    });
    downloads_.set_name("automaticallyDownloadsUpdates");
    // The box still shows the stored value, because set_active in loadPreferences works on an
    // insensitive control too.
    downloads_.set_sensitive(false);
    const auto reason = Localized(
        "Lumora never downloads or installs updates: install a new version with your package manager or "
        "from the download page.");
    downloads_.set_tooltip_text(reason);
    auto& downloadsRow =
        ZRPreferencesLayout::addRow(updates, Localized("Download updates automatically"), downloads_,
                                    Localized("Lumora never downloads or installs updates."));
    // The whole row is greyed: its title says what cannot be switched.
    downloadsRow.set_sensitive(false);
    downloadsRow.set_tooltip_text(reason);
    downloads_.signal_toggled().connect([this] {
        if (!loading_) {
            toggleAutomaticallyDownloadUpdates();
        }
    });

    setView(std::move(page));
}

void ZRUpdatesViewController::loadPreferences() {
    view();
    auto& provider = PLUpdateProvider::shared();
    // The flag must enclose both set_active calls. If a box goes from off to on here, its handler
    // runs inside the call and would store the value just read.
    loading_ = true;
    checks_.set_active(provider.automaticallyChecksForUpdates());
    downloads_.set_active(provider.automaticallyDownloadsUpdates());
    loading_ = false;
}

void ZRUpdatesViewController::checkForUpdates() {
    PLUpdateProvider::shared().checkForUpdates(this);
}

void ZRUpdatesViewController::toggleCheckForUpdates() {
    // The toggled signal comes after the box has changed, so get_active is already the new choice.
    PLUpdateProvider::shared().setAutomaticallyChecksForUpdates(checks_.get_active());
}

void ZRUpdatesViewController::toggleAutomaticallyDownloadUpdates() {
    PLUpdateProvider::shared().setAutomaticallyDownloadsUpdates(downloads_.get_active());
}
