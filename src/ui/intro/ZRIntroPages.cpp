/*
 * Fills the introduction's pages from one builder and carries out what their controls ask for. The
 * basic-settings page first copies the stored preferences into its widgets, then connects its
 * signals, and from then on each change goes straight to ZRPreferences or, for updates, to
 * PLUpdateProvider. Its updating_ flag marks changes made by code rather than by the user, and the
 * handlers that write settings return without writing while it is set. The other pages keep no
 * settings: they pass clicks on to ZRBrowserInstaller or ZRWebPage, or adapt their text to the
 * edition that is running.
 */
#include "ui/intro/ZRIntroPages.h"

#include <gtkmm/stringlist.h>

#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQAppearance.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/preferences/ZRBrowserInstaller.h"
#include "ui/preferences/ZRPostprocessingPreferencesViewController.h"
#include "ui/support/ZRWebPage.h"

namespace core = ZRCorePreferences;

// ---- Basic settings ----

const std::vector<ZRQualitySelectionPreference>& ZRBasicPreferencesPageViewController::qualityItems() {
    using Q = ZRQualitySelectionPreference;
    // The position in this list is the row number in the pop-up: row 0 stands for best, row 2 for
    // fullHD1080, row 9 for customSize. The constructor and qualityPreferenceChanged both depend
    // on that, so a change of order here needs the same change in the pop-up's rows. The vector is
    // allocated once and never freed, so the returned reference stays valid until the process
    // ends.
    static const auto* items =
        new std::vector<Q>{Q::best,  Q::uhd4K,  Q::fullHD1080, Q::hd720, Q::sd480,
                           Q::sd360, Q::low240, Q::low144,     Q::worst, Q::customSize};
    return *items;
}

// The stored value is optional, which keeps "never chosen" apart from "chosen light". A stored
// false therefore wins over a dark desktop, and only an absent value falls back to the desktop's
// look.
bool ZRBasicPreferencesPageViewController::shouldUseDarkMode() {
    return ZRPreferences::shared().get(kDarkModeKey).value_or(VQAppearance::prefersDarkAppearance());
}

