/*
 * Lets the user choose what happens to finished downloads: conversion, a Morvane preset, a custom
 * script or a move into the media library. loadView() builds the controls and connects each to an
 * action, loadPreferences() fills them from the stored settings, and the actions write changes
 * back. While loading_ is set the actions do not run, so code can change a control without storing
 * anything. The preset and installation pop-ups have lists beside them that turn a selected
 * position into a value, so list and pop-up must be replaced together.
 */
#include "ui/preferences/ZRPostprocessingPreferencesViewController.h"

#include <gdkmm/clipboard.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/stringlist.h>

#include "LumoraCore/ZRPostprocessor.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "ui/preferences/ZRCustomScriptEditorController.h"
#include "ui/preferences/ZRPreferencesLayout.h"

namespace core = ZRCorePreferences;

namespace {

// Positions in the postprocessing pop-up are the numeric values of the enum, so these constants
// can be compared both with a selected index and with a stored preference.
constexpr guint kMorvaneChoice = static_cast<guint>(ZRPostprocessingPreference::morvane);
constexpr guint kCustomScriptChoice = static_cast<guint>(ZRPostprocessingPreference::customScript);

guint indexOf(ZRPostprocessingPreference preference) {
    return static_cast<guint>(static_cast<int>(preference));
}

void alertNoPresets(Gtk::Window* window, const std::string& message) {
    ZRAlert alert;
    alert.setMessageText(message);
    alert.setInformativeText(Localized(
        "If you have Morvane installed, open it for the presets to get updated and relaunch Lumora."));
    alert.addButton(Localized("OK"));
    alert.beginSheetModal(window, {});
}

// The preset an item of a pop-up carries, if any.
std::optional<ZRMorvanePreset> selectedPreset(
    const Gtk::DropDown& popUp, const ZRPostprocessingPreferencesViewController::PresetItems& items) {
    // With nothing selected GTK returns GTK_INVALID_LIST_POSITION, the largest guint, which fails
    // the bounds test and gives no preset. A header gives none either, as its entry in items is
    // empty.
    const guint index = popUp.get_selected();
    return index < items.size() ? items[index] : std::nullopt;
}

}  // namespace

ZRPostprocessingPreferencesViewController::ZRPostprocessingPreferencesViewController()
    : _customPostprocessingScriptSourcePopover(std::make_unique<Gtk::Popover>()) {}

ZRPostprocessingPreferencesViewController::~ZRPostprocessingPreferencesViewController() {
    // The observer's callback captures this, so it is removed before anything else is taken down.
    postprocessingObserver_.remove();
    // A popover is its button's child until it is taken away; the editor goes first.
    _customPostprocessingScriptSourcePopover->unset_child();
    // The popover gets its parent in loadView(); if the view was never built there is nothing to
    // detach.
    if (_customPostprocessingScriptSourcePopover->get_parent()) {
        _customPostprocessingScriptSourcePopover->unparent();
    }
}

std::string ZRPostprocessingPreferencesViewController::paneName() const {
    return Localized("Postprocessing");
}

// get_visible() reads a widget's own flag and not that of its parents, so the control and its list
// row are both asked. The answer is the same whether or not the window is on screen.
bool ZRPostprocessingPreferencesViewController::isShown(const Gtk::Widget& control) {
    const Gtk::Widget* row = control.get_ancestor(GTK_TYPE_LIST_BOX_ROW);
    return control.get_visible() && (!row || row->get_visible());
}

// Hides the whole row along with the control, or its title would stay behind alone. A control that
// is not in a list row is simply shown or hidden itself.
void ZRPostprocessingPreferencesViewController::setShown(Gtk::Widget& control, bool shown) {
    control.set_visible(shown);
    if (auto* row = control.get_ancestor(GTK_TYPE_LIST_BOX_ROW)) {
        row->set_visible(shown);
    }
}

void ZRPostprocessingPreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    // Here the answer only picks the explanatory texts of the rows; loadPreferences() asks again
    // to decide which controls can be used.
    const bool installed = ZRMorvaneIntegration::shared().isInstalled();
    const std::string unavailable = installed ? std::string() : Localized("Morvane has no Linux edition.");

    auto& after = ZRPreferencesLayout::addGroup(*page, Localized("After Each Download"));
    _postprocessingPopUpButton.set_name("postprocessing");
    // The order is fixed by ZRPostprocessingPreference: postprocessingChanged() casts the selected
    // index straight to the enum. An item added or moved here needs the same change there.
    _postprocessingPopUpButton.set_model(Gtk::StringList::create(
        {Localized("Nothing"), Localized("Convert to MP4"), Localized("Extract Audio"),
         Localized("Send to Morvane"), Localized("Run Custom Script")}));
    ZRPreferencesLayout::addRow(after, Localized("Postprocessing"), _postprocessingPopUpButton);
    _editCustomPostprocessingScriptSourceButton.set_name("editCustomScript");
    _editCustomPostprocessingScriptSourceButton.set_label(Localized("Edit Script…"));
    ZRPreferencesLayout::addRow(after, Localized("Custom script"),
                                _editCustomPostprocessingScriptSourceButton,
                                Localized("Gets the downloaded file's path as its argument."));
    _morvanePresetsPopUpButton.set_name("morvanePreset");
    ZRPreferencesLayout::addRow(after, Localized("Morvane preset"), _morvanePresetsPopUpButton, unavailable);
    _morvaneRemoveOriginalFileButton.set_name("morvaneRemoveOriginal");
    ZRPreferencesLayout::addRow(after, Localized("Remove the downloaded file after conversion"),
                                _morvaneRemoveOriginalFileButton, unavailable);
    _audioFormatPreferencePopUpButton.set_name("audioFormat");
    // As with the postprocessing items, the index is cast to AudioFormatPreference, so the order
    // must follow that enum.
    _audioFormatPreferencePopUpButton.set_model(
        Gtk::StringList::create({Localized("M4A (AAC)"), Localized("MP3"), Localized("As in the download")}));
    ZRPreferencesLayout::addRow(after, Localized("Audio format"), _audioFormatPreferencePopUpButton,
                                Localized("What Extract Audio makes."));

    auto& morvane = ZRPreferencesLayout::addGroup(*page, Localized("Morvane"));
    {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        box->set_margin_top(8);
        box->set_margin_bottom(8);
        box->set_margin_start(12);
        box->set_margin_end(12);
        _morvaneInstalledImageView.set_name("morvaneStatusImage");
        _morvaneInstalledLabel.set_name("morvaneStatus");
        _morvaneInstalledLabel.set_xalign(0);
        _morvaneInstalledLabel.set_wrap(true);
        _morvaneInstalledLabel.set_hexpand(true);
        _learnAboutMorvaneButton.set_name("learnAboutMorvane");
        _learnAboutMorvaneButton.set_label(Localized("Learn More"));
        _learnAboutMorvaneButton.set_valign(Gtk::Align::CENTER);
        box->append(_morvaneInstalledImageView);
        box->append(_morvaneInstalledLabel);
        box->append(_learnAboutMorvaneButton);
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_activatable(false);
        row->set_child(*box);
        morvane.append(*row);
        // The diagnostics are for support: an Alt-click on the picture.
        auto click = Gtk::GestureClick::create();
        // The gesture is captured as a raw pointer. A RefPtr held by a handler that the gesture
        // itself owns would form a cycle, and the gesture would never be freed.
        click->signal_pressed().connect([this, gesture = click.get()](int, double, double) {
            // Masking first means only Alt is tested; other modifiers held at the same time do not
            // matter.
            if ((gesture->get_current_event_state() & Gdk::ModifierType::ALT_MASK) ==
                Gdk::ModifierType::ALT_MASK) {
                copyMorvaneInformation();
            }
        });
        _morvaneInstalledImageView.add_controller(click);
    }
    _morvaneInstallationTypesPopUpButton.set_name("morvaneInstallation");
    ZRPreferencesLayout::addRow(morvane, Localized("Installation"), _morvaneInstallationTypesPopUpButton);
    _stitchMultiPartDownloadsWithMorvaneButton.set_name("stitchMultiPart");
    ZRPreferencesLayout::addRow(morvane, Localized("Join multi-part downloads"),
                                _stitchMultiPartDownloadsWithMorvaneButton,
                                installed ? Localized("Parts of one video become one file.") : unavailable);
    _stitchMultiPartDownloadsPresetsPopUpButton.set_name("stitchingPreset");
    ZRPreferencesLayout::addRow(morvane, Localized("Joining preset"),
                                _stitchMultiPartDownloadsPresetsPopUpButton, unavailable);

    auto& library = ZRPreferencesLayout::addGroup(
        *page, Localized("Media Library"),
        Localized("Finished MP4 and M4A files move into your Videos or Music folder."));
    _addsToiTunesButton.set_name("addsToLibrary");
    ZRPreferencesLayout::addRow(library, Localized("Add finished files to the library"), _addsToiTunesButton);
    _iTunesMediaKindPopUpButton.set_name("mediaKind");
    // The position is stored as a number. The six titles match the limit of 6 in loadPreferences()
    // and iTunesMediaKindChanged(), which must change with them.
    _iTunesMediaKindPopUpButton.set_model(
        Gtk::StringList::create({Localized("Movie"), Localized("Music Video"), Localized("Home Video"),
                                 Localized("TV Show"), Localized("Podcast"), Localized("Other")}));
    ZRPreferencesLayout::addRow(library, Localized("Kind"), _iTunesMediaKindPopUpButton);
    _iTunesGenreTextField.set_name("genre");
    _iTunesGenreTextField.set_hexpand(true);
    ZRPreferencesLayout::addRow(library, Localized("Genre"), _iTunesGenreTextField);

    // Wraps an action in a handler that does nothing while loading_ is set. It is needed because
    // set_active(), set_selected() and set_text() emit the same signals as the user's own changes.
    // The flag is read when the signal arrives, not when it is connected.
    const auto whenNotLoading = [this](void (ZRPostprocessingPreferencesViewController::*action)()) {
        return [this, action] {
            if (!loading_) {
                (this->*action)();
            }
        };
    };
    using Self = ZRPostprocessingPreferencesViewController;
    _postprocessingPopUpButton.property_selected().signal_changed().connect(
        whenNotLoading(&Self::postprocessingChanged));
    _morvanePresetsPopUpButton.property_selected().signal_changed().connect(
        whenNotLoading(&Self::morvanePresetDidChange));
    _stitchMultiPartDownloadsPresetsPopUpButton.property_selected().signal_changed().connect(
        whenNotLoading(&Self::stitchingMorvanePresetDidChange));
    _stitchMultiPartDownloadsWithMorvaneButton.signal_toggled().connect(
        whenNotLoading(&Self::toggleSendMultiPartDownloadsToMorvane));
    _morvaneRemoveOriginalFileButton.signal_toggled().connect(
        whenNotLoading(&Self::toggleMorvaneShouldRemoveOriginalFileAfterConversion));
    _morvaneInstallationTypesPopUpButton.property_selected().signal_changed().connect(
        whenNotLoading(&Self::morvaneInstallationTypeDidChange));
    _learnAboutMorvaneButton.signal_clicked().connect(whenNotLoading(&Self::showMorvaneOnAppStore));
    _addsToiTunesButton.signal_toggled().connect(whenNotLoading(&Self::toggleAddsToiTunes));
    _iTunesMediaKindPopUpButton.property_selected().signal_changed().connect(
        whenNotLoading(&Self::iTunesMediaKindChanged));
    _iTunesGenreTextField.signal_changed().connect(whenNotLoading(&Self::iTunesGenreChanged));
    _audioFormatPreferencePopUpButton.property_selected().signal_changed().connect(
        whenNotLoading(&Self::audioFormatPreferenceDidChange));
    _editCustomPostprocessingScriptSourceButton.signal_clicked().connect(
        whenNotLoading(&Self::editCustomPostprocessingShellScript));

    // The popover hangs on the edit button and has no content until
    // editCustomPostprocessingShellScript() gives it an editor. Hence the null test in the closed
    // handler, which tells the editor that it is going away.
    auto& popover = *_customPostprocessingScriptSourcePopover;
    popover.set_name("customScriptPopover");
    popover.set_parent(_editCustomPostprocessingScriptSourceButton);
    popover.set_position(Gtk::PositionType::BOTTOM);
    popover.set_autohide(true);
    popover.signal_closed().connect([this] {
        if (scriptEditor_) {
            scriptEditor_->viewWillDisappear();
        }
    });

    setView(std::move(page));
}

