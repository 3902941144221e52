/*
 * Builds a pane with a checkbox for history synchronisation and a button that clears the
 * extraction browser's history. loadPreferences() copies the stored setting into the checkbox, and
 * toggleHistorySync() writes it back when the user changes it. The loading_ flag separates the
 * two, since both reach the checkbox's toggled signal.
 */
#include "ui/preferences/ZRHistoryPreferencesViewController.h"

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGEHistory.h"
#include "ui/preferences/ZRPreferencesLayout.h"

void ZRHistoryPreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();

    auto& downloads = ZRPreferencesLayout::addGroup(*page, Localized("Download History"));
    _syncButton.set_name("syncHistory");
    ZRPreferencesLayout::addRow(downloads, Localized("Synchronize history"), _syncButton,
                                Localized("Keep the history of completed downloads in step across your "
                                          "computers."));
    // GTK emits toggled for set_active() as well as for a click, so without the loading_ test a
    // load would store the value it had just read.
    _syncButton.signal_toggled().connect([this] {
        if (!loading_) {
            toggleHistorySync();
        }
    });

    auto& browser = ZRPreferencesLayout::addGroup(*page, Localized("User-Guided Extraction"));
    clear_.set_name("clearExtractionHistory");
    clear_.set_label(Localized("Clear..."));
    ZRPreferencesLayout::addRow(browser, Localized("Browsing history"), clear_,
                                Localized("The pages visited in the extraction browser and its address "
                                          "suggestions."));
    clear_.signal_clicked().connect([this] { clearUserGuidedExtractionHistory(); });

    setView(std::move(page));
}

void ZRHistoryPreferencesViewController::loadPreferences() {
    VQHistoryPreferencesViewController::loadPreferences();
    // Builds the widgets if need be, before the checkbox is set.
    view();
    loading_ = true;
    _syncButton.set_active(ZRPreferences::shared().get(ZRCorePreferences::synchronizeHistory));
    loading_ = false;
}

void ZRHistoryPreferencesViewController::toggleHistorySync() {
    ZRPreferences::shared().set(ZRCorePreferences::synchronizeHistory, _syncButton.get_active());
}

void ZRHistoryPreferencesViewController::clearUserGuidedExtractionHistory() {
    ZRAlert alert;
    alert.setMessageText(Localized("Do you really want to clear all history?"));
    alert.setInformativeText(Localized("This action cannot be undone."));
    alert.addCancelButton();
    alert.addButton(Localized("Clear")).add_css_class("destructive-action");
    // Buttons count in the order they were added: Cancel is the first, Clear the second. Any other
    // answer leaves the history as it is.
    if (alert.runModal() != ZRAlert::kSecondButtonReturn) {
        return;
    }
    // A browser that already exists clears through its own history controller; otherwise a
    // temporary one does the work.
    if (auto* browser = ZRGuidedExtractionWindowController::existingShared()) {
        browser->_historyController().clear();
    } else {
        // The store the window opens later, cleared without starting the
        // browser and its web process only to empty a file.
        ZRUGEHistoryController().clear();
    }
}