// The widget pointers are borrowed from the builder and not owned. The body works in two stages,
// first filling the widgets from the stored settings and then connecting the handlers, so filling
// them cannot write anything back. It also keeps toggleDarkMode from calling
// ZRIntroWindowController::shared() while that controller is still constructing its pages.
ZRBasicPreferencesPageViewController::ZRBasicPreferencesPageViewController(
    const Glib::RefPtr<Gtk::Builder>& nib)
    : ZRIntroPageViewController(nib, "basicPreferencesPage"),
      _automaticallyStartsDownloadsButton(
          &ZRNib::outlet<Gtk::CheckButton>(nib, "_automaticallyStartsDownloadsButton")),
      _downloadsSubtitlesButton(&ZRNib::outlet<Gtk::CheckButton>(nib, "_downloadsSubtitlesButton")),
      _qualityPreferencePopUpButton(&ZRNib::outlet<Gtk::DropDown>(nib, "_qualityPreferencePopUpButton")),
      _maxNumberOfConcurrentDownloadsTextField(
          &ZRNib::outlet<Gtk::SpinButton>(nib, "_maxNumberOfConcurrentDownloadsTextField")),
      _forceMP4FormatButton(&ZRNib::outlet<Gtk::CheckButton>(nib, "_forceMP4FormatButton")),
      _useDarkModeButton(&ZRNib::outlet<Gtk::CheckButton>(nib, "_useDarkModeButton")),
      _postprocessingPopUpButton(&ZRNib::outlet<Gtk::DropDown>(nib, "_postprocessingPopUpButton")),
      _morvanePresetsLabel(&ZRNib::outlet<Gtk::Label>(nib, "_morvanePresetsLabel")),
      _morvanePresetsPopUpButton(&ZRNib::outlet<Gtk::DropDown>(nib, "_morvanePresetsPopUpButton")),
      _morvaneInstalledImageView(&ZRNib::outlet<Gtk::Image>(nib, "_morvaneInstalledImageView")),
      _morvaneInstalledLabel(&ZRNib::outlet<Gtk::Label>(nib, "_morvaneInstalledLabel")),
      _learnAboutMorvaneButton(&ZRNib::outlet<Gtk::Button>(nib, "_learnAboutMorvaneButton")),
      _automaticallyDownloadAndInstallUpdatesButton(
          &ZRNib::outlet<Gtk::CheckButton>(nib, "_automaticallyDownloadAndInstallUpdatesButton")) {
    const auto& preferences = ZRPreferences::shared();
    updating_ = true;
    _automaticallyStartsDownloadsButton->set_active(preferences.get(core::automaticallyStartsDownloads));
    _downloadsSubtitlesButton->set_active(preferences.get(core::downloadsSubtitles));
    const auto quality = preferences.get(core::qualitySelectionPreference);
    const auto& qualities = qualityItems();
    // Turns the stored quality into its row. A stored value that is not in qualityItems() matches
    // nothing, and the pop-up keeps the selection it had.
    for (std::size_t i = 0; i < qualities.size(); ++i) {
        if (qualities[i] == quality) {
            _qualityPreferencePopUpButton->set_selected(static_cast<guint>(i));
        }
    }
    // The spin button works in doubles and the preference in whole numbers, hence the cast. GTK
    // also limits the value to the spin button's own range, so a stored number outside it is shown
    // as the nearest limit.
    _maxNumberOfConcurrentDownloadsTextField->set_value(
        static_cast<double>(preferences.get(core::maxNumberOfConcurrentDownloads)));
    _forceMP4FormatButton->set_active(preferences.get(core::forceMP4Downloads));
    // What is stored, or the desktop's look; nothing is written by looking.
    _useDarkModeButton->set_active(shouldUseDarkMode());
    // The enumerator's number is used directly as the row, and postprocessingChanged does the
    // reverse: choosing row 2 stores the enumerator whose value is 2. Renumbering the enumeration
    // or moving rows in the pop-up would break both directions.
    _postprocessingPopUpButton->set_selected(
        static_cast<guint>(static_cast<int>(preferences.get(core::postprocessingPreference))));
    // The returned list is kept because morvanePresetDidChange looks up the selected row in it.
    presets_ = ZRPostprocessingPreferencesViewController::populatePopUpButtonWithMorvanePresets(
        *_morvanePresetsPopUpButton, preferences.get(core::morvanePreset));
    ZRMorvaneIntegration::IntegrationUI::fillAvailabilityInformation(
        {_morvaneInstalledImageView, _morvaneInstalledLabel, _learnAboutMorvaneButton});
    // The update settings as they are: the page never turns them on by itself.
    _automaticallyDownloadAndInstallUpdatesButton->set_active(
        PLUpdateProvider::shared().automaticallyChecksForUpdates());
    // Needed once here, since the handler that normally updates the visibility is not connected
    // yet.
    updatePresetsVisibility();
    updating_ = false;

    _automaticallyStartsDownloadsButton->signal_toggled().connect(
        [this] { toggleAutomaticallyStartsDownloads(); });
    _downloadsSubtitlesButton->signal_toggled().connect([this] { toggleDownloadSubtitles(); });
    _qualityPreferencePopUpButton->property_selected().signal_changed().connect(
        [this] { qualityPreferenceChanged(); });
    _maxNumberOfConcurrentDownloadsTextField->signal_value_changed().connect(
        [this] { maxNumberOfConcurrentDownloadsChanged(); });
    _forceMP4FormatButton->signal_toggled().connect([this] { toggleForceMP4Format(); });
    _useDarkModeButton->signal_toggled().connect([this] { toggleDarkMode(); });
    _postprocessingPopUpButton->property_selected().signal_changed().connect(
        [this] { postprocessingChanged(); });
    _morvanePresetsPopUpButton->property_selected().signal_changed().connect(
        [this] { morvanePresetDidChange(); });
    _learnAboutMorvaneButton->signal_clicked().connect([this] { learnAboutMorvane(); });
    _automaticallyDownloadAndInstallUpdatesButton->signal_toggled().connect(
        [this] { toggleAutomaticallyDownloadsUpdates(); });
}

void ZRBasicPreferencesPageViewController::toggleAutomaticallyStartsDownloads() {
    if (!updating_) {
        ZRPreferences::shared().set(core::automaticallyStartsDownloads,
                                    _automaticallyStartsDownloadsButton->get_active());
    }
}

void ZRBasicPreferencesPageViewController::toggleDownloadSubtitles() {
    if (!updating_) {
        ZRPreferences::shared().set(core::downloadsSubtitles, _downloadsSubtitlesButton->get_active());
    }
}