void ZRPostprocessingPreferencesViewController::loadPreferences() {
    view();
    // From here to the reset near the end the control handlers are silent, so that values on their
    // way into the controls are not written back.
    loading_ = true;
    const auto& preferences = ZRPreferences::shared();
    auto& integration = ZRMorvaneIntegration::shared();

    const bool addsToLibrary = preferences.get(core::addsFileToiTunesWhenDone);
    _addsToiTunesButton.set_active(addsToLibrary);
    const auto kind = preferences.get(core::iTunesMediaKind);
    // A stored number outside 0 to 5 shows the first item; 7, for example, selects Movie. The
    // stored value itself stays as it is.
    _iTunesMediaKindPopUpButton.set_selected(kind >= 0 && kind < 6 ? static_cast<guint>(kind) : 0);
    _iTunesGenreTextField.set_text(preferences.get(core::iTunesGenre).value_or(""));
    _iTunesMediaKindPopUpButton.set_sensitive(addsToLibrary);
    _iTunesGenreTextField.set_sensitive(addsToLibrary);

    _postprocessingPopUpButton.set_selected(indexOf(preferences.get(core::postprocessingPreference)));
    _updateMorvanePresetsVisibility();

    // The returned list has one entry for each item of the pop-up and is what later maps the
    // selection to a preset, so it must be kept whenever the pop-up is filled.
    morvanePresets_ = populatePopUpButtonWithMorvanePresets(_morvanePresetsPopUpButton,
                                                            preferences.get(core::morvanePreset));
    stitchingPresets_ = populatePopUpButtonWithMorvanePresets(_stitchMultiPartDownloadsPresetsPopUpButton,
                                                              preferences.get(core::stitchingMorvanePreset));
    _morvanePresetsPopUpButton.set_sensitive(hasPresets(morvanePresets_));

    // Runs before the test below, which may replace the icon and text with the version warning.
    ZRMorvaneIntegration::IntegrationUI::fillAvailabilityInformation(
        {&_morvaneInstalledImageView, &_morvaneInstalledLabel, &_learnAboutMorvaneButton});
    const auto installations = integration.availableInstallations();
    if (integration.isInstalled() && !installations.empty()) {
        if (!integration.isIntegrable()) {
            _morvaneInstalledImageView.set_from_icon_name("dialog-warning-symbolic");
            _morvaneInstalledLabel.set_text(Localized("Morvane is installed, but version 3.4+ is required."));
        }
        std::vector<Glib::ustring> titles;
        // Rebuilt in step with titles: the tag at position i is the type of the installation shown
        // at position i, which morvaneInstallationTypeDidChange() relies on.
        installationTags_.clear();
        for (const auto& installation : installations) {
            titles.push_back(installation.localizedName());
            installationTags_.push_back(static_cast<int>(installation.type));
        }
        _morvaneInstallationTypesPopUpButton.set_model(Gtk::StringList::create(titles));
        const int preferred = static_cast<int>(preferences.get(core::preferredMorvaneInstallation));
        // Cleared first, so that a preferred type that is not among the installations leaves
        // nothing selected instead of whichever item the new model starts with.
        _morvaneInstallationTypesPopUpButton.set_selected(GTK_INVALID_LIST_POSITION);
        for (std::size_t i = 0; i < installationTags_.size(); ++i) {
            if (installationTags_[i] == preferred) {
                _morvaneInstallationTypesPopUpButton.set_selected(static_cast<guint>(i));
            }
        }
        setShown(_morvaneInstallationTypesPopUpButton, true);
    } else {
        // With no installation to choose from, the pop-up goes away and the joining controls turn
        // grey but keep their values.
        setShown(_morvaneInstallationTypesPopUpButton, false);
        _stitchMultiPartDownloadsWithMorvaneButton.set_sensitive(false);
        _stitchMultiPartDownloadsPresetsPopUpButton.set_sensitive(false);
    }

    const bool stitches = preferences.get(core::stitchMultiPartDownloadsWithMorvane);
    _stitchMultiPartDownloadsWithMorvaneButton.set_active(stitches);
    if (!stitches) {
        setShown(_stitchMultiPartDownloadsPresetsPopUpButton, false);
    }

    _morvaneRemoveOriginalFileButton.set_active(
        preferences.get(core::morvaneShouldRemoveOriginalAfterConversion));
    _audioFormatPreferencePopUpButton.set_selected(
        static_cast<guint>(static_cast<int>(preferences.get(core::audioFormatPreference))));

    // loadPreferences() can run more than once; the test keeps a single registration, so one
    // notification updates the pane once.
    if (!postprocessingObserver_.isActive()) {
        postprocessingObserver_ = NotificationCenter::defaultCenter().addObserver(
            PostprocessingOptionsDidChange, nullptr,
            [this](const Notification&) { _updatePostprocessingUIFromNotification(); });
    }
    // Cleared before the warning, so that the controls work again by the time the sheet is up.
    loading_ = false;
    showPresetWarningIfNeeded();
}

