/*
 * Reads and writes interface settings in the shared ZRPreferences and renders settings for logs
 * and reports. Each entry of a table built once pairs a name with a preference key and knows when
 * the setting is at its default; shortenedLogString() walks that table and prints the entries that
 * differ. dictionaryRepresentation() does not use the table: it extends the core preferences'
 * dictionary with the values read here. The table holds keys, not values, so a changed setting
 * shows at the next read.
 */
#include "ZRPreferences+UI.h"

#include <mutex>

#include "LumoraCore/ZRCorePreferences.h"
#include "VarquineCore/VQCorePreferences.h"
#include "VarquineUI/VQPreferences.h"
#include "ui/main_window/ZRQueueManagerBase.h"

namespace ZRPreferencesUI {

namespace {

// The text() overloads have to stand before the templates below. For bool, integers and
// std::string, argument-dependent lookup does not search this namespace, so a template finds only
// the overloads declared ahead of it. A setting of a new type needs its overload here.
std::string text(bool value) {
    return value ? "true" : "false";
}
std::string text(std::int64_t value) {
    return std::to_string(value);
}
std::string text(const std::string& value) {
    return value;
}
std::string text(ZRSubtitleDownloadMode value) {
    return std::string(description(value));
}
// The engine's description leaves the password out.
std::string text(const ZRDownloadCenter::ProxyConfiguration& value) {
    return value.description();
}

// An unset value reads "nil" without quotes, the same as a string setting whose text is nil.
template <class T>
std::string optionalText(const std::optional<T>& value) {
    return value ? text(*value) : std::string("nil");
}

// A setting with a default; it is a default while it equals it.
template <class T>
class DefaultValueOption : public Option {
public:
    DefaultValueOption(std::string name, const ZRPreferenceKey<T>& key, T defaultValue)
        : name_(std::move(name)), key_(&key), defaultValue_(std::move(defaultValue)) {}

    // The comparison is by value, so a setting the user stored explicitly still counts as default
    // when it equals defaultValue_. That value comes from makeOptions() and not from the key: when
    // a setting's default changes, the table has to change with it, or untouched settings turn up
    // in the log.
    bool isDefault() const override { return read() == defaultValue_; }
    std::string name() const override { return name_; }
    std::string value() const override { return text(read()); }

private:
    T read() const { return ZRPreferences::shared().get(*key_); }

    std::string name_;
    // Only the address is kept, so the key has to outlive the option. The table is never freed,
    // which means keys need static storage; a temporary key would leave this pointer dangling.
    const ZRPreferenceKey<T>* key_;
    T defaultValue_;
};

// A setting that may be unset; it is a default while it is unset.
template <class T>
class NullableValueOption : public Option {
public:
    NullableValueOption(std::string name, const ZRPreferenceKey<std::optional<T>>& key)
        : name_(std::move(name)), key_(&key) {}

    bool isDefault() const override { return !read().has_value(); }
    std::string name() const override { return name_; }
    std::string value() const override { return optionalText(read()); }

private:
    std::optional<T> read() const { return ZRPreferences::shared().get(*key_); }

