/*
 * Builds a page of settings rows, fills it from ZRPreferences and writes changes back. One table,
 * kSwitches, pairs the checkboxes with their keys, so loading and storing walk the same list.
 * loadView builds and connects the controls; loadPreferences then fills them with loading_ set,
 * which keeps the change handlers from storing values that were just read. A chosen ffmpeg is
 * tested before it is shown and stored. resetPreferences works the other way round: it stores
 * first and then reloads the controls.
 */
#include "ui/preferences/ZRAdvancedPreferencesViewController.h"

#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/stringlist.h>
#include <unistd.h>

#include <initializer_list>
#include <system_error>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "LumoraCore/ZRParentalControls.h"
#include "ZRCore/Localization.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/preferences/ZRPreferencesLayout.h"
#include "ui/util/ZRFileChooser.h"

namespace fs = std::filesystem;

namespace {

using Pane = ZRAdvancedPreferencesViewController;

// One checkbox of the pane and the setting it stores.
struct Switch {
    // A pointer to the public accessor, since the button members themselves are private.
    Gtk::CheckButton& (Pane::*button)();
    // Only the address is taken, so the table can be built before the key objects of other source
    // files are initialised.
    const ZRPreferenceKey<bool>* key;
    // Written with the file at once rather than a moment later.
    bool synchronised;
};

// In the order the controls are loaded.
const Switch kSwitches[] = {
    {&Pane::automatedModeButton, &ZRCorePreferences::runInAutomatedMode, true},
    {&Pane::chunkedDownloadsEnabledButton, &ZRCorePreferences::areChunkedDownloadsEnabled, false},
    {&Pane::disableAdultSitesButton, &ZRCorePreferences::disableAdultSites, false},
    {&Pane::keepFilesOfFailedDownloadsButton, &ZRCorePreferences::keepsFilesOfFailedDownloads, false},
    {&Pane::keepOriginalDownloadFilesButton, &ZRCorePreferences::keepOriginalDownloadFiles, false},
    {&Pane::useNativeHLSDownloadEngineButton, &ZRCorePreferences::usesNativeM3U8Downloads, false},
    {&Pane::useTSContainerForLiveStreamsButton, &ZRCorePreferences::usesTSForLiveStreams, false},
    {&Pane::interruptLiveStreamsOnLowDiskSpaceButton, &ZRCorePreferences::interruptLiveStreamsOnLowDiskSpace,
     false},
};

// The pop-up's items: whether HLS and DASH downloads skip post-processing,
// and whether they are re-encoded.
struct ForcedTreatment {
    bool disablePostprocessing;
    bool reencode;
};
// The index is the item's position in the pop-up, so this order must match the strings in loadView
// and the numbers in loadPreferences: item 1, "Never post-process", gives {true, false}. No item
// sets both.
constexpr ForcedTreatment kForcedTreatments[] = {{false, false}, {true, false}, {false, true}};

// Allocated once and never deleted, so it outlasts the destruction of other statics. The function
// starts empty, which selectFFmpeg takes as a request for the file chooser.
Pane::OpenPanelRunner& openPanelRunner() {
    static auto* runner = new Pane::OpenPanelRunner();
    return *runner;
}

std::optional<fs::path> runFileChooser(Gtk::Window* parent) {
    auto chooser = Gtk::FileChooserNative::create(Localized("Choose FFmpeg"), Gtk::FileChooser::Action::OPEN,
                                                  Localized("Choose"), Localized("Cancel"));
    if (parent) {
        chooser->set_transient_for(*parent);
    }
    chooser->set_modal(true);
    // The chooser cannot ask whether a file is executable: that is checked
    // once a file was chosen. Folders always open.
    auto filter = Gtk::FileFilter::create();
    filter->set_name("ffmpeg");
    // The pattern has no wildcard, so it matches that one name: "ffmpeg" passes, "ffmpeg-7" does
    // not.
    filter->add_pattern(Pane::kFFmpegFileName);
    chooser->set_filter(filter);
    return ZRRunFileChooserModally(chooser);
}

void store(const ZRPreferenceKey<bool>& key, bool value, bool synchronised) {
    if (synchronised) {
        ZRPreferences::shared().perform([&](ZRPreferences& preferences) { preferences.set(key, value); });
    } else {
        ZRPreferences::shared().set(key, value);
    }
}

}  // namespace