// Warns once about an installed Morvane that cannot be integrated. The key is written only after
// the alert was put up: a load without a window returns early and leaves the warning for a later
// one.
void ZRPostprocessingPreferencesViewController::showPresetWarningIfNeeded() {
    Gtk::Window* shownIn = window();
    auto& preferences = ZRPreferences::shared();
    const auto& integration = ZRMorvaneIntegration::shared();
    if (!shownIn || preferences.boolean(kDidWarnAboutNoMorvanePresetsKey, false) ||
        !integration.isInstalled() || integration.isIntegrable()) {
        return;
    }
    alertNoPresets(shownIn, Localized("There are no available Morvane presets."));
    preferences.perform(
        [](ZRPreferences& p) { p.set(kDidWarnAboutNoMorvanePresetsKey, PropertyList(true)); });
}

// Goes by the stored preference, not by the pop-up, so callers must store a new choice first. A
// Morvane choice shows the preset and removal rows, a custom script the edit button, and every
// other choice hides all three.
void ZRPostprocessingPreferencesViewController::_updateMorvanePresetsVisibility() {
    const auto stored = indexOf(ZRPreferences::shared().get(core::postprocessingPreference));
    setShown(_morvanePresetsPopUpButton, stored == kMorvaneChoice);
    setShown(_morvaneRemoveOriginalFileButton, stored == kMorvaneChoice);
    setShown(_editCustomPostprocessingScriptSourceButton, stored == kCustomScriptChoice);
}

