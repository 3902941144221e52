#pragma once

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>

#include <string>

#include "VarquineUI/VQHistoryPreferencesViewController.h"

// The History pane: the engine's synchronisation of the completed-downloads
// history, and clearing the extraction browser's browsing history.
class ZRHistoryPreferencesViewController : public VQHistoryPreferencesViewController {
public:
    ZRHistoryPreferencesViewController() = default;

    std::string className() const override { return "ZRHistoryPreferencesViewController"; }

    void loadPreferences() override;

    // Actions.
    void toggleHistorySync();
    // Asks first; the browser's history is cleared whether or not its window
    // was opened in this run.
    void clearUserGuidedExtractionHistory();

    // For tests and the window.
    Gtk::CheckButton& syncButton() { return _syncButton; }
    Gtk::Button& clearButton() { return clear_; }

protected:
    void loadView() override;

private:
    Gtk::CheckButton _syncButton;
    Gtk::Button clear_;
    bool loading_ = false;
};