std::string ZRAdvancedPreferencesViewController::paneName() const {
    return Localized("Advanced");
}

// The runner is static: it serves the whole process, not one pane, and stays until it is replaced.
void ZRAdvancedPreferencesViewController::setOpenPanelRunner(OpenPanelRunner runner) {
    openPanelRunner() = std::move(runner);
}

// The tests follow symbolic links, but the name compared is the path's own. A link called "ffmpeg"
// to an executable "ffmpeg-7" passes, while a link called "ff" to an ffmpeg program does not. A
// path that cannot be examined gives false instead of an exception, thanks to the error_code
// overloads.
bool ZRAdvancedPreferencesViewController::panelShouldEnable(const fs::path& path) {
    std::error_code error;
    // Folders answer true whatever their name, so a caller that wants a program has to rule them
    // out itself, as selectFFmpeg does.
    if (fs::is_directory(path, error)) {
        return true;
    }
    return path.filename() == kFFmpegFileName && fs::is_regular_file(path, error) &&
           ::access(path.c_str(), X_OK) == 0;
}

void ZRAdvancedPreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();

    // Refers to a button that is a member of the pane. A row listed without a subtitle gets an
    // empty one.
    struct Row {
        Gtk::CheckButton& button;
        std::string name;
        std::string title;
        std::string subtitle;
    };
    const auto addSwitches = [](Gtk::ListBox& list, std::initializer_list<Row> rows) {
        for (const auto& row : rows) {
            row.button.set_name(row.name);
            ZRPreferencesLayout::addRow(list, row.title, row.button, row.subtitle);
        }
    };

    auto& downloads = ZRPreferencesLayout::addGroup(*page, Localized("Downloads"));
    addSwitches(downloads,
                {{_automatedModeButton, "automatedMode", Localized("Automated mode"),
                  Localized("Never ask: downloads that need a choice take the default.")},
                 {_chunkedDownloadsEnabledButton, "chunkedDownloads", Localized("Chunked downloads"),
                  Localized("Download large files in several parts at once.")},
                 {_disableAdultSitesButton, "disableAdultSites", Localized("Disable adult sites")},
                 {_keepFilesOfFailedDownloadsButton, "keepFilesOfFailedDownloads",
                  Localized("Keep files of failed downloads")},
                 {_keepOriginalDownloadFilesButton, "keepOriginalDownloadFiles",
                  Localized("Keep original files after post-processing")}});

    auto& streams = ZRPreferencesLayout::addGroup(*page, Localized("Streams"));
    addSwitches(streams, {{_useNativeHLSDownloadEngineButton, "nativeHLS",
                           Localized("Use the native HLS download engine"),
                           Localized("When off, FFmpeg downloads HLS streams.")},
                          {_useTSContainerForLiveStreamsButton, "tsForLiveStreams",
                           Localized("Use the TS container for live streams")},
                          {_interruptLiveStreamsOnLowDiskSpaceButton, "interruptLiveStreams",
                           Localized("Interrupt live streams on low disk space")}});
    _forcedPostprocessingPopUpButton.set_name("forcedPostprocessing");
    // The model is set before the handler below is connected, so a change of selection it causes
    // is not stored as if the user had made it.
    _forcedPostprocessingPopUpButton.set_model(Gtk::StringList::create(
        {Localized("Automatic"), Localized("Never post-process"), Localized("Always re-encode")}));
    ZRPreferencesLayout::addRow(streams, Localized("HLS and DASH post-processing"),
                                _forcedPostprocessingPopUpButton);

    for (const auto& entry : kSwitches) {
        // button refers to a member of the pane and entry to the static table, so both references
        // stay valid in the handler after loadView returns.
        Gtk::CheckButton& button = (this->*entry.button)();
        button.signal_toggled().connect([this, &button, &entry] {
            // GTK emits toggled for set_active called from code as well as for a click, so without
            // this test loadPreferences would write back what it reads.
            if (!loading_) {
                store(*entry.key, button.get_active(), entry.synchronised);
                if (entry.key == &ZRParentalControls::disableAdultSites) {
                    NotificationCenter::defaultCenter().post(
                        ZRParentalControls::ParentalControlsOptionsDidChange);
                }
            }
        });
    }
    _forcedPostprocessingPopUpButton.property_selected().signal_changed().connect([this] {
        if (!loading_) {
            forcedPostprocessingDidChange();
        }
    });

    auto& ffmpeg = ZRPreferencesLayout::addGroup(
        *page, Localized("FFmpeg"),
        Localized("Lumora runs the ffmpeg program it finds on its path unless you "
                  "choose one of your own."));
    auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    controls->set_hexpand(true);
    _customFFmpegToolPathControl.set_name("customFFmpegPath");
    _customFFmpegToolPathControl.set_hexpand(true);
    _customFFmpegToolPathControl.set_xalign(0);
    _customFFmpegToolPathControl.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    _customFFmpegToolPathControl.set_selectable(true);
    chooseFFmpeg_.set_name("chooseFFmpeg");
    chooseFFmpeg_.set_label(Localized("Choose..."));
    resetFFmpeg_.set_name("resetFFmpeg");
    resetFFmpeg_.set_label(Localized("Reset"));
    controls->append(_customFFmpegToolPathControl);
    controls->append(chooseFFmpeg_);
    controls->append(resetFFmpeg_);
    ZRPreferencesLayout::addRow(ffmpeg, Localized("Custom FFmpeg"), *controls);
    chooseFFmpeg_.signal_clicked().connect([this] { selectFFmpeg(); });
    resetFFmpeg_.signal_clicked().connect([this] { resetFFmpeg(); });
    // Gives the label and the Reset button a defined state until loadPreferences puts in the
    // stored path.
    showFFmpegPath(std::nullopt);

    setView(std::move(page));
}