void ZRPostprocessingPreferencesViewController::_updatePostprocessingUIFromNotification() {
    if (!isViewLoaded()) {
        return;
    }
    // The new value comes from the preferences; without the flag, selecting it would run
    // postprocessingChanged() and write it straight back.
    loading_ = true;
    _postprocessingPopUpButton.set_selected(
        indexOf(ZRPreferences::shared().get(core::postprocessingPreference)));
    loading_ = false;
}

void ZRPostprocessingPreferencesViewController::refuseWithoutPresets() {
    alertNoPresets(window(), Localized("There are no available presets."));
}

void ZRPostprocessingPreferencesViewController::postprocessingChanged() {
    const guint index = _postprocessingPopUpButton.get_selected();
    // Also catches GTK_INVALID_LIST_POSITION, which must not be cast to the enum.
    if (index > kCustomScriptChoice) {
        return;
    }
    auto& preferences = ZRPreferences::shared();
    // Morvane cannot be chosen without a preset. Nothing has been stored yet, so the preference
    // still holds the earlier choice, and the pop-up goes back to it: from Extract Audio to
    // Morvane and back to Extract Audio.
    if (index == kMorvaneChoice && !hasPresets(morvanePresets_)) {
        refuseWithoutPresets();
        loading_ = true;
        _postprocessingPopUpButton.set_selected(indexOf(preferences.get(core::postprocessingPreference)));
        loading_ = false;
        return;
    }
    // Stored before the rows are updated, as _updateMorvanePresetsVisibility() reads the
    // preference.
    preferences.set(core::postprocessingPreference, static_cast<ZRPostprocessingPreference>(index));
    _updateMorvanePresetsVisibility();
}

