#pragma once

#include <gtkmm/checkbutton.h>

#include <memory>
#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"
#include "ui/preferences/ZRSubtitleLanguage.h"

// The Subtitles & Audio pane: whether subtitles come with a download, in
// which format and mode, and the ordered texts by which the engine picks
// subtitle and sound tracks. The switches and the mode are stored as they
// change; the two lists when the window asks the pane to save.
class ZRSubtitlesPreferencesViewController : public ZRPreferencePaneViewController {
public:
    ZRSubtitlesPreferencesViewController() = default;
    ~ZRSubtitlesPreferencesViewController() override;

    std::string className() const override { return "ZRSubtitlesPreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "media-view-subtitles-symbolic"; }

    void loadPreferences() override;
    void savePreferences() override;

    void toggleDownloadSubtitles();
    void toggleKeepOriginalSubtitlesFormat();
    // The sender is one of the two mode buttons; any other changes nothing.
    void toggleSubtitleDownloadMode(Gtk::CheckButton* sender);

    // For tests and the window.
    Gtk::CheckButton& downloadsSubtitlesButton() { return _downloadsSubtitlesButton; }
    Gtk::CheckButton& keepSubtitlesFormatButton() { return _keepSubtitlesFormatButton; }
    Gtk::CheckButton& singleModeButton() { return _singleModeButton; }
    Gtk::CheckButton& multipleModeButton() { return _multipleModeButton; }
    ZRSubtitleLanguageListEditor& subtitleTitles() { return *_subtitleTitles; }
    ZRSubtitleLanguageListEditor& audioTitles() { return *_audioTitles; }

protected:
    void loadView() override;

private:
    Gtk::CheckButton _downloadsSubtitlesButton;
    Gtk::CheckButton _keepSubtitlesFormatButton;
    std::unique_ptr<ZRSubtitleLanguageListEditor> _audioTitles;
    Gtk::CheckButton _singleModeButton;
    Gtk::CheckButton _multipleModeButton;
    std::unique_ptr<ZRSubtitleLanguageListEditor> _subtitleTitles;
    bool loading_ = false;
};