    std::string name_;
    const ZRPreferenceKey<std::optional<T>>* key_;
};

template <class T>
std::unique_ptr<Option> defaultValue(std::string name, const ZRPreferenceKey<T>& key, T value) {
    return std::make_unique<DefaultValueOption<T>>(std::move(name), key, std::move(value));
}

template <class T>
std::unique_ptr<Option> nullable(std::string name, const ZRPreferenceKey<std::optional<T>>& key) {
    return std::make_unique<NullableValueOption<T>>(std::move(name), key);
}

// The order of the entries is the order of the lines in the log. Optional settings go through
// nullable(), where being unset is the default; the others state their default value here.
std::vector<std::unique_ptr<Option>> makeOptions() {
    namespace core = ZRCorePreferences;
    std::vector<std::unique_ptr<Option>> table;
    table.push_back(defaultValue("areChunkedDownloadsEnabled", core::areChunkedDownloadsEnabled, true));
    table.push_back(defaultValue("automaticallyStartsDownloads", core::automaticallyStartsDownloads, true));
    table.push_back(defaultValue("automaticallyRemoveCompletedDownloads",
                                 core::automaticallyRemoveCompletedDownloads, false));
    table.push_back(nullable("customFFmpegPath", VQCorePreferences::customFFmpegPathKey));
    table.push_back(
        defaultValue("disableHLSAndDASHPostprocessing", core::disableHLSAndDASHPostprocessing, false));
    table.push_back(defaultValue("downloadsSubtitles", core::downloadsSubtitles, true));
    table.push_back(defaultValue("downloadSubtitlesOnly", core::downloadSubtitlesOnly, false));
    table.push_back(nullable("downloadThrottle", core::downloadThrottle));
    table.push_back(defaultValue("forceHLSAndDASHReencode", core::forceHLSAndDASHReencode, false));
    table.push_back(
        defaultValue("interruptLiveStreamsOnLowDiskSpace", core::interruptLiveStreamsOnLowDiskSpace, false));
    table.push_back(defaultValue("keepsFilesOfFailedDownloads", core::keepsFilesOfFailedDownloads, false));
    table.push_back(defaultValue("keepOriginalSubtitlesFormat", core::keepOriginalSubtitlesFormat, false));
    // T is deduced from both the key and the value, and the two must agree. A plain 4 would deduce
    // int against the key's std::int64_t and not compile.
    table.push_back(defaultValue("maximumNumberOfConnectionsPerDownload",
                                 core::maximumNumberOfConnectionsPerDownload, std::int64_t{4}));
    table.push_back(defaultValue("maxNumberOfConcurrentDownloads", core::maxNumberOfConcurrentDownloads,
                                 std::int64_t{3}));
    table.push_back(nullable("proxy", core::proxy));
    table.push_back(defaultValue("putComputerToSleepWhenDone", putComputerToSleepKey, false));
    table.push_back(defaultValue("quitWhenDone", core::quitWhenDone, false));
    table.push_back(defaultValue("runInAutomatedMode", core::runInAutomatedMode, false));
    table.push_back(defaultValue("showIconInDock", showIconInDockKey, true));
    table.push_back(defaultValue("skipDuplicateDownloads", core::skipDuplicateDownloads, false));
    table.push_back(
        defaultValue("subtitleDownloadMode", core::subtitleDownloadMode, ZRSubtitleDownloadMode::single));
    table.push_back(defaultValue("usesNativeM3U8Downloads", core::usesNativeM3U8Downloads, true));
    table.push_back(defaultValue("usesTSForLiveStreams", core::usesTSForLiveStreams, true));
    return table;
}

}  // namespace

bool showIconInDock() {
    return ZRPreferences::shared().get(showIconInDockKey);
}

void setShowIconInDock(bool show) {
    ZRPreferences::shared().set(showIconInDockKey, show);
}

bool putComputerToSleepWhenDone() {
    return ZRPreferences::shared().get(putComputerToSleepKey);
}

void setPutComputerToSleepWhenDone(bool sleep) {
    ZRPreferences::shared().set(putComputerToSleepKey, sleep);
}

ZRGuidedExtractionWindowController::Options userGuidedExtractionOptions() {
    using Options = ZRGuidedExtractionWindowController::Options;
    using UserAgent = URLRequest::UserAgent;
    const auto& preferences = ZRPreferences::shared();
    auto saved = preferences.decode<Options>(ZRGuidedExtractionWindowController::kOptionsKey);
    // Without saved options the answer is put together from the separate mute and sidebar keys and
    // the default user agent. Once options are saved, those two keys are no longer consulted.
    if (!saved) {
        Options options;
        options.includeCompatibilityLayer = true;
        options.isMuted = preferences.get(userGuidedExtractionMuteKey);
        options.isSidebarShown = preferences.get(userGuidedExtractionSidebarShownKey);
        options.userAgent = UserAgent::defaultAgent();
        return options;
    }
    // Two saved user agents are swapped for newer ones, recognised by their exact text; any other
    // agent passes through unchanged. The swap affects only the returned copy and is not stored,
    // so it is repeated on each call while the old text stays saved.
    if (saved->userAgent.text == UserAgent::macOS::Safari10().text) {
        saved->userAgent = UserAgent::macOS::Safari12();
    } else if (saved->userAgent.text == UserAgent::iOS::Safari8().text) {
        saved->userAgent = UserAgent::iOS::Safari11();
    }
    return *saved;
}

const std::vector<std::unique_ptr<Option>>& options() {
    static std::once_flag built;
    static std::vector<std::unique_ptr<Option>>* table = nullptr;
    // call_once makes concurrent first callers wait for one finished table. The table is allocated
    // and never deleted, so references to it and its options stay valid even while static objects
    // are destroyed at exit.
    std::call_once(built, [] { table = new std::vector<std::unique_ptr<Option>>(makeOptions()); });
    return *table;
}

// Returns a summary fenced as a Markdown code block. The settings above the dashes are printed
// whatever their value; those below come from options() and appear only when not at their default.
std::string shortenedLogString() {
    namespace core = ZRCorePreferences;
    const auto& preferences = ZRPreferences::shared();
    std::string summary = "```\n";
    auto line = [&](std::string_view label, const std::string& value) {
        summary += std::string(label) + ": " + value + "\n";
    };
    line("customSizeLimit", preferences.get(core::customSizeLimit).description());
    line("fileNameFormat", preferences.get(core::fileNameFormat));
    line("forceMP4Downloads", text(preferences.get(core::forceMP4Downloads)));
    line("lastEmailAddressUsed", optionalText(preferences.get(VQPreferences::lastEmailAddressUsedKey)));
    const auto morvanePreset = preferences.get(core::morvanePreset);
    line("morvanePreset", morvanePreset ? morvanePreset->description() : "nil");
    line("postprocessingPreference",
         std::string(description(preferences.get(core::postprocessingPreference))));
    line("preferMP4Downloads", text(preferences.get(core::preferMP4Downloads)));
    line("qualitySelectionPreference",
         std::string(description(preferences.get(core::qualitySelectionPreference))));
    line("stitchMultiPartDownloadsWithMorvane",
         text(preferences.get(core::stitchMultiPartDownloadsWithMorvane)));
    const auto stitchingPreset = preferences.get(core::stitchingMorvanePreset);
    line("stitchingMorvanePreset", stitchingPreset ? stitchingPreset->description() : "nil");
    summary += "-----\n";
    // The line break goes before each entry but the first, since the closing fence brings its own.
    // With 5 concurrent downloads and quitWhenDone on, this part reads
    // "maxNumberOfConcurrentDownloads: 5", then "quitWhenDone: true", then the fence. With no
    // entry, a blank line is left between dashes and fence.
    bool first = true;
    for (const auto& option : options()) {
        if (option->isDefault()) {
            continue;
        }
        summary += (first ? "" : "\n") + option->name() + ": " + option->value();
        first = false;
    }
    summary += "\n```";
    return summary;
}

PropertyList::Dictionary dictionaryRepresentation() {
    const auto& preferences = ZRPreferences::shared();
    PropertyList::Dictionary dictionary = ZRCorePreferences::corePreferencesDictionaryRepresentation();
    // An unset string is written as the text "nil", so its key is present in the dictionary either
    // way.
    auto optionalString = [](const std::optional<std::string>& value) -> PropertyList {
        return value ? PropertyList(*value) : PropertyList("nil");
    };
    dictionary.set("customFFmpegBinary",
                   optionalString(preferences.get(VQCorePreferences::customFFmpegPathKey)));
    dictionary.set("didWarnAboutNoMorvanePresets", preferences.get(didWarnAboutNoMorvanePresetsKey));
    dictionary.set("disableGrid", preferences.get(disableGridKey));
    dictionary.set("disableThumbnails", preferences.get(disableThumbnailsKey));
    dictionary.set("lastEmailAddressUsed",
                   optionalString(preferences.get(VQPreferences::lastEmailAddressUsedKey)));
    dictionary.set("putComputerToSleepWhenDone", preferences.get(putComputerToSleepKey));
    dictionary.set("queueSorting",
                   std::string(ZRQueueManagerBase::description(ZRQueueManagerBase::storedQueueSorting())));
    dictionary.set(
        "queueSortingDirection",
        std::string(ZRQueueManagerBase::description(ZRQueueManagerBase::storedQueueSortingDirection())));
    dictionary.set("showLumoraInMenuBar", preferences.get(showLumoraInMenuBarKey));
    dictionary.set("showIconInDock", preferences.get(showIconInDockKey));
    // These are the effective options, with the fallback and the user agent swap applied, and can
    // therefore differ from what is stored.
    dictionary.set("userGuidedExtractionOptions", PropertyList::encode(userGuidedExtractionOptions()));
    return dictionary;
}

}  // namespace ZRPreferencesUI