// Picking one of the headings, Video or Audio, stores an empty preset, because selectedPreset()
// finds no value at that position.
void ZRPostprocessingPreferencesViewController::morvanePresetDidChange() {
    ZRPreferences::shared().set(core::morvanePreset,
                                selectedPreset(_morvanePresetsPopUpButton, morvanePresets_));
}

void ZRPostprocessingPreferencesViewController::stitchingMorvanePresetDidChange() {
    ZRPreferences::shared().set(
        core::stitchingMorvanePreset,
        selectedPreset(_stitchMultiPartDownloadsPresetsPopUpButton, stitchingPresets_));
}

void ZRPostprocessingPreferencesViewController::toggleSendMultiPartDownloadsToMorvane() {
    const bool on = _stitchMultiPartDownloadsWithMorvaneButton.get_active();
    // Refused in the same way as the Morvane choice: the box is unticked with the handlers silent,
    // so the stored setting does not change, and then the alert explains why.
    if (on && !hasPresets(stitchingPresets_)) {
        loading_ = true;
        _stitchMultiPartDownloadsWithMorvaneButton.set_active(false);
        loading_ = false;
        refuseWithoutPresets();
        return;
    }
    ZRPreferences::shared().set(core::stitchMultiPartDownloadsWithMorvane, on);
    setShown(_stitchMultiPartDownloadsPresetsPopUpButton, on);
}

void ZRPostprocessingPreferencesViewController::toggleMorvaneShouldRemoveOriginalFileAfterConversion() {
    ZRPreferences::shared().set(core::morvaneShouldRemoveOriginalAfterConversion,
                                _morvaneRemoveOriginalFileButton.get_active());
}

void ZRPostprocessingPreferencesViewController::morvaneInstallationTypeDidChange() {
    const guint index = _morvaneInstallationTypesPopUpButton.get_selected();
    // No selection gives an index beyond the list, and so does any index while the list is empty.
    if (index >= installationTags_.size()) {
        return;
    }
    auto& preferences = ZRPreferences::shared();
    preferences.set(core::preferredMorvaneInstallation,
                    static_cast<ZRMorvaneIntegration::InstallationType>(installationTags_[index]));
    _updateMorvanePresetsVisibility();
    // Filling a pop-up replaces its model and moves its selection. Without the flag,
    // morvanePresetDidChange() and its stitching counterpart would store that passing selection
    // over the user's presets.
    loading_ = true;
    morvanePresets_ = populatePopUpButtonWithMorvanePresets(_morvanePresetsPopUpButton,
                                                            preferences.get(core::morvanePreset));
    stitchingPresets_ = populatePopUpButtonWithMorvanePresets(_stitchMultiPartDownloadsPresetsPopUpButton,
                                                              preferences.get(core::stitchingMorvanePreset));
    loading_ = false;
}

