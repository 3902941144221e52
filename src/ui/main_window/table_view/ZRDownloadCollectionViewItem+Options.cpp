// The row's option menus: priority, post-processing and converter preset,
// quality and subtitle track. Every choice goes straight into the download.

#include <giomm/simpleaction.h>
#include <gtkmm/popovermenu.h>

#include <algorithm>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItemViews.h"
#include "ui/util/ZRFormatTextAttachment.h"

using State = ZRDownloader::State;
using Option = ZRDownloader::PostProcessingOption;
using ZRDownloadRowViews::MenuBuilder;

namespace {

// Menu items need the name with its group prefix, while setActionStates looks actions up by the
// bare name inside the group.
std::string action(const char* name) {
    return std::string(ZRDownloadCollectionViewItem::kActionGroup) + "." + name;
}

// GIO marks a menu item as chosen when its target equals the action's state, and the types must
// match too. Targets and states are therefore both built here, as 32-bit integers.
Glib::VariantBase intTarget(int value) {
    return Glib::Variant<gint32>::create(value);
}

// Availability is tested first, so the presets are not asked for without the converter. A
// converter with no presets counts as not offered.
bool converterOffered() {
    return ZRMorvaneIntegration::isAvailable() && !ZRMorvaneIntegration::shared().availablePresets().empty();
}

// Whether the download's option amounts to the converter, so a preset applies.
bool presetApplies(const ZRDownloader& downloader) {
    // Either the download names the converter itself, or it follows the general preference and
    // that is set to the converter. Any explicit other option rules the preset out, whatever the
    // preference says.
    const Option option = downloader.postprocessingOption();
    return option == Option::morvane ||
           (option == Option::defaultPreference &&
            ZRPreferences::shared().get(ZRCorePreferences::postprocessingPreference) ==
                ZRPostprocessingPreference::morvane);
}

// "Preset [name]", with the download's own preset only.
std::string presetTitle(const ZRDownloader& downloader) {
    const auto preset = downloader.morvanePreset();
    return Localized("Preset") + " [" + (preset ? preset->name : Localized("None")) + "]";
}

void addOptionItems(MenuBuilder& menu) {
    for (const Option option : ZRDownloader::allPostProcessingOptions()) {
        // The converter has an action of its own, without a target, so that setActionStates can
        // disable this one item. The other options share one action and differ by the number in
        // their target.
        if (option == Option::morvane) {
            menu.addItem(ZRDownloader::localizedName(option), action("postprocessing-morvane"));
        } else {
            menu.addItem(ZRDownloader::localizedName(option), action("postprocessing"),
                         intTarget(static_cast<int>(option)));
        }
    }
}

std::vector<ZRVideoQuality> allQualities(const ZRDownloader& downloader) {
    // Video qualities come first, then the audio-only ones. Stable sorting keeps this order among
    // equal entries, so it affects the positions the quality menu uses.
    const auto qualities = downloader.qualities();
    std::vector<ZRVideoQuality> all = qualities.videoQualities;
    all.insert(all.end(), qualities.audioOnlyQualities.begin(), qualities.audioOnlyQualities.end());
    return all;
}

std::string audioFormatPostprocessingName() {
    switch (ZRPreferences::shared().get(ZRCorePreferences::audioFormatPreference)) {
        case AudioFormatPreference::m4a:
            return "M4A";
        case AudioFormatPreference::mp3:
            return "MP3";
        default:
            return Localized("Audio");
    }
}

}  // namespace

// ---- Priority and post-processing ----

bool ZRDownloadCollectionViewItem::addPriorityMenuItem(Gio::Menu& menu) {
    // The result tells the caller whether an item was added; for a finished download the menu is
    // left untouched.
    if (downloader_->state() == State::finished) {
        return false;
    }
    MenuBuilder submenu;
    // Each target carries the priority's number, which changePriority matches against the same
    // list.
    for (const auto priority : ZRDownloader::allPriorities()) {
        submenu.addItem(ZRDownloader::localizedName(priority), action("priority"),
                        intTarget(static_cast<int>(priority)));
    }
    menu.append_submenu(Localized("Priority"), submenu.menu());
    return true;
}