void ZRBasicPreferencesPageViewController::qualityPreferenceChanged() {
    const auto index = _qualityPreferencePopUpButton->get_selected();
    // GTK reports the largest unsigned number when no row is selected, so the bounds check covers
    // an empty selection as well as a row beyond the list. In both cases the stored quality stays.
    if (!updating_ && index < qualityItems().size()) {
        ZRPreferences::shared().set(core::qualitySelectionPreference, qualityItems()[index]);
    }
}

// get_value_as_int rounds to the nearest whole number, which is then widened to the 64-bit type of
// the preference.
void ZRBasicPreferencesPageViewController::maxNumberOfConcurrentDownloadsChanged() {
    if (!updating_) {
        ZRPreferences::shared().set(
            core::maxNumberOfConcurrentDownloads,
            static_cast<std::int64_t>(_maxNumberOfConcurrentDownloadsTextField->get_value_as_int()));
    }
}

void ZRBasicPreferencesPageViewController::toggleForceMP4Format() {
    if (!updating_) {
        const bool on = _forceMP4FormatButton->get_active();
        ZRPreferences::shared().perform(
            [on](ZRPreferences& store) { store.set(core::forceMP4Downloads, on); });
    }
}

void ZRBasicPreferencesPageViewController::toggleDarkMode() {
    if (updating_) {
        return;
    }
    // From the first toggle on a definite value is stored, and shouldUseDarkMode no longer follows
    // the desktop.
    ZRPreferences::shared().set(kDarkModeKey, std::optional<bool>(_useDarkModeButton->get_active()));
    // Comes after the write because the window controller reads the preference again instead of
    // being handed the new value.
    ZRIntroWindowController::shared().updateBackgroundMaterial();
}

// Goes by the stored preference and not by the pop-up's selection. A caller that changes the
// choice must store it first, as postprocessingChanged does.
void ZRBasicPreferencesPageViewController::updatePresetsVisibility() {
    const bool morvane =
        ZRPreferences::shared().get(core::postprocessingPreference) == ZRPostprocessingPreference::morvane;
    _morvanePresetsLabel->set_visible(morvane);
    _morvanePresetsPopUpButton->set_visible(morvane);
}

// Stores the chosen row as the preference, unless the row needs presets that are not there. In
// that case the pop-up goes back to the stored choice, an alert explains why, and nothing is
// written.
void ZRBasicPreferencesPageViewController::postprocessingChanged() {
    if (updating_) {
        return;
    }
    const auto position = _postprocessingPopUpButton->get_selected();
    // Rows 0 to 4 are accepted. The check must come before the cast to the enumeration below, and
    // it also catches the very large number GTK gives when nothing is selected.
    if (position > 4) {
        return;
    }
    // Row 3 is refused while the preset pop-up has fewer than 6 rows: with 5 the alert appears,
    // with 6 the choice goes through.
    if (position == 3 && _morvanePresetsPopUpButton->get_model()->get_n_items() < 6) {
        // Putting the old row back changes the selected property and so calls this method again
        // from inside itself. The flag makes that inner call return at once, which prevents a
        // needless write or a second alert.
        updating_ = true;
        _postprocessingPopUpButton->set_selected(static_cast<guint>(
            static_cast<int>(ZRPreferences::shared().get(core::postprocessingPreference))));
        updating_ = false;
        ZRAlert alert;
        alert.setMessageText(Localized("There are no available presets."));
        alert.setInformativeText(Localized(
            "If you have Morvane installed, open it for the presets to get updated and relaunch Lumora."));
        alert.addButton(Localized("OK"));
        // The alert is attached to the window that contains the page. It has a single button and
        // no decision to act on, so the answer handler is empty.
        alert.beginSheetModal(dynamic_cast<Gtk::Window*>(view().get_root()), [](int) {});
        return;
    }
    ZRPreferences::shared().set(core::postprocessingPreference,
                                static_cast<ZRPostprocessingPreference>(static_cast<int>(position)));
    updatePresetsVisibility();
}

void ZRBasicPreferencesPageViewController::morvanePresetDidChange() {
    if (updating_) {
        return;
    }
    // presets_ may hold an empty entry, and a row beyond its end counts as empty too. Either way
    // an empty preset is stored, replacing an earlier one.
    const auto index = _morvanePresetsPopUpButton->get_selected();
    ZRPreferences::shared().set(core::morvanePreset,
                                index < presets_.size() ? presets_[index] : std::nullopt);
}

