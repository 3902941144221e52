#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Advanced pane: the engine's advanced switches and a custom ffmpeg
// program. Every control stores its value the moment it changes.
class ZRAdvancedPreferencesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRAdvancedPreferencesViewController";
    // The only file name the chooser takes.
    static constexpr const char* kFFmpegFileName = "ffmpeg";

    ZRAdvancedPreferencesViewController() = default;

    std::string className() const override { return "ZRAdvancedPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "preferences-other-symbolic"; }
    bool supportsReset() const override { return true; }

    void loadPreferences() override;
    // Stores the defaults of the switches it resets, then shows them.
    void resetPreferences() override;

    // The chooser's test of an entry: folders open, and only an executable
    // file named exactly "ffmpeg" (or a link to one) can be chosen.
    static bool panelShouldEnable(const std::filesystem::path& path);

    // The open panel, run modally; answers the chosen file or nothing.
    // Tests put their own in (an empty runner restores the file chooser).
    using OpenPanelRunner = std::function<std::optional<std::filesystem::path>(Gtk::Window* parent)>;
    static void setOpenPanelRunner(OpenPanelRunner runner);

    // Actions.
    void forcedPostprocessingDidChange();
    void selectFFmpeg();
    void resetFFmpeg();

    // The controls, for tests and the window.
    Gtk::CheckButton& automatedModeButton() { return _automatedModeButton; }
    Gtk::CheckButton& chunkedDownloadsEnabledButton() { return _chunkedDownloadsEnabledButton; }
    Gtk::CheckButton& disableAdultSitesButton() { return _disableAdultSitesButton; }
    Gtk::DropDown& forcedPostprocessingPopUpButton() { return _forcedPostprocessingPopUpButton; }
    Gtk::CheckButton& keepFilesOfFailedDownloadsButton() { return _keepFilesOfFailedDownloadsButton; }
    Gtk::CheckButton& keepOriginalDownloadFilesButton() { return _keepOriginalDownloadFilesButton; }
    Gtk::CheckButton& useNativeHLSDownloadEngineButton() { return _useNativeHLSDownloadEngineButton; }
    Gtk::CheckButton& useTSContainerForLiveStreamsButton() { return _useTSContainerForLiveStreamsButton; }
    Gtk::CheckButton& interruptLiveStreamsOnLowDiskSpaceButton() {
        return _interruptLiveStreamsOnLowDiskSpaceButton;
    }
    Gtk::Button& chooseFFmpegButton() { return chooseFFmpeg_; }
    Gtk::Button& resetFFmpegButton() { return resetFFmpeg_; }
    // What the path control shows: the chosen program, nothing when none.
    const std::optional<std::filesystem::path>& customFFmpegToolPath() const { return shownFFmpegPath_; }
    Gtk::Label& customFFmpegToolPathControl() { return _customFFmpegToolPathControl; }

protected:
    void loadView() override;

private:
    void showFFmpegPath(const std::optional<std::filesystem::path>& path);
    // Tells why the chosen file was not taken: as a sheet on the pane, or modally.
    void refuse(const std::string& message, const std::string& informative, bool asSheet);

    Gtk::CheckButton _automatedModeButton;
    Gtk::CheckButton _chunkedDownloadsEnabledButton;
    Gtk::Label _customFFmpegToolPathControl;
    Gtk::CheckButton _disableAdultSitesButton;
    Gtk::DropDown _forcedPostprocessingPopUpButton;
    Gtk::CheckButton _keepFilesOfFailedDownloadsButton;
    Gtk::CheckButton _keepOriginalDownloadFilesButton;
    Gtk::CheckButton _useNativeHLSDownloadEngineButton;
    Gtk::CheckButton _useTSContainerForLiveStreamsButton;
    Gtk::CheckButton _interruptLiveStreamsOnLowDiskSpaceButton;
    Gtk::Button chooseFFmpeg_;
    Gtk::Button resetFFmpeg_;
    std::optional<std::filesystem::path> shownFFmpegPath_;
    bool loading_ = false;
};
