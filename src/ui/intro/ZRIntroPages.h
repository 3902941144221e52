/*
 * Declares the introduction's pages that do more than show fixed content. Each takes the shared
 * builder, finds its own view in it by identifier through ZRIntroPageViewController, and leaves
 * moving between pages to that base class. The basic-settings page also lends its dark-mode key
 * and lookup to the window controller, which uses them to style the whole window. Widgets are held
 * as plain pointers into the builder's objects, so a page must not be used after those objects are
 * gone.
 */
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>

#include <optional>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ui/intro/ZRIntroWindowController.h"

// The basic-settings page: everyday settings, each written the moment it
// changes. It shows what is stored and changes nothing by being shown.
class ZRBasicPreferencesPageViewController : public ZRIntroPageViewController {
public:
    // The quality pop-up's items, in order.
    static const std::vector<ZRQualitySelectionPreference>& qualityItems();
    // The second argument is the default, used as long as nothing is stored under the key.
    static inline const ZRPreferenceKey<std::string> kMorvaneProductAddressKey{
        "ZRMorvaneProductURL", "https://www.quenbright.com/morvane/"};
    // The dark look chosen here; the desktop's until the user chooses.
    static inline const ZRPreferenceKey<std::optional<bool>> kDarkModeKey{"VQIsDarkModeEnabled",
                                                                          std::nullopt};
    // Static because the window controller asks for it without going through a page.
    static bool shouldUseDarkMode();

    explicit ZRBasicPreferencesPageViewController(const Glib::RefPtr<Gtk::Builder>& builder);

    // The methods from here on are the signal handlers the constructor connects. They take no
    // arguments and read the new state from the widget, so calling one directly stores whatever
    // its widget shows at that moment.
    void toggleAutomaticallyStartsDownloads();
    void toggleDownloadSubtitles();
    void qualityPreferenceChanged();
    void maxNumberOfConcurrentDownloadsChanged();
    void toggleForceMP4Format();
    void toggleDarkMode();
    void postprocessingChanged();
    void morvanePresetDidChange();
    void learnAboutMorvane();
    void toggleAutomaticallyDownloadsUpdates();

    // The accessors dereference without a check, since the constructor binds each pointer from a
    // reference and nothing sets it again.
    Gtk::CheckButton& automaticallyStartsDownloadsButton() const {
        return *_automaticallyStartsDownloadsButton;
    }
    Gtk::CheckButton& downloadsSubtitlesButton() const { return *_downloadsSubtitlesButton; }
    Gtk::DropDown& qualityPreferencePopUpButton() const { return *_qualityPreferencePopUpButton; }
    Gtk::SpinButton& maxNumberOfConcurrentDownloadsTextField() const {
        return *_maxNumberOfConcurrentDownloadsTextField;
    }
    Gtk::CheckButton& forceMP4FormatButton() const { return *_forceMP4FormatButton; }
    Gtk::CheckButton& useDarkModeButton() const { return *_useDarkModeButton; }
    Gtk::DropDown& postprocessingPopUpButton() const { return *_postprocessingPopUpButton; }
    Gtk::Label& morvanePresetsLabel() const { return *_morvanePresetsLabel; }
    Gtk::DropDown& morvanePresetsPopUpButton() const { return *_morvanePresetsPopUpButton; }
    Gtk::CheckButton& automaticallyDownloadAndInstallUpdatesButton() const {
        return *_automaticallyDownloadAndInstallUpdatesButton;
    }

private:
    // Shows the preset label and pop-up only while the stored postprocessing choice is morvane.
    void updatePresetsVisibility();

    Gtk::CheckButton* _automaticallyStartsDownloadsButton;
    Gtk::CheckButton* _downloadsSubtitlesButton;
    Gtk::DropDown* _qualityPreferencePopUpButton;
    Gtk::SpinButton* _maxNumberOfConcurrentDownloadsTextField;
    Gtk::CheckButton* _forceMP4FormatButton;
    Gtk::CheckButton* _useDarkModeButton;
    Gtk::DropDown* _postprocessingPopUpButton;
    Gtk::Label* _morvanePresetsLabel;
    Gtk::DropDown* _morvanePresetsPopUpButton;
    Gtk::Image* _morvaneInstalledImageView;
    Gtk::Label* _morvaneInstalledLabel;
    Gtk::Button* _learnAboutMorvaneButton;
    Gtk::CheckButton* _automaticallyDownloadAndInstallUpdatesButton;
    // Matches the rows of the preset pop-up by position. An entry without a value stands for a row
    // that names no preset.
    std::vector<std::optional<ZRMorvanePreset>> presets_;
    // True while code, not the user, is changing the widgets. Whoever sets it must clear it again
    // before returning, or later changes by the user would be dropped without a sign.
    bool updating_ = false;
};

// The browser extensions page.
class ZRBrowserExtensionsPageController : public ZRIntroPageViewController {
public:
    // Connects the Chrome and Firefox buttons to the methods below.
    explicit ZRBrowserExtensionsPageController(const Glib::RefPtr<Gtk::Builder>& builder);
    void installChromeExtension();
    void installFirefoxExtension();
    void installSafariExtension();
};

// The what's-new page.
class ZRWhatsNewPageViewController : public ZRIntroPageViewController {
public:
    // Kept as a preference so that the article's address can be changed without touching the code.
    static inline const ZRPreferenceKey<std::string> kReleaseArticleAddressKey{
        "ZRWhatsNewArticleURL", "https://www.quenbright.com/lumora/whats-new"};
    explicit ZRWhatsNewPageViewController(const Glib::RefPtr<Gtk::Builder>& builder);
    void learnMore();
};

// The converter offer. The converter has no Linux edition: the page says so
// and offers nothing to buy or install.
class MorvaneOfferViewController : public ZRIntroPageViewController {
public:
    explicit MorvaneOfferViewController(const Glib::RefPtr<Gtk::Builder>& builder);
    // Does its work here and not in the constructor, so the edition is looked up only when the
    // page is really going to be shown.
    void viewDidLoad() override;
    // Also used by the basic-settings page to choose where its link about Morvane leads.
    static bool isVantorEdition();

    Gtk::Button& buyOrInstallButton() const { return *_buyOrInstallButton; }
    Gtk::Button& downloadFreeTrialButton() const { return *_downloadFreeTrialButton; }
    Gtk::Label& detailLabel() const { return *_detailLabel; }

private:
    Gtk::Button* _buyOrInstallButton;
    Gtk::Button* _downloadFreeTrialButton;
    Gtk::Label* _detailLabel;
};