// Changes the display and stores nothing; callers write the setting themselves. Doing it in one
// place keeps the remembered path, the label and the Reset button in agreement.
void ZRAdvancedPreferencesViewController::showFFmpegPath(const std::optional<fs::path>& path) {
    shownFFmpegPath_ = path;
    if (path) {
        _customFFmpegToolPathControl.set_text(path->string());
        _customFFmpegToolPathControl.remove_css_class("dim-label");
    } else {
        _customFFmpegToolPathControl.set_text(Localized("The one on the path"));
        _customFFmpegToolPathControl.add_css_class("dim-label");
    }
    resetFFmpeg_.set_sensitive(path.has_value());
}

void ZRAdvancedPreferencesViewController::loadPreferences() {
    // Called for its effect: the controls must be built first, because loadView ends by showing no
    // path and would wipe out one already loaded.
    view();
    // Stays set until the last control is filled, because set_active and set_selected run the
    // change handlers straight away.
    loading_ = true;
    const auto& preferences = ZRPreferences::shared();
    for (const auto& entry : kSwitches) {
        (this->*entry.button)().set_active(preferences.get(*entry.key));
    }
    // Turns the two stored flags back into a pop-up item, the reverse of kForcedTreatments:
    // (false, true) gives 2. If both are stored as true, item 1 is shown, and the stored pair
    // stays as it is until a later choice or reset.
    unsigned item = 0;
    if (preferences.get(ZRCorePreferences::disableHLSAndDASHPostprocessing)) {
        item = 1;  // wins when both are set
    } else if (preferences.get(ZRCorePreferences::forceHLSAndDASHReencode)) {
        item = 2;
    }
    _forcedPostprocessingPopUpButton.set_selected(item);
    const auto path = preferences.get(ZRFFmpeg::customFFmpegPath);
    showFFmpegPath(path ? std::optional<fs::path>(*path) : std::nullopt);
    loading_ = false;
}