bool ZRDownloadCollectionViewItem::addPostprocessingMenuItem(Gio::Menu& menu) {
    const State state = downloader_->state();
    // In any other state the menu stays as it was and the caller is told so.
    if (state != State::ready && state != State::paused && state != State::downloading) {
        return false;
    }
    MenuBuilder submenu;
    addOptionItems(submenu);
    menu.append_submenu(Localized("Postprocessing") + " [" +
                            ZRDownloader::localizedName(downloader_->postprocessingOption()) + "]",
                        submenu.menu());
    // The preset submenu stands beside the options, not inside them, and appears only when the
    // converter would be used.
    if (presetApplies(*downloader_)) {
        menu.append_submenu(presetTitle(*downloader_), ZRMorvaneIntegration::shared().presetMenu(
                                                           action("preset"), downloader_->morvanePreset()));
    }
    return true;
}

std::string ZRDownloadCollectionViewItem::postprocessingPullDownTitle() const {
    Option option = downloader_->postprocessingOption();
    // The default is shown as what it currently stands for: with the preference at mp4 the title
    // is "MP4", just as for an explicit choice. A preference that matches no case falls through to
    // the second switch, whose default gives "No Postprocessing".
    if (option == Option::defaultPreference) {
        switch (ZRPreferences::shared().get(ZRCorePreferences::postprocessingPreference)) {
            case ZRPostprocessingPreference::none:
                return Localized("No Postprocessing");
            case ZRPostprocessingPreference::mp4:
                return "MP4";
            case ZRPostprocessingPreference::audioOnly:
                return audioFormatPostprocessingName();
            case ZRPostprocessingPreference::morvane:
                return Localized("Send to Morvane");
            case ZRPostprocessingPreference::customScript:
                return Localized("Custom");
        }
    }
    switch (option) {
        case Option::mp4:
            return "MP4";
        case Option::audioOnly:
            return audioFormatPostprocessingName();
        case Option::morvane:
            return Localized("Send to Morvane");
        case Option::customScript:
            return Localized("Custom");
        default:
            return Localized("No Postprocessing");
    }
}

Glib::RefPtr<Gio::Menu> ZRDownloadCollectionViewItem::makePostprocessingPullDownMenu() {
    MenuBuilder menu;
    addOptionItems(menu);
    if (presetApplies(*downloader_)) {
        menu.addSeparator();
        menu.addSubmenu(presetTitle(*downloader_), ZRMorvaneIntegration::shared().presetMenu(
                                                       action("preset"), downloader_->morvanePreset()));
    }
    // Brings the actions in line with the download, so the menu opens with the right items marked.
    setActionStates();
    return menu.menu();
}

void ZRDownloadCollectionViewItem::changePostprocessingOption(int rawValue) {
    // The number is checked before the cast, so that no value outside the enumeration is stored.
    // This relies on customScript being the last option: one added after it would be refused here.
    if (rawValue < 0 || rawValue > static_cast<int>(Option::customScript)) {
        ZRLog("No post-processing option " + std::to_string(rawValue));
        return;
    }
    const auto option = static_cast<Option>(rawValue);
    downloader_->setPostprocessingOption(option);
    // Choosing audio only while the quality can still be picked also selects the greatest audio
    // quality. The list is filtered by format, sorted ascending by the qualities' own comparison,
    // and its last entry is taken. Without any audio quality the selection stays as it was.
    if (option == Option::audioOnly && downloader_->state() == State::ready) {
        std::vector<ZRVideoQuality> audio;
        for (const auto& quality : allQualities(*downloader_)) {
            if (ZRVideoQuality::isAudioFormat(quality.format)) {
                audio.push_back(quality);
            }
        }
        std::stable_sort(audio.begin(), audio.end());
        if (!audio.empty()) {
            downloader_->setSelectedQuality(audio.back());
        }
    }
    reloadTitle();
    // These buttons are refreshed only while the hover options are showing. The quality button is
    // rebuilt too, because the audio choice above may have changed the selection.
    if (isShowingMouseOverOptions()) {
        _postprocessingPopUpButton->set_label(postprocessingPullDownTitle());
        reloadQualitiesPopUpButton();
    }
    // Needed even after the button reload, which is skipped without the hover options and returns
    // early when there are no qualities.
    setActionStates();
}

