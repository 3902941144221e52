/*
 * Shows the subtitle and audio preferences and writes the user's changes back to the shared
 * ZRPreferences. loadView() builds the widgets and connects them, and loadPreferences() fills them
 * from the stored values. From there two paths lead back: a check button stores its value through
 * its toggle method at once, while the two language lists wait for savePreferences(). The loading_
 * flag separates filling from editing, since setting a check button from code raises the same
 * signal as a click.
 */
#include "ui/preferences/ZRSubtitlesPreferencesViewController.h"

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/preferences/ZRPreferencesLayout.h"

namespace core = ZRCorePreferences;

namespace {

// Keeps order, blanks and duplicates: {"de", "", "de"} gives three rows. The texts go through the
// explicit constructor, so an empty one stays empty and is not replaced by the locale's language.
std::vector<ZRSubtitleLanguage> rowsOf(const std::vector<std::string>& texts) {
    std::vector<ZRSubtitleLanguage> rows;
    rows.reserve(texts.size());
    for (const auto& text : texts) {
        rows.emplace_back(text);
    }
    return rows;
}

}  // namespace

ZRSubtitlesPreferencesViewController::~ZRSubtitlesPreferencesViewController() = default;

std::string ZRSubtitlesPreferencesViewController::paneName() const {
    return Localized("Subtitles & Audio");
}

void ZRSubtitlesPreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();

    auto& subtitles = ZRPreferencesLayout::addGroup(*page, Localized("Subtitles"));
    _downloadsSubtitlesButton.set_name("downloadsSubtitles");
    ZRPreferencesLayout::addRow(subtitles, Localized("Download subtitles"), _downloadsSubtitlesButton,
                                Localized("Saved beside the video, named after it."));
    _keepSubtitlesFormatButton.set_name("keepSubtitlesFormat");
    ZRPreferencesLayout::addRow(subtitles, Localized("Keep the subtitles' own format"),
                                _keepSubtitlesFormatButton,
                                Localized("Otherwise they are converted to SubRip (.srt)."));
    _singleModeButton.set_name("singleMode");
    _multipleModeButton.set_name("multipleMode");
    // Grouping makes the two check buttons act as radio buttons, so activating one deactivates the
    // other.
    _multipleModeButton.set_group(_singleModeButton);
    ZRPreferencesLayout::addRow(subtitles, Localized("One track"), _singleModeButton,
                                Localized("The track chosen for the download."));
    ZRPreferencesLayout::addRow(subtitles, Localized("Several tracks"), _multipleModeButton,
                                Localized("The chosen track and every track in a preferred language."));

    auto& subtitleList = ZRPreferencesLayout::addGroup(
        *page, Localized("Preferred Subtitle Languages"),
        Localized("Language codes or titles, most wanted first: a new download takes the first track that "
                  "matches."));
    // The editors are created here and not in the constructor because each needs the list box of a
    // group that exists from this point on. Until then both pointers are null, and
    // subtitleTitles() and audioTitles() must not be called.
    _subtitleTitles = std::make_unique<ZRSubtitleLanguageListEditor>(subtitleList, "subtitleTitles",
                                                                     Localized("Add Language"));
    auto& audioList = ZRPreferencesLayout::addGroup(
        *page, Localized("Preferred Audio Tracks"),
        Localized("Language codes or titles of the sound tracks that streams offer, most wanted first."));
    _audioTitles = std::make_unique<ZRSubtitleLanguageListEditor>(audioList, "audioTitles",
                                                                  Localized("Add Audio Track"));

    _downloadsSubtitlesButton.signal_toggled().connect([this] {
        if (!loading_) {
            toggleDownloadSubtitles();
        }
    });
    _keepSubtitlesFormatButton.signal_toggled().connect([this] {
        if (!loading_) {
            toggleKeepOriginalSubtitlesFormat();
        }
    });
    for (auto* button : {&_singleModeButton, &_multipleModeButton}) {
        button->signal_toggled().connect([this, button] {
            // The click turns one on; the group turns the other off.
            if (!loading_ && button->get_active()) {
                toggleSubtitleDownloadMode(button);
            }
        });
    }
    setView(std::move(page));
}

void ZRSubtitlesPreferencesViewController::loadPreferences() {
    // Asking for the view comes first: the list editors used below are created by loadView().
    view();
    // Up to the reset at the end, the toggled handlers ignore changes; without this, loading would
    // store values again while others are still being read.
    loading_ = true;
    const auto& preferences = ZRPreferences::shared();
    _downloadsSubtitlesButton.set_active(preferences.get(core::downloadsSubtitles));
    _keepSubtitlesFormatButton.set_active(preferences.get(core::keepOriginalSubtitlesFormat));
    _subtitleTitles->setContent(rowsOf(preferences.get(core::automaticSubtitleSelectionTitles)));
    _audioTitles->setContent(rowsOf(preferences.get(core::automaticAudioSelectionTitles)));
    // A stored mode other than single is shown as several tracks.
    const bool single = preferences.get(core::subtitleDownloadMode) == ZRSubtitleDownloadMode::single;
    _singleModeButton.set_active(single);
    _multipleModeButton.set_active(!single);
    loading_ = false;
}

void ZRSubtitlesPreferencesViewController::savePreferences() {
    // Without a loaded view there are no editors to read, and nothing can have been edited, so the
    // stored lists stay as they are.
    if (!isViewLoaded()) {
        return;
    }
    // Taken as typed: empty and repeated texts too.
    const auto subtitles = _subtitleTitles->languages();
    const auto audio = _audioTitles->languages();
    // Both lists are set within one perform() call, from copies taken beforehand.
    ZRPreferences::shared().perform([&](ZRPreferences& preferences) {
        preferences.set(core::automaticSubtitleSelectionTitles, subtitles);
        preferences.set(core::automaticAudioSelectionTitles, audio);
    });
}

void ZRSubtitlesPreferencesViewController::toggleDownloadSubtitles() {
    ZRPreferences::shared().set(core::downloadsSubtitles, _downloadsSubtitlesButton.get_active());
}

void ZRSubtitlesPreferencesViewController::toggleKeepOriginalSubtitlesFormat() {
    ZRPreferences::shared().set(core::keepOriginalSubtitlesFormat, _keepSubtitlesFormatButton.get_active());
}

// Stores the mode that belongs to the sender, whether or not the sender is active, and clears the
// other button. Clearing it raises that button's toggled signal, but its handler acts on an active
// button alone, so the call does not come back here.
void ZRSubtitlesPreferencesViewController::toggleSubtitleDownloadMode(Gtk::CheckButton* sender) {
    ZRSubtitleDownloadMode mode;
    if (sender == &_singleModeButton) {
        _multipleModeButton.set_active(false);
        mode = ZRSubtitleDownloadMode::single;
    } else if (sender == &_multipleModeButton) {
        _singleModeButton.set_active(false);
        mode = ZRSubtitleDownloadMode::multiple;
    } else {
        return;
    }
    ZRPreferences::shared().perform(
        [mode](ZRPreferences& preferences) { preferences.set(core::subtitleDownloadMode, mode); });
}
