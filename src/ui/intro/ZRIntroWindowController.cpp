#include "ui/intro/ZRIntroWindowController.h"

#include <gtkmm/label.h>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

ZRIntroWindowController& ZRIntroWindowController::shared() {
    static auto* controller = new ZRIntroWindowController();
    return *controller;
}

void ZRIntroWindowController::presentIfNecessary() {
    auto& preferences = ZRPreferences::shared();
    if (preferences.get(kFirstLaunchKey)) {
        return;
    }
    ZRLog("First launch of this profile");
    preferences.perform([](ZRPreferences& store) { store.set(kFirstLaunchKey, true); });
}

ZRIntroWindowController::ZRIntroWindowController() : ZRWindowController(kNibName) {
    continueButton().signal_clicked().connect([this] { finish(); });
    // Closing the window ends the introduction too.
    window().signal_close_request().connect(
        [this] {
            finish();
            return true;
        },
        false);
    setShowsAgreement(true);
}

void ZRIntroWindowController::setShowsAgreement(bool showsAgreement) {
    showsAgreement_ = showsAgreement;
    outlet<Gtk::Label>("titleLabel")
        .set_text(showsAgreement ? Localized("Welcome to Lumora") : Localized("Quick Start"));
}

void ZRIntroWindowController::finish() {
    auto& application = ZRApplication::shared();
    application.stopModal(window(), ZRApplication::kModalResponseStop);
    window().set_visible(false);
}