// The Vantor edition opens the product inside Vantor, and other editions open the web page whose
// address is kept under kMorvaneProductAddressKey.
void ZRBasicPreferencesPageViewController::learnAboutMorvane() {
    if (MorvaneOfferViewController::isVantorEdition()) {
        ZRMorvaneIntegration::IntegrationUI::openMorvaneProductPageInVantor();
        return;
    }
    ZRWebPage::open(kMorvaneProductAddressKey);
}

void ZRBasicPreferencesPageViewController::toggleAutomaticallyDownloadsUpdates() {
    if (updating_) {
        return;
    }
    // One check box drives two settings, so checking for updates and downloading them are switched
    // together here. The constructor reads only the checking setting to decide whether the box is
    // ticked.
    const bool on = _automaticallyDownloadAndInstallUpdatesButton->get_active();
    PLUpdateProvider::shared().setAutomaticallyChecksForUpdates(on);
    PLUpdateProvider::shared().setAutomaticallyDownloadsUpdates(on);
}

// ---- Browser extensions ----

ZRBrowserExtensionsPageController::ZRBrowserExtensionsPageController(const Glib::RefPtr<Gtk::Builder>& nib)
    : ZRIntroPageViewController(nib, "browserExtensionsPage") {
    ZRNib::outlet<Gtk::Button>(nib, "installChromeButton").signal_clicked().connect([this] {
        installChromeExtension();
    });
    ZRNib::outlet<Gtk::Button>(nib, "installFirefoxButton").signal_clicked().connect([this] {
        installFirefoxExtension();
    });
}

void ZRBrowserExtensionsPageController::installChromeExtension() {
    // The window is looked up at the time of the click, because the page may not yet be inside one
    // when it is constructed. The cast gives null if the page has no window as its root.
    ZRBrowserInstaller(dynamic_cast<Gtk::Window*>(view().get_root())).installChromeExtension();
}

void ZRBrowserExtensionsPageController::installFirefoxExtension() {
    ZRBrowserInstaller(dynamic_cast<Gtk::Window*>(view().get_root())).installFirefoxExtension();
}

void ZRBrowserExtensionsPageController::installSafariExtension() {
    ZRBrowserInstaller(dynamic_cast<Gtk::Window*>(view().get_root())).installSafariExtension();
}

// ---- What's new ----

ZRWhatsNewPageViewController::ZRWhatsNewPageViewController(const Glib::RefPtr<Gtk::Builder>& nib)
    : ZRIntroPageViewController(nib, "whatsNewPage") {
    ZRNib::outlet<Gtk::Button>(nib, "learnMoreButton").signal_clicked().connect([this] { learnMore(); });
}

// The address comes from a preference key, so a stored value can replace the built-in one.
void ZRWhatsNewPageViewController::learnMore() {
    ZRWebPage::open(kReleaseArticleAddressKey);
}

// ---- The converter ----

MorvaneOfferViewController::MorvaneOfferViewController(const Glib::RefPtr<Gtk::Builder>& nib)
    : ZRIntroPageViewController(nib, "morvaneOfferPage"),
      _buyOrInstallButton(&ZRNib::outlet<Gtk::Button>(nib, "_buyOrInstallButton")),
      _downloadFreeTrialButton(&ZRNib::outlet<Gtk::Button>(nib, "_downloadFreeTrialButton")),
      _detailLabel(&ZRNib::outlet<Gtk::Label>(nib, "_detailLabel")) {}

// Decided by the end of the application identifier alone: "example-vantor" counts,
// "example-vantor-beta" does not.
bool MorvaneOfferViewController::isVantorEdition() {
    return ZRApplicationSetup::shared().applicationIdentifier().ends_with("-vantor");
}

// Runs when the window controller prepares its list of pages, and only if this page is part of the
// run.
void MorvaneOfferViewController::viewDidLoad() {
    // Nothing to buy or install here: there is no Linux edition.
    _buyOrInstallButton->set_visible(false);
    _downloadFreeTrialButton->set_visible(false);
    // In other editions the detail label keeps the text it got from the builder.
    if (isVantorEdition()) {
        _detailLabel->set_text(Localized("Morvane is also part of your Vantor collection."));
        _buyOrInstallButton->set_label(Localized("Open in Vantor..."));
    }
}