void ZRDownloadCollectionViewItem::changePreset(const std::string& identifier) {
    // Only a preset that is available now can be set. An unknown identifier is logged and leaves
    // the download unchanged.
    for (const auto& preset : ZRMorvaneIntegration::shared().availablePresets()) {
        if (preset.identifier == identifier) {
            downloader_->setMorvanePreset(preset);
            reloadTitle();
            setActionStates();
            return;
        }
    }
    ZRLog("No converter preset " + identifier);
}

void ZRDownloadCollectionViewItem::changePriority(int rawValue) {
    // Comparing numbers against the known priorities avoids casting one that belongs to none; such
    // a number is ignored.
    for (const auto priority : ZRDownloader::allPriorities()) {
        if (static_cast<int>(priority) == rawValue) {
            downloader_->setPriority(priority);
            reloadTitle();
            updateDownloaderProgressAndState();
            setActionStates();
            return;
        }
    }
}

// ---- Quality ----

std::vector<ZRVideoQuality> ZRDownloadCollectionViewItem::sortedQualities() const {
    // Positions in this list are what the quality menu, selectQuality and setActionStates
    // exchange, so all three must use this order. It runs from greatest to least, and reversing a
    // stable sort also reverses equals: A and B of the same rank come out as B, A.
    auto qualities = allQualities(*downloader_);
    std::stable_sort(qualities.begin(), qualities.end());
    std::reverse(qualities.begin(), qualities.end());
    return qualities;
}

std::string ZRDownloadCollectionViewItem::qualityMenuTitle(const ZRVideoQuality& quality) {
    std::string title;
    bool first = true;
    // A badge is set off by one space and plain text by two, with nothing before the first part.
    // The text "1080p", the badge "HD" and the text "60 fps" give "1080p HD  60 fps".
    for (const auto& [text, isBadge] : quality.menuTitleComponents()) {
        if (!first) {
            title += isBadge ? " " : "  ";
        }
        title += text;
        first = false;
    }
    return title;
}

namespace {

// "MP4 - 1920x1080", "M4A - 128kbit".
std::string qualitySummary(const ZRVideoQuality& quality) {
    std::vector<std::string> parts{ZRVideoQuality::stringValue(quality.format)};
    // An unknown size or bit rate is left out rather than shown as 0: MP4 with a width of 0 gives
    // just "MP4". The bit rate is added for audio formats only.
    if (quality.width >= 1) {
        parts.push_back(std::to_string(quality.width) + "x" + std::to_string(quality.height));
    }
    if (ZRVideoQuality::isAudioFormat(quality.format) && quality.bitRate >= 1) {
        parts.push_back(std::to_string(quality.bitRate) + "kbit");
    }
    std::string summary;
    for (const auto& part : parts) {
        summary += (summary.empty() ? "" : " - ") + part;
    }
    return summary;
}

}  // namespace

