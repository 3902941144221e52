/*
 * Keeps one About dialog for the run and fills it in two stages. window() builds it on first use
 * with the fixed texts and the link handler, and update() writes the parts that can change, the
 * version and the licence text. Showing runs through both, then places the dialog over the main
 * window.
 */
#include "ZRAboutWindow/ZRAboutWindowController.h"

#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

ZRAboutWindowController& ZRAboutWindowController::shared() {
    // Never deleted, so the dialog it owns is not torn down among the static destructors at exit.
    static auto* controller = new ZRAboutWindowController();
    return *controller;
}

void ZRAboutWindowController::setAcknowledgmentText(std::string text) {
    acknowledgmentText_ = std::move(text);
    // Before the first use there is no dialog to write to; window() picks the stored text up when
    // it makes one.
    if (window_) {
        update();
    }
}

Gtk::AboutDialog& ZRAboutWindowController::window() {
    if (!window_) {
        window_ = std::make_unique<Gtk::AboutDialog>();
        window_->set_hide_on_close(true);
        window_->set_program_name("Lumora");
        window_->set_logo_icon_name(kIconName);
        window_->set_comments(Localized("Downloads video and audio from web pages."));
        window_->set_copyright(Localized("© Quenbright"));
        window_->set_website(kSupportLinkAddress);
        window_->set_website_label(Localized("Contact Support"));
        // The false at the end connects this handler ahead of the dialog's own, so returning true
        // keeps the support address from being opened as a link.
        window_->signal_activate_link().connect(
            [this](const Glib::ustring& address) {
                if (address != kSupportLinkAddress) {
                    return false;  // the dialog opens other links in the browser
                }
                if (auto* target = delegate_.get()) {
                    target->showSupport();
                } else {
                    ZRLog("The About window has no delegate to show support.");
                }
                return true;
            },
            false);
        update();
    }
    return *window_;
}

void ZRAboutWindowController::update() {
    window_->set_version(ZRApplicationSetup::shared().versionDescription());
    window_->set_license_type(Gtk::License::CUSTOM);
    window_->set_license(acknowledgmentText_);
    window_->set_wrap_license(true);
}

void ZRAboutWindowController::showWindow() {
    Gtk::AboutDialog& dialog = window();
    update();
    if (Gtk::Window* main = ZRApplication::shared().mainWindow(); main && main->get_visible()) {
        dialog.set_transient_for(*main);
    } else {
        // Clears the parent left by an earlier showing, when the main window was still visible.
        dialog.unset_transient_for();
    }
    ZRApplication::shared().addWindow(dialog);
    dialog.present();
}

void ZRAboutWindowController::close() {
    if (window_) {
        window_->set_visible(false);
    }
}
