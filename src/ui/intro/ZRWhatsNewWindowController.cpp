/*
 * Sets up the what's-new window from its nib and wires its two buttons. The Done button and the
 * window's close request both end in done(), while the release notes open as a web page built from
 * a preference and a fixed path.
 */
#include "ui/intro/ZRWhatsNewWindowController.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ui/support/ZRWebPage.h"

ZRWhatsNewWindowController::ZRWhatsNewWindowController() : ZRWindowController(kNibName) {
    outlet<Gtk::Label>("versionLabel")
        .set_text(Localized("Lumora") + " " + ZRApplicationSetup::shared().version());
    outlet<Gtk::Button>("doneButton").signal_clicked().connect([this] { done(); });
    outlet<Gtk::Button>("releaseNotesButton").signal_clicked().connect([this] { openReleaseNotes(); });
    // Returning true keeps GTK's own close handling from destroying the window, so done() only
    // hides it.
    window().signal_close_request().connect(
        [this] {
            done();
            return true;
        },
        false);
}

void ZRWhatsNewWindowController::done() {
    // A sheet ends with its parent's modality; a modal run ends with stopModal.
    if (!window().get_transient_for() && ZRApplication::shared().isRunningModal()) {
        ZRApplication::shared().stopModal(window(), ZRApplication::kModalResponseStop);
    }
    window().set_visible(false);
}

void ZRWhatsNewWindowController::openReleaseNotes() {
    std::string host = ZRPreferences::shared().get(kReleaseNotesHostKey);
    // The path begins with a slash, so slashes ending the preference would be doubled.
    while (host.ends_with("/")) {
        host.pop_back();
    }
    ZRWebPage::openAddress(host + kReleaseNotesPath);
}
