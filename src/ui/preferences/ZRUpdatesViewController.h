#pragma once

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Updates pane: a front of the update provider, which keeps the settings.
// Lumora never downloads or installs updates, so automatic downloading is
// shown as it is stored but cannot be switched here.
class ZRUpdatesViewController : public ZRPreferencePaneViewController {
public:
    ZRUpdatesViewController() = default;

    std::string className() const override { return "ZRUpdatesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "software-update-available-symbolic"; }

    void loadPreferences() override;

    // Actions of the controls.
    void checkForUpdates();
    void toggleCheckForUpdates();
    void toggleAutomaticallyDownloadUpdates();

    // For tests and the window.
    Gtk::CheckButton& checkForUpdatesButton() { return checks_; }
    Gtk::CheckButton& automaticallyDownloadUpdatesButton() { return downloads_; }
    Gtk::Button& checkNowButton() { return checkNow_; }

protected:
    void loadView() override;

private:
    Gtk::CheckButton checks_;
    Gtk::CheckButton downloads_;
    Gtk::Button checkNow_;
    bool loading_ = false;
};