void ZRPostprocessingPreferencesViewController::showMorvaneOnAppStore() {
    const std::string identifier = ZRApplicationSetup::shared().applicationIdentifier();
    const std::string_view vantor = "-vantor";
    // A test for the ending of the identifier. "app-vantor" has 10 characters and the ending 7, so
    // the comparison starts at position 3. The size is checked first because the subtraction is
    // unsigned: for a shorter identifier it would wrap round and compare() would throw.
    if (identifier.size() >= vantor.size() &&
        identifier.compare(identifier.size() - vantor.size(), vantor.size(), vantor) == 0) {
        ZRMorvaneIntegration::IntegrationUI::openMorvaneProductPageInVantor();
        return;
    }
    // The address comes from the preferences and may hold anything, so a text that does not parse
    // or has another scheme than https is logged and not opened.
    const std::string address = ZRPreferences::shared().get(kMorvaneProductPageAddressKey);
    const auto url = URL::fromString(address);
    if (!url || url->scheme() != "https") {
        ZRLog("Not opening \"" + address + "\": the product page must be an https address");
        return;
    }
    ZRWorkspace::shared().openURL(*url);
}

// Collects the report line by line and joins it at the end. Empty entries become blank lines
// between the sections. Missing values are written as "nil", so each label is followed by
// something.
std::string ZRPostprocessingPreferencesViewController::morvaneInformation() {
    const auto& integration = ZRMorvaneIntegration::shared();
    std::vector<std::string> lines;
    lines.push_back("Integrable version: " + integration.integrableVersion().value_or("nil"));
    lines.emplace_back();
    lines.emplace_back("Application bundles:");
    for (const auto& identifier : ZRMorvaneIntegration::allowedMorvaneBundleIdentifiers()) {
        // No desktop application stands for any of them here.
        lines.push_back("\t" + identifier + ": nil");
    }
    lines.emplace_back();
    lines.emplace_back("Available installations:");
    for (const auto& installation : integration.availableInstallations()) {
        lines.push_back(installation.description() + ":");
        lines.push_back("\tIdentifier: " + installation.bundleIdentifier);
        lines.push_back("\tPreferences URL: " + (installation.preferencesFileURL
                                                     ? installation.preferencesFileURL->absoluteString()
                                                     : std::string("nil")));
        lines.emplace_back();
    }
    std::string text;
    // The break goes before each line but the first: "a", "" and "b" become "a\n\nb". Each
    // installation ends with an empty entry, so a report that lists any ends in a line break.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i ? "\n" : "") + lines[i];
    }
    return text;
}

void ZRPostprocessingPreferencesViewController::copyMorvaneInformation() {
    _morvaneInstalledImageView.get_clipboard()->set_text(morvaneInformation());
    ZRSystemNotificationCenter::shared().showNotification(
        ZRSystemNotification::confirmation("Copied", std::nullopt, ZRSystemNotification::uniqueIdentifier()));
}

void ZRPostprocessingPreferencesViewController::toggleAddsToiTunes() {
    auto& preferences = ZRPreferences::shared();
    preferences.set(core::addsFileToiTunesWhenDone, _addsToiTunesButton.get_active());
    // Read back after storing, so that the kind and genre controls follow what the preferences now
    // hold and not merely the checkbox.
    const bool stored = preferences.get(core::addsFileToiTunesWhenDone);
    _iTunesMediaKindPopUpButton.set_sensitive(stored);
    _iTunesGenreTextField.set_sensitive(stored);
}

void ZRPostprocessingPreferencesViewController::iTunesMediaKindChanged() {
    const guint index = _iTunesMediaKindPopUpButton.get_selected();
    // Leaves out GTK_INVALID_LIST_POSITION and keeps the stored number in the range that
    // loadPreferences() accepts.
    if (index < 6) {
        ZRPreferences::shared().set(core::iTunesMediaKind, static_cast<std::int64_t>(index));
    }
}