// Rebuilds the button's label, menu and check marks from the download. It has to run again after
// each change of quality, since none of these follow the selection by themselves.
void ZRDownloadCollectionViewItem::reloadQualitiesPopUpButton() {
    const auto qualities = sortedQualities();
    const auto selected = downloader_->selectedQuality();
    if (qualities.empty()) {
        if (downloader_->state() == State::processing) {
            // The link is still being looked at: its qualities may yet come.
            MenuBuilder loading;
            loading.addItem(Localized("Loading..."), "");
            _qualitiesPopUpButton->set_menu_model(loading.menu());
            _qualitiesPopUpButton->set_label(Localized("Loading..."));
            // Insensitive, so the placeholder can be read but its menu not opened.
            _qualitiesPopUpButton->set_sensitive(false);
            _qualitiesPopUpButton->set_visible(true);
        } else {
            // A direct file offers no choice; the details line names its format.
            _qualitiesPopUpButton->set_visible(false);
        }
        return;
    }
    _qualitiesPopUpButton->set_visible(true);
    // The current quality stays readable in the other states, but only a ready download lets it be
    // changed.
    _qualitiesPopUpButton->set_sensitive(downloader_->state() == State::ready);
    // With nothing chosen yet, a single quality is the one there is.
    if (selected) {
        _qualitiesPopUpButton->set_label(qualitySummary(*selected));
    } else {
        // With several qualities and none selected the label stays empty instead of naming one
        // that was not chosen.
        _qualitiesPopUpButton->set_label(qualities.size() == 1 ? qualitySummary(qualities.front()) : "");
    }
    // Each quality is a custom item that draws the format badges of its
    // title and its own check mark; the plain title stays for menus that
    // show labels only.
    MenuBuilder menu;
    // Builds GIO's detailed form, in which the parentheses hold the target: index 3 ends in
    // "quality(3)". A bare number is read as a 32-bit integer, so it matches the state made by
    // intTarget.
    auto detailedAction = [](std::size_t index) {
        return action("quality") + "(" + std::to_string(index) + ")";
    };
    // Links a menu entry to the widget that draws it. The model and add_child below must use the
    // same text, or the widget finds no place in the popover.
    auto identifier = [](std::size_t index) { return "quality-" + std::to_string(index); };
    for (std::size_t index = 0; index < qualities.size(); ++index) {
        menu.addItem(ZRFormatTextAttachment::menuItem(qualityMenuTitle(qualities[index]),
                                                      detailedAction(index), identifier(index)));
    }
    // Must come before the loop below: setting the model makes a new popover, and add_child
    // accepts a widget only if the model already holds a custom item with its identifier.
    _qualitiesPopUpButton->set_menu_model(menu.menu());
    if (auto* popover = dynamic_cast<Gtk::PopoverMenu*>(_qualitiesPopUpButton->get_popover())) {
        for (std::size_t index = 0; index < qualities.size(); ++index) {
            // Worked out once, when the widget is made, so a later selection needs the whole menu
            // rebuilt.
            const bool checked = selected && *selected == qualities[index];
            popover->add_child(*Gtk::make_managed<ZRBadgedMenuItem>(qualities[index].menuTitleComponents(),
                                                                    detailedAction(index), checked),
                               identifier(index));
        }
    }
    watchPopUp(*_qualitiesPopUpButton);
    setActionStates();
}

void ZRDownloadCollectionViewItem::selectQuality(int index) {
    // The list is built anew when the item is chosen, so an index from an older, longer menu may
    // lie outside it and is ignored.
    const auto qualities = sortedQualities();
    if (index < 0 || static_cast<std::size_t>(index) >= qualities.size()) {
        return;
    }
    downloader_->setSelectedQuality(qualities[static_cast<std::size_t>(index)]);
    reloadTitle();
    // A GTK menu button does not show the chosen item by itself.
    reloadQualitiesPopUpButton();
    setActionStates();
}

// ---- Subtitles ----