void ZRAdvancedPreferencesViewController::forcedPostprocessingDidChange() {
    // With nothing selected GTK answers its largest unsigned number, which fails the range test
    // below just as an item without a table entry would.
    const unsigned index = _forcedPostprocessingPopUpButton.get_selected();
    if (index >= std::size(kForcedTreatments)) {
        ZRFatalError();
    }
    const ForcedTreatment treatment = kForcedTreatments[index];
    // Both flags go in one change: moving from item 1 to item 2 turns the first off together with
    // turning the second on.
    ZRPreferences::shared().perform([&](ZRPreferences& preferences) {
        preferences.set(ZRCorePreferences::disableHLSAndDASHPostprocessing, treatment.disablePostprocessing);
        preferences.set(ZRCorePreferences::forceHLSAndDASHReencode, treatment.reencode);
    });
}

void ZRAdvancedPreferencesViewController::refuse(const std::string& message, const std::string& informative,
                                                 bool asSheet) {
    ZRAlert alert;
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.addOKButton();
    if (asSheet) {
        Gtk::Window* parent = window() ? window() : dynamic_cast<Gtk::Window*>(view().get_root());
        alert.beginSheetModal(parent, [](int) {});
    } else {
        alert.runModal();
    }
}

void ZRAdvancedPreferencesViewController::selectFFmpeg() {
    auto& runner = openPanelRunner();
    const auto chosen = runner ? runner(window()) : runFileChooser(window());
    // A cancelled chooser leaves both the label and the stored path as they were.
    if (!chosen) {
        return;
    }
    std::error_code error;
    // Asked first so that a file that cannot be examined is reported with the system's own reason,
    // not as a program that cannot be run.
    const auto status = fs::status(*chosen, error);
    if (error) {
        refuse(LocalizedFormat("The file “%@” cannot be read.", {chosen->string()}), error.message(), true);
        return;
    }
    // The chooser lets only the name through; a file fetched from the web is
    // not executable until the user allows it, which is the check that counts.
    if (fs::is_directory(status) || !panelShouldEnable(*chosen)) {
        // Folders get here through their own test, since panelShouldEnable answers true for them.
        // A runner other than the file chooser applies no name filter, so this is also where a
        // wrong name is caught.
        refuse(Localized("This FFmpeg binary cannot be run."),
               LocalizedFormat("Choose an executable file named “%@”. A program downloaded from the "
                               "Internet runs only once you allow it: in Files, open its Properties and "
                               "turn on “Executable as Program”.",
                               {kFFmpegFileName}),
               false);
        return;
    }
    showFFmpegPath(*chosen);
    ZRPreferences::shared().perform(
        [&](ZRPreferences& preferences) { preferences.set(ZRFFmpeg::customFFmpegPath, chosen->string()); });
}

// Storing no value, not just clearing the label, is what makes the next loadPreferences show the
// placeholder too.
void ZRAdvancedPreferencesViewController::resetFFmpeg() {
    showFFmpegPath(std::nullopt);
    ZRPreferences::shared().perform(
        [](ZRPreferences& preferences) { preferences.set(ZRFFmpeg::customFFmpegPath, std::nullopt); });
}

void ZRAdvancedPreferencesViewController::resetPreferences() {
    // Adult sites, the TS container and low disk space keep their values.
    ZRPreferences::shared().perform([](ZRPreferences& preferences) {
        preferences.set(ZRCorePreferences::keepsFilesOfFailedDownloads, false);
        preferences.set(ZRCorePreferences::keepOriginalDownloadFiles, false);
        // Not all resets switch something off: this engine and chunked downloads are turned on.
        preferences.set(ZRCorePreferences::usesNativeM3U8Downloads, true);
        preferences.set(ZRCorePreferences::areChunkedDownloadsEnabled, true);
        preferences.set(ZRCorePreferences::forceHLSAndDASHReencode, false);
        preferences.set(ZRCorePreferences::disableHLSAndDASHPostprocessing, false);
        preferences.set(ZRCorePreferences::runInAutomatedMode, false);
        preferences.set(ZRFFmpeg::customFFmpegPath, std::nullopt);
    });
    // The controls would otherwise go on showing the values just replaced.
    if (isViewLoaded()) {
        // Runs with loading_ set, so the new values are not stored a second time. A view that was
        // never loaded has nothing to refresh and is not built just for this.
        loadPreferences();
    }
}