// Runs at each edit of the field. A cleared field is stored as an empty string, not as a missing
// value; loadPreferences() shows both as an empty field.
void ZRPostprocessingPreferencesViewController::iTunesGenreChanged() {
    ZRPreferences::shared().set(core::iTunesGenre,
                                std::optional<std::string>(_iTunesGenreTextField.get_text()));
}

void ZRPostprocessingPreferencesViewController::audioFormatPreferenceDidChange() {
    const guint index = _audioFormatPreferencePopUpButton.get_selected();
    // original is the highest value accepted; a pop-up without a selection lies far above it and
    // stores nothing.
    if (index > static_cast<guint>(AudioFormatPreference::original)) {
        return;
    }
    ZRPreferences::shared().perform([index](ZRPreferences& preferences) {
        preferences.set(core::audioFormatPreference, static_cast<AudioFormatPreference>(index));
    });
}

void ZRPostprocessingPreferencesViewController::editCustomPostprocessingShellScript() {
    auto& popover = *_customPostprocessingScriptSourcePopover;
    // A new editor each time; the one before stored its text when it closed.
    popover.unset_child();
    // The assignment destroys the editor before it, which is why that editor's view has to leave
    // the popover first. The new one is kept in the member because the popover's closed handler
    // needs it.
    scriptEditor_ = std::make_unique<CustomScriptEditorController>();
    popover.set_child(scriptEditor_->view());
    popover.popup();
}

// Counting the entries would not do: the list holds the two headings even when there are no
// presets, and those are empty.
bool ZRPostprocessingPreferencesViewController::hasPresets(const PresetItems& items) {
    return std::any_of(items.begin(), items.end(), [](const auto& item) { return item.has_value(); });
}

// Fills the pop-up with the presets the shared integration offers now; the overload below does the
// work for any given list.
ZRPostprocessingPreferencesViewController::PresetItems
ZRPostprocessingPreferencesViewController::populatePopUpButtonWithMorvanePresets(
    Gtk::DropDown& popUpButton, const std::optional<ZRMorvanePreset>& selectedPreset) {
    return populatePopUpButtonWithMorvanePresets(popUpButton, selectedPreset,
                                                 ZRMorvaneIntegration::shared().availablePresets());
}

// Lists the presets under two headings, kind 2 as video and kind 1 as audio; other kinds are left
// out. Presets A of kind 1 and V of kind 2 give the titles Video, V, Audio, A and the items none,
// V, none, A. With A as the preset to select, position 3 is chosen.
ZRPostprocessingPreferencesViewController::PresetItems
ZRPostprocessingPreferencesViewController::populatePopUpButtonWithMorvanePresets(
    Gtk::DropDown& popUpButton, const std::optional<ZRMorvanePreset>& selectedPreset,
    const std::vector<ZRMorvanePreset>& presets) {
    std::vector<Glib::ustring> titles;
    PresetItems items;
    for (const auto& [header, kind] : {std::pair{Localized("Video"), 2}, std::pair{Localized("Audio"), 1}}) {
        titles.push_back(header);
        // An empty entry for the heading keeps items and titles equally long, so that one index
        // fits both.
        items.emplace_back(std::nullopt);
        for (const auto& preset : presets) {
            if (preset.kind == kind) {
                titles.push_back(preset.name);
                items.emplace_back(preset);
            }
        }
    }
    // The model is set before the selection, as a position only has meaning within the model it
    // belongs to.
    popUpButton.set_model(Gtk::StringList::create(titles));
    // Every item of the name is selected in turn: the last one stays.
    guint selected = GTK_INVALID_LIST_POSITION;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Presets are matched by name alone. If the name is in both groups, the one under Audio is
        // selected; if it is gone, or no preset was given, nothing is.
        if (items[i] && selectedPreset && items[i]->name == selectedPreset->name) {
            selected = static_cast<guint>(i);
        }
    }
    popUpButton.set_selected(selected);
    return items;
}