Glib::RefPtr<Gio::Menu> ZRDownloadCollectionViewItem::makeSubtitlesMenu() {
    const auto tracks = downloader_->subtitleQualities();
    MenuBuilder menu;
    // The target -1 is no track position: selectSubtitles takes it as no track, and
    // setActionStates reports it when none is selected.
    menu.addItem(Localized("No Subtitles"), action("subtitles"), intTarget(-1));
    menu.addSeparator();
    // Positions are sorted instead of tracks, so each item keeps its index in the download's own
    // list. Titles "French" and "English" give the order 1, 0: "English" comes first with target
    // 1, which selectSubtitles can use directly.
    std::vector<std::size_t> order(tracks.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // A track without a title compares as an empty string and so comes before the titled ones;
        // equal titles keep the download's order.
        return tracks[a].title.value_or("") < tracks[b].title.value_or("");
    });
    for (const std::size_t index : order) {
        menu.addItem(tracks[index].displayTitle(), action("subtitles"), intTarget(static_cast<int>(index)));
    }
    menu.addSeparator();
    MenuBuilder downloads;
    // This submenu keeps the download's order, and its targets are the same positions, read by
    // downloadSpecificSubtitles. A track without a title is listed by its format.
    for (std::size_t index = 0; index < tracks.size(); ++index) {
        downloads.addItem(tracks[index].title.value_or(tracks[index].format.stringValue()),
                          action("download-subtitles"), intTarget(static_cast<int>(index)));
    }
    menu.addSubmenu(Localized("Download Subtitles"), downloads.menu());
    setActionStates();
    return menu.menu();
}

void ZRDownloadCollectionViewItem::showSubtitlesMenu() {
    popUp(makeSubtitlesMenu(), *_subtitlesButton, std::nullopt);
}

void ZRDownloadCollectionViewItem::selectSubtitles(int index) {
    const auto tracks = downloader_->subtitleQualities();
    // Stays empty for -1 and for any index outside the list, and setting an empty track clears the
    // selection.
    std::optional<ZRSubtitleQuality> track;
    if (index >= 0 && static_cast<std::size_t>(index) < tracks.size()) {
        track = tracks[static_cast<std::size_t>(index)];
    }
    downloader_->setSelectedSubtitleQuality(track);
    reloadTitle();
    setActionStates();
}

// ---- The actions' states follow the download ----

void ZRDownloadCollectionViewItem::setActionStates() {
    // set_state stores the value without asking for a state change, so updating the marks does not
    // act as a new choice by the user. A name that is not in the group, or is no simple action, is
    // skipped.
    auto set = [this](const char* name, const Glib::VariantBase& state) {
        if (auto simple = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(name))) {
            simple->set_state(state);
        }
    };
    const auto& downloader = *downloader_;
    set("priority", intTarget(static_cast<int>(downloader.priority())));
    set("postprocessing", intTarget(static_cast<int>(downloader.postprocessingOption())));
    set("postprocessing-morvane",
        Glib::Variant<bool>::create(downloader.postprocessingOption() == Option::morvane));
    if (auto converter =
            std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("postprocessing-morvane"))) {
        // Greys out the converter item while there is no converter or no preset to use.
        converter->set_enabled(converterOffered());
    }
    // A download without its own preset gives an empty identifier as the state.
    const auto preset = downloader.morvanePreset();
    set("preset", Glib::Variant<Glib::ustring>::create(preset ? preset->identifier : ""));

    // The position is looked up in sortedQualities because the menu items are numbered in that
    // order: if the third entry is selected, the state is 2. No selection, or one no longer in the
    // list, leaves -1, which matches no quality item.
    int qualityIndex = -1;
    if (const auto selected = downloader.selectedQuality()) {
        const auto qualities = sortedQualities();
        const auto found = std::find(qualities.begin(), qualities.end(), *selected);
        if (found != qualities.end()) {
            qualityIndex = static_cast<int>(found - qualities.begin());
        }
    }
    set("quality", intTarget(qualityIndex));

    // Unlike qualities, tracks are numbered in the download's unsorted order, as in
    // makeSubtitlesMenu. Here -1 does match an item: "No Subtitles" is marked when nothing is
    // selected or the selected track is not in the list.
    int trackIndex = -1;
    if (const auto selected = downloader.selectedSubtitleQuality()) {
        const auto tracks = downloader.subtitleQualities();
        const auto found = std::find(tracks.begin(), tracks.end(), *selected);
        if (found != tracks.end()) {
            trackIndex = static_cast<int>(found - tracks.begin());
        }
    }
    set("subtitles", intTarget(trackIndex));
}
