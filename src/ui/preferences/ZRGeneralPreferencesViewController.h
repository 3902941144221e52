#pragma once

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/spinbutton.h>

#include <string>
#include <string_view>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// Posted with no object after the quality preference changed.
inline constexpr std::string_view qualitySelectionPreferenceDidChange =
    "ZRQualitySelectionPreferenceDidChange";

// The General pane: the quality to pick, the queue's limits, what happens
// when downloads are done, and the reset of one-time warnings. Each control
// stores its value the moment it changes; loadPreferences() reads all again.
class ZRGeneralPreferencesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRGeneralPreferencesViewController";
    // More connections than this to one host are asked about first.
    static constexpr int kConnectionsWithoutConfirmation = 8;

    ZRGeneralPreferencesViewController() = default;
    ~ZRGeneralPreferencesViewController() override;

    std::string className() const override { return "ZRGeneralPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "preferences-system-symbolic"; }

    void loadPreferences() override;

    // The quality pop-up's items, in order.
    static const std::vector<ZRQualitySelectionPreference>& qualityItems();

    // Actions of the controls.
    void qualityPreferenceChanged();
    void customWidthDidChange();
    void customHeightDidChange();
    void maxNumberOfConcurrentDownloadsChanged();
    // Asks first above kConnectionsWithoutConfirmation; Cancel stores nothing.
    void maximumNumberOfConnectionsPerDownloadDidChange();
    // Turning it on asks logind whether the computer may sleep; the answer
    // comes later, and only an allowing one stores the setting.
    void togglePutComputerToSleep();
    void resetWarnings();
    // The extraction browser's cookies and website data, in a sheet.
    void clearCookies();
    // Follows the quality wherever it was changed (the settings menu too).
    void _updateQualitySelectionPreference();

    // For tests and the window.
    Gtk::CheckButton& automaticallyRemoveFinishedDownloadsButton() { return removeFinished_; }
    Gtk::CheckButton& automaticallyStartsDownloadsButton() { return startsDownloads_; }
    Gtk::SpinButton& customWidthRestrictionsTextField() { return width_; }
    Gtk::SpinButton& customHeightRestrictionsTextField() { return height_; }
    Gtk::Widget& customSizeRestrictionsView() { return *customSize_; }
    Gtk::CheckButton& forceMP4FormatButton() { return forceMP4_; }
    Gtk::SpinButton& maxNumberOfConcurrentDownloadsTextField() { return concurrent_; }
    Gtk::SpinButton& maximumNumberOfConnectionsPerDownloadTextField() { return connections_; }
    Gtk::CheckButton& postNotificationButton() { return postNotification_; }
    Gtk::CheckButton& playSoundButton() { return playSound_; }
    Gtk::CheckButton& preferMP4DownloadsButton() { return preferMP4_; }
    Gtk::CheckButton& putComputerToSleepButton() { return sleep_; }
    Gtk::CheckButton& quitWhenDoneButton() { return quit_; }
    Gtk::DropDown& qualityPreferencePopUpButton() { return quality_; }
    Gtk::Button& resetWarningsButton() { return resetWarnings_; }
    Gtk::Button& clearCookiesButton() { return clearCookies_; }
    // True while the answer to turning sleep on is awaited.
    bool isAskingWhetherTheComputerMaySleep() const { return sleepQuestion_ != 0 && askingSleep_; }

protected:
    void loadView() override;

private:
    // Sets a control without its action running.
    template <class Change>
    void quietly(Change&& change);
    void sleepAnswered(unsigned question, const std::string& answer);

    Gtk::CheckButton removeFinished_;
    Gtk::CheckButton startsDownloads_;
    Gtk::SpinButton width_;
    Gtk::SpinButton height_;
    Gtk::Widget* customSize_ = nullptr;
    Gtk::CheckButton forceMP4_;
    Gtk::SpinButton concurrent_;
    Gtk::SpinButton connections_;
    Gtk::CheckButton postNotification_;
    Gtk::CheckButton playSound_;
    Gtk::CheckButton preferMP4_;
    Gtk::CheckButton sleep_;
    Gtk::CheckButton quit_;
    Gtk::DropDown quality_;
    Gtk::Button resetWarnings_;
    Gtk::Button clearCookies_;
    bool innerInitDone_ = false;
    bool loading_ = false;
    // Each time sleep is turned on a new question; a late answer to an
    // earlier one is dropped.
    unsigned sleepQuestion_ = 0;
    bool askingSleep_ = false;
};
