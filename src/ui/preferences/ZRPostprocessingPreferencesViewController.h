#pragma once

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/popover.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Postprocessing pane: what happens to a finished download, the
// converter integration (Morvane has no Linux edition: its rows say so and
// stay off), the hand-over to the media library and the audio format. Every
// control stores its value as it changes; closing the pane stores nothing.
class ZRPostprocessingPreferencesViewController : public ZRPreferencePaneViewController {
public:
    class CustomScriptEditorController;

    // The preset each item of a preset pop-up carries (none for the headers).
    using PresetItems = std::vector<std::optional<ZRMorvanePreset>>;

    static constexpr const char* kDidWarnAboutNoMorvanePresetsKey = "ZRDidWarnAboutNoMorvanePresets";
    // The converter's product page.
    static inline const ZRPreferenceKey<std::string> kMorvaneProductPageAddressKey{
        "ZRMorvaneProductPageURL", "https://www.quenbright.com/morvane"};

    ZRPostprocessingPreferencesViewController();
    ~ZRPostprocessingPreferencesViewController() override;

    std::string className() const override { return "ZRPostprocessingPreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "applications-multimedia-symbolic"; }

    void loadPreferences() override;

    // Fills the pop-up with the converter's presets under the headers "Video"
    // and "Audio" and selects the item titled as the given preset (the last
    // such, so audio over video); nothing is selected when none is. Returns
    // the preset of each item. A drop-down has no separators or disabled
    // items: the headers are items that carry no preset.
    static PresetItems populatePopUpButtonWithMorvanePresets(
        Gtk::DropDown& popUpButton, const std::optional<ZRMorvanePreset>& selectedPreset);
    static PresetItems populatePopUpButtonWithMorvanePresets(
        Gtk::DropDown& popUpButton, const std::optional<ZRMorvanePreset>& selectedPreset,
        const std::vector<ZRMorvanePreset>& presets);
    // Whether any item carries a preset.
    static bool hasPresets(const PresetItems& items);

    // The diagnostics of the converter integration, as copied.
    static std::string morvaneInformation();

    // Actions of the controls.
    void postprocessingChanged();
    void morvanePresetDidChange();
    void stitchingMorvanePresetDidChange();
    void toggleSendMultiPartDownloadsToMorvane();
    void toggleMorvaneShouldRemoveOriginalFileAfterConversion();
    void morvaneInstallationTypeDidChange();
    void showMorvaneOnAppStore();
    // Copies the diagnostics and confirms with a banner (the status picture's Alt-click).
    void copyMorvaneInformation();
    void toggleAddsToiTunes();
    void iTunesMediaKindChanged();
    void iTunesGenreChanged();
    void audioFormatPreferenceDidChange();
    void editCustomPostprocessingShellScript();

    // For tests and the window.
    Gtk::CheckButton& addsToiTunesButton() { return _addsToiTunesButton; }
    Gtk::DropDown& iTunesMediaKindPopUpButton() { return _iTunesMediaKindPopUpButton; }
    Gtk::Entry& iTunesGenreTextField() { return _iTunesGenreTextField; }
    Gtk::Popover& customPostprocessingScriptSourcePopover() {
        return *_customPostprocessingScriptSourcePopover;
    }
    CustomScriptEditorController* customScriptEditor() { return scriptEditor_.get(); }
    Gtk::Button& editCustomPostprocessingScriptSourceButton() {
        return _editCustomPostprocessingScriptSourceButton;
    }
    Gtk::DropDown& audioFormatPreferencePopUpButton() { return _audioFormatPreferencePopUpButton; }
    Gtk::Button& learnAboutMorvaneButton() { return _learnAboutMorvaneButton; }
    Gtk::DropDown& postprocessingPopUpButton() { return _postprocessingPopUpButton; }
    Gtk::DropDown& morvaneInstallationTypesPopUpButton() { return _morvaneInstallationTypesPopUpButton; }
    Gtk::DropDown& morvanePresetsPopUpButton() { return _morvanePresetsPopUpButton; }
    Gtk::CheckButton& morvaneRemoveOriginalFileButton() { return _morvaneRemoveOriginalFileButton; }
    Gtk::Image& morvaneInstalledImageView() { return _morvaneInstalledImageView; }
    Gtk::Label& morvaneInstalledLabel() { return _morvaneInstalledLabel; }
    Gtk::CheckButton& stitchMultiPartDownloadsWithMorvaneButton() {
        return _stitchMultiPartDownloadsWithMorvaneButton;
    }
    Gtk::DropDown& stitchMultiPartDownloadsPresetsPopUpButton() {
        return _stitchMultiPartDownloadsPresetsPopUpButton;
    }
    // Whether the control's row is shown.
    static bool isShown(const Gtk::Widget& control);

protected:
    void loadView() override;

private:
    void _updateMorvanePresetsVisibility();
    void _updatePostprocessingUIFromNotification();
    void showPresetWarningIfNeeded();
    void refuseWithoutPresets();
    static void setShown(Gtk::Widget& control, bool shown);

    Gtk::CheckButton _addsToiTunesButton;
    Gtk::DropDown _iTunesMediaKindPopUpButton;
    Gtk::Entry _iTunesGenreTextField;
    std::unique_ptr<Gtk::Popover> _customPostprocessingScriptSourcePopover;
    Gtk::Button _editCustomPostprocessingScriptSourceButton;
    Gtk::DropDown _audioFormatPreferencePopUpButton;
    Gtk::Button _learnAboutMorvaneButton;
    Gtk::DropDown _postprocessingPopUpButton;
    Gtk::DropDown _morvaneInstallationTypesPopUpButton;
    Gtk::DropDown _morvanePresetsPopUpButton;
    Gtk::CheckButton _morvaneRemoveOriginalFileButton;
    Gtk::Image _morvaneInstalledImageView;
    Gtk::Label _morvaneInstalledLabel;
    Gtk::CheckButton _stitchMultiPartDownloadsWithMorvaneButton;
    Gtk::DropDown _stitchMultiPartDownloadsPresetsPopUpButton;

    PresetItems morvanePresets_;
    PresetItems stitchingPresets_;
    std::vector<int> installationTags_;  // the raw installation type of each item
    std::unique_ptr<CustomScriptEditorController> scriptEditor_;
    NotificationCenter::ObserverToken postprocessingObserver_;
    bool loading_ = false;
};
