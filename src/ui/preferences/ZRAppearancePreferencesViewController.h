#pragma once

#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/listboxrow.h>

#include <string>

#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Appearance pane: where Lumora shows itself (its window at launch, its
// status item), how the queue is drawn and ordered, and the solidarity flag.
// Each switch takes effect at once: the queue follows the notifications
// posted here, the status item and the launcher icon direct calls.
class ZRAppearancePreferencesViewController : public ZRPreferencePaneViewController {
public:
    // The maker's article on the flag; a setting.
    static inline const ZRPreferenceKey<std::string> kSolidarityArticleAddressKey{
        "ZRSolidarityArticleURL", "https://blog.quenbright.com/let-there-be-peace/"};

    ZRAppearancePreferencesViewController() = default;
    ~ZRAppearancePreferencesViewController() override;

    std::string className() const override { return "ZRAppearancePreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "preferences-desktop-appearance-symbolic"; }

    void loadPreferences() override;

    // Actions of the controls.
    void toggleDisableGrid();
    void toggleDisableThumbnails();
    void queueSortingDidChange();
    void queueSortingDirectionDidChange();
    void toggleShowLumoraInMenuBar();
    // Never leaves both the window at launch and the status item off: without
    // either Lumora could not be reached.
    void toggleShowIconInDock();
    void toggleShowSolidarityWithUkraine();

    // For tests and the window.
    Gtk::CheckButton& disableGridButton() { return disableGrid_; }
    Gtk::CheckButton& disableThumbnailsButton() { return disableThumbnails_; }
    Gtk::DropDown& queueSortingPopUpButton() { return sorting_; }
    Gtk::DropDown& queueSortingDirectionPopUpButton() { return direction_; }
    Gtk::CheckButton& showLumoraInMenuBarButton() { return showInMenuBar_; }
    Gtk::CheckButton& showIconInDockButton() { return showInDock_; }
    Gtk::CheckButton& showSolidarityWithUkraineButton() { return solidarity_; }
    Gtk::CheckButton& useDarkModeButton() { return darkMode_; }
    Gtk::LinkButton& moreInformationAboutUkraineButton() { return moreInformation_; }
    // Says why the status item cannot be seen, on desktops that show none.
    Gtk::Label& statusAreaNote() { return statusAreaNote_; }

protected:
    void loadView() override;

private:
    template <class Change>
    void quietly(Change&& change);
    // The status item's switch is locked on while the window does not open at launch.
    void updateMenuBarButtonSensitivity();
    void updateStatusAreaNote();

    Gtk::CheckButton disableGrid_;
    Gtk::CheckButton disableThumbnails_;
    Gtk::DropDown sorting_;
    Gtk::DropDown direction_;
    Gtk::CheckButton showInMenuBar_;
    Gtk::CheckButton showInDock_;
    Gtk::CheckButton solidarity_;
    Gtk::CheckButton darkMode_;
    Gtk::LinkButton moreInformation_;
    Gtk::Label statusAreaNote_;
    Gtk::ListBoxRow* menuBarRow_ = nullptr;
    bool loading_ = false;
};
