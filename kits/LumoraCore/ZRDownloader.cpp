/*
 * Holds the state machine the download types share: a link is prepared, becomes ready, transfers,
 * may be post-processed and ends as finished, with pause, resume, stop and retry in between.
 * Commands such as start and pause, and the reports of a transfer, run on the main thread, change
 * fields under _mutex and tell the host after the lock is released. Starting, pausing or ending
 * work raises _operation, so a background job reporting with an older number is ignored. The same
 * code keeps the registry of download classes and turns a download into JSON and back for the
 * saved queue.
 */
#include "LumoraCore/ZRDownloader.h"

#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/FileNameTokenizer.h"
#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCompanionFiles.h"
#include "LumoraCore/ZRDestinationManager.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRPostprocessor.h"
#include "LumoraCore/ZRQueueFile.h"
#include "LumoraCore/ZRSegmentedDownload.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "ZRCore/BackgroundJob.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRedactedURL.h"
#include "ZRCore/ZRString.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

using json = nlohmann::json;

// ---- Classes ----

std::shared_ptr<ZRDownloader> ZRDownloaderClass::make(const URL& url,
                                                      const ZRDownloadQualities& qualities) const {
    // Gives null when the class has no factory. decodeFromQueue then drops the record, as it does
    // when the factory itself returns null.
    return factory ? factory(url, qualities) : nullptr;
}

// Walks up the superclass links and compares addresses, beginning with the class itself, so a
// class counts as a subclass of itself. Two descriptors with the same name are still different
// classes here.
bool ZRDownloaderClass::isSubclass(const ZRDownloaderClass& other) const {
    for (const ZRDownloaderClass* type = this; type; type = type->superclass) {
        if (type == &other) {
            return true;
        }
    }
    return false;
}

namespace {

// The lists hold plain pointers they do not own: a registered descriptor has to stay alive until
// unregisterClass has removed it. One mutex guards both lists.
struct ClassRegistry {
    std::mutex mutex;
    std::vector<const ZRDownloaderClass*> downloaders;
    std::vector<const ZRDownloaderClass*> extractors;
};

// Created on first use and never deleted, so it can still be used while static objects are
// destroyed at exit.
ClassRegistry& classRegistry() {
    static auto* registry = new ClassRegistry();
    return *registry;
}

}  // namespace

// Chooses the class for an address in a fixed order: refused schemes first, then the registered
// classes in the order they were added, then the playlist and manifest extensions, and last
// whatever isDirectFile accepts. A registered class can therefore take over an address ending in
// .m3u8. Null means that no class applies, which performSelfTest expects for a plain page.
const ZRDownloaderClass* ZRDownloader::downloaderClass(const URL& url) {
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        return nullptr;
    }
    {
        // handlesURL runs while the registry is locked, so a handler must not register, remove or
        // look up classes: that would lock the same mutex twice. The scope ends before the
        // built-in rules, which do not need the registry.
        auto& registry = classRegistry();
        std::lock_guard lock(registry.mutex);
        for (const ZRDownloaderClass* type : registry.downloaders) {
            if (type->handlesURL && type->handlesURL(url)) {
                return type;
            }
        }
    }
    // Lower case first, so "A.M3U8" and "a.m3u8" give the same class. Playlists and manifests are
    // tested before isDirectFile, so they do not end up with the plain HTTP class even if that
    // check would accept them.
    const std::string extension = ZRString::lowercasedASCII(url.pathExtension());
    if (extension == "m3u8" || extension == "m3u") {
        return &HLSDirectDownloader::classDescriptor();
    }
    if (extension == "mpd") {
        return &DASHDirectDownloader::classDescriptor();
    }
    if (ZRPathUtilities::isDirectFile(url)) {
        return &HTTPDirectDownloader::classDescriptor();
    }
    return nullptr;
}

// Returns a copy with the three built-in classes in front, so callers can walk it without holding
// the lock. The order matters to the lookup by name, which takes the first match.
std::vector<const ZRDownloaderClass*> ZRDownloader::availableDownloaders() {
    std::vector<const ZRDownloaderClass*> classes = {&HTTPDirectDownloader::classDescriptor(),
                                                     &HLSDirectDownloader::classDescriptor(),
                                                     &DASHDirectDownloader::classDescriptor()};
    auto& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    classes.insert(classes.end(), registry.downloaders.begin(), registry.downloaders.end());
    return classes;
}

std::vector<const ZRDownloaderClass*> ZRDownloader::availableExtractors() {
    auto& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.extractors;
}

// Adding the same descriptor twice leaves one entry, compared by address. The order of
// registration is the order in which downloaderClass asks the handlers.
void ZRDownloader::registerDownloaderClass(const ZRDownloaderClass& type) {
    auto& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    if (std::find(registry.downloaders.begin(), registry.downloaders.end(), &type) ==
        registry.downloaders.end()) {
        registry.downloaders.push_back(&type);
    }
}

void ZRDownloader::registerExtractor(const ZRDownloaderClass& type) {
    auto& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    if (std::find(registry.extractors.begin(), registry.extractors.end(), &type) ==
        registry.extractors.end()) {
        registry.extractors.push_back(&type);
    }
}

// Removes the class from both lists; one that is in neither changes nothing. The built-in classes
// do not depend on these lists and stay available.
void ZRDownloader::unregisterClass(const ZRDownloaderClass& type) {
    auto& registry = classRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.downloaders, &type);
    std::erase(registry.extractors, &type);
}

// decodeFromQueue uses this to find the class a record was saved with. A registered class that
// bears the name of a built-in one is not found this way, since availableDownloaders puts the
// built-in ones first; performSelfTest checks for such a clash.
const ZRDownloaderClass* ZRDownloader::downloaderClass(std::string_view name) {
    for (const ZRDownloaderClass* type : availableDownloaders()) {
        if (type->name == name) {
            return type;
        }
    }
    return nullptr;
}

// Goes through every check even after one has failed, so a single run logs all the failures. The
// class checks use the live registry: a registered class that claims one of the sample addresses
// makes the test fail.
bool ZRDownloader::performSelfTest() {
    bool passed = true;
    const auto check = [&passed](bool condition, std::string_view what) {
        if (!condition) {
            ZRLog("Engine self-test failed: " + std::string(what));
            passed = false;
        }
    };
    const auto classOf = [](std::string_view text) -> const ZRDownloaderClass* {
        auto url = URL::fromString(text);
        return url ? downloaderClass(*url) : nullptr;
    };
    check(classOf("https://example.com/a.mp4") == &HTTPDirectDownloader::classDescriptor(),
          "direct file class");
    check(classOf("https://example.com/a.m3u8") == &HLSDirectDownloader::classDescriptor(), "playlist class");
    check(classOf("https://example.com/a.mpd") == &DASHDirectDownloader::classDescriptor(), "manifest class");
    check(classOf("https://example.com/watch") == nullptr, "page without a class");
    check(classOf("ftp://example.com/a.mp4") == nullptr, "scheme refused");
    check(DASHDirectDownloader::classDescriptor().isSubclass(HTTPDirectDownloader::classDescriptor()),
          "class hierarchy");
    // The name is built with parent steps, a slash and a leading dot on purpose. It must come out
    // as one path component, because destinationURL relies on that.
    check(ZRPathUtilities::sanitizedFileName("../../x/.y", "mp4").find('/') == std::string::npos,
          "file names keep to one folder");
    // The count is fixed here, so adding or removing an error kind means changing this number too.
    check(ZRError::allCases().size() == 17, "seventeen error kinds");
    for (const ZRDownloaderClass* type : availableDownloaders()) {
        check(downloaderClass(type->name) == type, "class names are unique");
    }
    return passed;
}

std::string_view ZRDownloader::description(State state) {
    switch (state) {
        case State::processing:
            return "processing";
        case State::ready:
            return "ready";
        case State::paused:
            return "paused";
        case State::downloading:
            return "downloading";
        case State::postprocessing:
            return "postprocessing";
        case State::finished:
            return "finished";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& stream, ZRDownloader::State state) {
    return stream << ZRDownloader::description(state);
}

const std::vector<ZRDownloader::Priority>& ZRDownloader::allPriorities() {
    static const std::vector<Priority> cases = {Priority::high, Priority::normal, Priority::low,
                                                Priority::manual};
    return cases;
}

std::string ZRDownloader::localizedName(Priority priority) {
    switch (priority) {
        case Priority::high:
            return Localized("High");
        case Priority::normal:
            return Localized("Normal");
        case Priority::low:
            return Localized("Low");
        case Priority::manual:
            return Localized("Don't Start Automatically");
    }
    // An empty name for a value outside the enumerators. As the switch has no default label, a
    // compiler can warn when a new priority is missing from it.
    return {};
}

const std::vector<ZRDownloader::PostProcessingOption>& ZRDownloader::allPostProcessingOptions() {
    static const std::vector<PostProcessingOption> cases = {PostProcessingOption::defaultPreference,
                                                            PostProcessingOption::none,
                                                            PostProcessingOption::mp4,
                                                            PostProcessingOption::audioOnly,
                                                            PostProcessingOption::morvane,
                                                            PostProcessingOption::customScript};
    return cases;
}

std::string ZRDownloader::localizedName(PostProcessingOption option) {
    switch (option) {
        case PostProcessingOption::defaultPreference:
            return Localized("Default");
        case PostProcessingOption::none:
            return Localized("No Postprocessing");
        case PostProcessingOption::mp4:
            return Localized("MP4");
        case PostProcessingOption::audioOnly:
            return Localized("Audio Only");
        case PostProcessingOption::morvane:
            return Localized("Send to Morvane");
        case PostProcessingOption::customScript:
            return Localized("Custom Script");
    }
    return {};
}

// Turns the choice made for one download into a concrete preference. The default option is looked
// up on each call, so a changed preference also reaches downloads that were added before the
// change. A value outside the enumerators gives no post-processing.
ZRPostprocessingPreference ZRDownloader::applicablePostProcessingPreference(PostProcessingOption option) {
    switch (option) {
        case PostProcessingOption::defaultPreference:
            return ZRPreferences::shared().get(ZRCorePreferences::postprocessingPreference);
        case PostProcessingOption::none:
            return ZRPostprocessingPreference::none;
        case PostProcessingOption::mp4:
            return ZRPostprocessingPreference::mp4;
        case PostProcessingOption::audioOnly:
            return ZRPostprocessingPreference::audioOnly;
        case PostProcessingOption::morvane:
            return ZRPostprocessingPreference::morvane;
        case PostProcessingOption::customScript:
            return ZRPostprocessingPreference::customScript;
    }
    return ZRPostprocessingPreference::none;
}

// The text is joined from adjacent literals, so LUMORA_VERSION has to expand to a quoted string.
const std::string& ZRDownloader::defaultUserAgent() {
    static const std::string agent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
        "Safari/605.1.15 "
        "Lumora/" LUMORA_VERSION;
    return agent;
}

// ---- Values ----

namespace {

// Shows about three digits from 1000 bytes up: 1,500 becomes "1.50 KB", 15,300 becomes "15.3 KB"
// and 250,000 becomes "250 KB". Below that the exact count is shown, with a singular for 1.
std::string formatBytes(std::uint64_t bytes) {
    // Powers of 1000, as file sizes are shown to people.
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    if (bytes < 1000) {
        return std::to_string(bytes) + " " + (bytes == 1 ? std::string("byte") : std::string(units[0]));
    }
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at the last unit of the table, so a still larger size keeps a long number: 5,000 TB
    // shows as "5000 TB". Without the limit the index would run past the array.
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text,
                  value < 10    ? "%.2f %s"
                  : value < 100 ? "%.1f %s"
                                : "%.0f %s",
                  value, units[unit]);
    return text;
}

// Rounds to whole seconds first and gets coarser with length: 45 gives "45 seconds" and 5,430
// gives "1 h 30 min".
std::string formatDuration(double seconds) {
    const auto total = static_cast<long long>(std::llround(seconds));
    if (total < 60) {
        return std::to_string(total) + " " + Localized(total == 1 ? "second" : "seconds");
    }
    if (total < 3600) {
        // Adding half a minute rounds to the nearest one: (89 + 30) / 60 is 1 and (90 + 30) / 60
        // is 2. From an hour up the minutes are cut instead, so that part stays below 60.
        const auto minutes = (total + 30) / 60;
        return std::to_string(minutes) + " " + Localized(minutes == 1 ? "minute" : "minutes");
    }
    const auto hours = total / 3600;
    const auto minutes = (total % 3600) / 60;
    return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
}

// A missing key and a value of another type both give nullopt. The type is tested because get
// throws on a mismatch, and one odd field must not cost the whole record.
std::optional<std::string> jsonString(const json& record, const char* key) {
    if (auto found = record.find(key); found != record.end() && found->is_string()) {
        return found->get<std::string>();
    }
    return std::nullopt;
}

// Also gives nullopt when the text is there but URL::fromString cannot read it.
std::optional<URL> jsonURL(const json& record, const char* key) {
    if (auto text = jsonString(record, key)) {
        return URL::fromString(*text);
    }
    return std::nullopt;
}

template <class T>
std::optional<T> jsonNumber(const json& record, const char* key) {
    return ZRQueueFile::number<T>(record, key);
}

// A missing key or a value that is not a boolean reads as false.
bool jsonBool(const json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

// GLib returns allocated text that the caller must free, hence the copy before g_free. The result
// is in upper case.
std::string newUUID() {
    gchar* text = g_uuid_string_random();
    std::string uuid(text);
    g_free(text);
    for (char& c : uuid) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return uuid;
}

}  // namespace

// Derives what a display needs from three numbers. With 250,000 of 1,000,000 bytes at 50,000 per
// second the fraction is 0.25, the remaining time 750,000 / 50,000 = 15 seconds and the text "250
// KB of 1.00 MB (50.0 KB/s) - 15 seconds remaining". With an unknown or zero expected size the
// fraction and the remaining time are not set, and the text has only the completed bytes and the
// speed, if there is one.
ZRDownloader::Progress ZRDownloader::Progress::make(std::uint64_t completed,
                                                    std::optional<std::uint64_t> expected,
                                                    double bytesPerSecond) {
    Progress progress;
    progress.completedBytes = completed;
    progress.expectedBytes = expected;
    progress.bytesPerSecond = bytesPerSecond;
    if (expected && *expected > 0) {
        // Capped at 1, because more bytes can arrive than were expected.
        progress.fraction = std::min(1.0, static_cast<double>(completed) / static_cast<double>(*expected));
        // The subtraction is unsigned: without the second test, a completed count above the
        // expected one would wrap round to a huge remaining time.
        if (bytesPerSecond > 0 && *expected >= completed) {
            progress.remainingSeconds = static_cast<double>(*expected - completed) / bytesPerSecond;
        }
        progress.text = formatBytes(completed) + " " + Localized("of") + " " + formatBytes(*expected);
    } else {
        progress.text = formatBytes(completed);
    }
    if (bytesPerSecond > 0) {
        progress.text += " (" + formatBytes(static_cast<std::uint64_t>(bytesPerSecond)) + "/s)";
    }
    if (progress.remainingSeconds) {
        progress.text += " - " + formatDuration(*progress.remainingSeconds) + " " + Localized("remaining");
    }
    return progress;
}

std::string ZRDownloader::Progress::formattedByteCount(std::uint64_t bytes) {
    return formatBytes(bytes);
}

std::string ZRDownloader::SizeInformation::totalSizeString() const {
    return totalBytes ? formatBytes(*totalBytes) : std::string();
}

// Writes the metadata under the keys decodeFromQueue reads back, so a renamed key has to change in
// both places. Unset values are left out and come back as unset; the two flags at the end are
// written in every case.
json ZRDownloader::Metadata::dictionaryRepresentation() const {
    json record = json::object();
    if (title) {
        record["title"] = *title;
    }
    if (previewImageURL) {
        record["previewImageURL"] = previewImageURL->absoluteString();
    }
    if (playlistInformation) {
        json playlist = {{"index", playlistInformation->index},
                         {"count", playlistInformation->count},
                         {"isMultiPartVideo", playlistInformation->isMultiPartVideo}};
        if (playlistInformation->name) {
            playlist["name"] = *playlistInformation->name;
        }
        record["playlist"] = playlist;
    }
    if (artist) {
        record["artist"] = *artist;
    }
    if (showName) {
        record["showName"] = *showName;
    }
    if (duration) {
        record["duration"] = *duration;
    }
    record["wasRenamed"] = wasRenamed;
    record["hasCustomTitle"] = hasCustomTitle;
    return record;
}

// Fetches the preview and hands over its raw bytes, or null for a missing address, a refused
// scheme, a failed request, a status outside 200 to 299 or an empty body. The request holds only
// the completion, not this Metadata, which may be gone by the time the answer comes.
void ZRDownloader::Metadata::loadPreviewImage(std::function<void(Image)> completion) const {
    if (!previewImageURL || !ZRPathUtilities::isDownloadableScheme(*previewImageURL)) {
        // Posted rather than called directly, so the completion does not run inside the caller's
        // own call on the main thread.
        DispatchQueue::main().async([completion = std::move(completion)] { completion(nullptr); });
        return;
    }
    auto request = ZRHTTPClient::Request::get(previewImageURL->absoluteString());
    request.headers.set("User-Agent", defaultUserAgent());
    // On this path the completion runs wherever the HTTP client calls back; nothing here moves it
    // to the main thread.
    ZRHTTPClient::shared().start(
        std::move(request), [completion = std::move(completion)](ZRHTTPClient::Result result) {
            if (!result.ok() || result.response.statusCode / 100 != 2 || result.response.body.empty()) {
                completion(nullptr);
                return;
            }
            const auto& body = result.response.body;
            completion(std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end()));
        });
}

// ---- The download ----

ZRDownloader::ZRDownloader(const URL& url, const ZRDownloadQualities& qualities)
    : _url(url), _uuid(newUUID()), _qualities(qualities) {
    // The preferred quality is only asked for when there is something to choose from.
    // decodeFromQueue builds its downloads with empty qualities, which leaves the selection unset
    // here.
    if (!qualities.isEmpty()) {
        _selectedQuality = qualities.preferredQuality();
    }
    _selectedSubtitleQuality = ZRSubtitleSelection::automaticTrack(qualities.subtitleQualities);
}

ZRDownloader::~ZRDownloader() = default;

// The ID is the address itself, so two downloads of one address share it; the UUID tells them
// apart.
std::string ZRDownloader::downloadID() const {
    return _url.absoluteString();
}

// Reads the fields directly under one lock, so state, bytes and error belong to the same moment.
// The getters must not be used inside, as they take the same lock.
std::string ZRDownloader::downloadDebugInfo() const {
    std::lock_guard lock(_mutex);
    std::string info = std::string(downloaderClassOfInstance().name) + ", state " +
                       std::string(description(_state)) + ", " + std::to_string(_progress.completedBytes) +
                       " bytes";
    if (_progress.expectedBytes) {
        info += " of " + std::to_string(*_progress.expectedBytes);
    }
    if (_error) {
        info += ", error " + _error->description();
    }
    return info;
}

std::string ZRDownloader::description() const {
    // Logged: the address without the passwords and tokens it may carry.
    return "<" + std::string(downloaderClassOfInstance().name) + " " + _uuid + ": " +
           ZRRedactedURLForLog(_url.absoluteString()) + ">";
}

ZRDownloader::State ZRDownloader::state() const {
    std::lock_guard lock(_mutex);
    return _state;
}

std::optional<ZRError> ZRDownloader::error() const {
    std::lock_guard lock(_mutex);
    return _error;
}

ZRDownloader::Metadata ZRDownloader::metadata() const {
    std::lock_guard lock(_mutex);
    return _metadata;
}

// An unchanged value sends no event, so a transfer may report the same metadata repeatedly through
// reportMetadata. Both events go out after the lock is released.
void ZRDownloader::setMetadata(Metadata metadata) {
    onMainThread([metadata = std::move(metadata)](ZRDownloader& self) {
        {
            std::lock_guard lock(self._mutex);
            if (self._metadata == metadata) {
                return;
            }
            self._metadata = metadata;
        }
        self.notify(&ZRDownloaderHost::downloaderDidUpdateMetadata);
        self.settingsChanged();
    });
}

ZRDownloader::Progress ZRDownloader::progress() const {
    std::lock_guard lock(_mutex);
    return _progress;
}

ZRDownloader::SizeInformation ZRDownloader::sizeInformation() const {
    std::lock_guard lock(_mutex);
    SizeInformation size;
    size.totalBytes = _progress.expectedBytes;
    size.byteCount = _progress.completedBytes;
    return size;
}

std::optional<URL> ZRDownloader::refererURL() const {
    std::lock_guard lock(_mutex);
    return _refererURL;
}

// The inner braces end the lock before settingsChanged: on the main thread that calls the host at
// once, and a host that reads this download would lock _mutex a second time. The other setters
// that report a change are built the same way.
void ZRDownloader::setRefererURL(std::optional<URL> url) {
    {
        std::lock_guard lock(_mutex);
        _refererURL = std::move(url);
    }
    settingsChanged();
}

std::optional<URL> ZRDownloader::fileURL() const {
    std::lock_guard lock(_mutex);
    return _fileURL;
}

ZRDownloadQualities ZRDownloader::qualities() const {
    std::lock_guard lock(_mutex);
    return _qualities;
}

std::optional<ZRVideoQuality> ZRDownloader::selectedQuality() const {
    std::lock_guard lock(_mutex);
    return _selectedQuality;
}

// Sends the host no event, unlike setQualities.
void ZRDownloader::setSelectedQuality(std::optional<ZRVideoQuality> quality) {
    std::lock_guard lock(_mutex);
    _selectedQuality = std::move(quality);
}

// Replaces the list and the choice under one lock, so the new list never stands beside a choice
// made from the old one.
void ZRDownloader::setQualities(ZRDownloadQualities qualities, std::optional<ZRVideoQuality> selected) {
    {
        std::lock_guard lock(_mutex);
        _qualities = std::move(qualities);
        _selectedQuality = std::move(selected);
    }
    settingsChanged();
}

std::vector<ZRSubtitleQuality> ZRDownloader::subtitleQualities() const {
    std::lock_guard lock(_mutex);
    return _qualities.subtitleQualities;
}

std::optional<ZRSubtitleQuality> ZRDownloader::selectedSubtitleQuality() const {
    std::lock_guard lock(_mutex);
    return _selectedSubtitleQuality;
}

void ZRDownloader::setSelectedSubtitleQuality(std::optional<ZRSubtitleQuality> quality) {
    std::lock_guard lock(_mutex);
    _selectedSubtitleQuality = std::move(quality);
}

std::optional<ZRVideoQuality> ZRDownloader::qualityForQuickLook() const {
    std::lock_guard lock(_mutex);
    return _selectedQuality;
}

ZRDownloader::PostProcessingOption ZRDownloader::postprocessingOption() const {
    std::lock_guard lock(_mutex);
    return _postprocessingOption;
}

void ZRDownloader::setPostprocessingOption(PostProcessingOption option) {
    {
        std::lock_guard lock(_mutex);
        _postprocessingOption = option;
    }
    settingsChanged();
}

std::optional<ZRMorvanePreset> ZRDownloader::morvanePreset() const {
    std::lock_guard lock(_mutex);
    return _morvanePreset;
}

void ZRDownloader::setMorvanePreset(std::optional<ZRMorvanePreset> preset) {
    {
        std::lock_guard lock(_mutex);
        _morvanePreset = std::move(preset);
    }
    settingsChanged();
}

ZRDownloader::Priority ZRDownloader::priority() const {
    std::lock_guard lock(_mutex);
    return _priority;
}

void ZRDownloader::setPriority(Priority priority) {
    {
        std::lock_guard lock(_mutex);
        // Setting the current priority again ends here, without a settings event.
        if (_priority == priority) {
            return;
        }
        _priority = priority;
    }
    settingsChanged();
}

std::optional<URL> ZRDownloader::customDestinationFolderURL() const {
    std::lock_guard lock(_mutex);
    return _customDestinationFolderURL;
}

void ZRDownloader::setCustomDestinationFolderURL(std::optional<URL> folder) {
    {
        std::lock_guard lock(_mutex);
        _customDestinationFolderURL = std::move(folder);
    }
    settingsChanged();
}

// Decides where the file goes. A custom folder wins if it is a local one, and is used as it
// stands, without sorting. Otherwise it is the download folder, which may get subfolders by site
// or playlist as the two preferences say. The path is empty when the download folder has no local
// path, so callers have to test for that.
std::filesystem::path ZRDownloader::destinationFolder() const {
    if (const auto custom = customDestinationFolderURL(); custom && custom->isFileURL()) {
        return custom->fileSystemPath();
    }
    const std::filesystem::path base = ZRCorePreferences::downloadFolderURL().fileSystemPath();
    if (base.empty()) {
        return base;
    }
    const auto& preferences = ZRPreferences::shared();
    const auto playlist = metadata().playlistInformation;
    // The parts of one video are not treated as a playlist here, so no playlist title is passed on
    // for them.
    const std::string playlistTitle =
        playlist && !playlist->isMultiPartVideo ? playlist->name.value_or("") : "";
    return ZRCompanionFiles::sortedFolder(base, siteName(), playlistTitle,
                                          preferences.get(ZRCorePreferences::sortFilesByHost),
                                          preferences.get(ZRCorePreferences::sortFilesByPlaylist));
}

std::optional<std::chrono::system_clock::time_point> ZRDownloader::automaticStopDate() const {
    std::lock_guard lock(_mutex);
    return _automaticStopDate;
}

void ZRDownloader::setAutomaticStopDate(std::optional<std::chrono::system_clock::time_point> date) {
    {
        std::lock_guard lock(_mutex);
        _automaticStopDate = date;
    }
    settingsChanged();
}

std::optional<std::string> ZRDownloader::cookies() const {
    std::lock_guard lock(_mutex);
    return _cookies;
}

void ZRDownloader::setCookies(std::optional<std::string> cookies) {
    {
        std::lock_guard lock(_mutex);
        _cookies = std::move(cookies);
    }
    settingsChanged();
}

std::string ZRDownloader::siteName() const {
    std::optional<std::string> host;
    if (auto referer = refererURL()) {
        host = referer->host();
    }
    if (!host || host->empty()) {
        host = _url.host();
    }
    if (!host) {
        return {};
    }
    return host->rfind("www.", 0) == 0 ? host->substr(4) : *host;
}

// The saved file counts first, since its type can differ from that of the address, for example
// after post-processing.
std::string ZRDownloader::fileNamePathExtension() const {
    if (auto file = fileURL()) {
        return ZRString::lowercasedASCII(file->pathExtension());
    }
    return ZRString::lowercasedASCII(_url.pathExtension());
}

// ---- Commands ----

void ZRDownloader::onMainThread(std::function<void(ZRDownloader&)> work) {
    // Already on the main thread the work runs at once, so a command has taken effect when it
    // returns there; from another thread it is queued and takes effect later. The queued form
    // holds a strong reference, so the download lives until the work is done. For this the object
    // must be owned by a shared_ptr.
    if (DispatchQueue::isMainThread()) {
        work(*this);
        return;
    }
    DispatchQueue::main().async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void ZRDownloader::setHost(std::weak_ptr<ZRDownloaderHost> host) {
    std::lock_guard lock(_mutex);
    _host = std::move(host);
}

// The host is held weakly and made strong only for the length of the call, so it cannot go away in
// the middle. It is called on the current thread and without _mutex, which its calls back into the
// download would take. Without a host the event is dropped.
void ZRDownloader::notify(void (ZRDownloaderHost::*event)(ZRDownloader&)) {
    std::shared_ptr<ZRDownloaderHost> host;
    {
        std::lock_guard lock(_mutex);
        host = _host.lock();
    }
    if (host) {
        ((*host).*event)(*this);
    }
}

// Settings can be changed from any thread; the host hears of it on the main one.
void ZRDownloader::settingsChanged() {
    onMainThread([](ZRDownloader& self) { self.notify(&ZRDownloaderHost::downloaderDidChangeSettings); });
}

// Sets state and error together, so a change without an error clears the old one. When both are
// already the same, nobody is told. Whether a step from one state to another is allowed is not
// tested here; that is up to the callers.
void ZRDownloader::setState(State state, std::optional<ZRError> error) {
    {
        std::lock_guard lock(_mutex);
        if (_state == state && _error == error) {
            return;
        }
        _state = state;
        _error = std::move(error);
    }
    notify(&ZRDownloaderHost::downloaderDidChangeState);
}

// The way into the finished state while the program runs, for success, failure and cancellation
// alike; the absence of an error means success. Without a fileURL an earlier one stays in place.
// _operation is not raised here, so a caller whose work could still report has to raise it first.
void ZRDownloader::finish(std::optional<ZRError> error, std::optional<URL> fileURL) {
    // Post-processing that still runs is told to stop, as its result is no longer wanted. A run
    // that has ended clears this field before it gets here.
    if (_postprocessingCancellation) {
        _postprocessingCancellation->cancel();
        _postprocessingCancellation.reset();
    }
    {
        std::lock_guard lock(_mutex);
        // The file itself stays in _fileURL, where resetForRetry looks for it after a failed
        // post-processing.
        _pendingPostprocessingFile.reset();
        _state = State::finished;
        _error = std::move(error);
        if (fileURL) {
            _fileURL = std::move(fileURL);
        }
        if (!_error) {
            _progress.fraction = 1;
            _progress.bytesPerSecond = 0;
            _progress.remainingSeconds.reset();
            _progress.text = Localized("Finished.");
            // Without an expected size the bytes received are the size, so sizeInformation has a
            // total for the finished download.
            if (!_progress.expectedBytes) {
                _progress.expectedBytes = _progress.completedBytes;
            }
        }
    }
    // In this order the host has already seen the finished state when it is told of the end.
    notify(&ZRDownloaderHost::downloaderDidChangeState);
    notify(&ZRDownloaderHost::downloaderDidFinish);
}

// Ends a successful download after writing the files that go beside it, as far as the preferences
// ask for them: the preview image and a JSON record. Until these are written the download keeps
// its running state. With nothing to write, or without a local path, it finishes at once.
void ZRDownloader::finishWithCompanions(const URL& fileURL) {
    const auto& preferences = ZRPreferences::shared();
    const Metadata metadata = this->metadata();
    const auto thumbnail =
        preferences.get(ZRCorePreferences::saveThumbnails) ? metadata.previewImageURL : std::nullopt;
    const bool writeDetails = preferences.get(ZRCorePreferences::writeMetadataIntoExternalFile);
    const std::filesystem::path media = fileURL.fileSystemPath();
    if ((!thumbnail && !writeDetails) || media.empty()) {
        finish(std::nullopt, fileURL);
        return;
    }
    // Collected before the job starts, because the job has no reference to the download and works
    // only on these copies.
    ZRCompanionFiles::Details details;
    details.title = metadata.title;
    details.pageURL = refererURL();
    details.mediaURL = url();
    // Recorded even when the image itself is not to be saved.
    details.thumbnailURL = metadata.previewImageURL;
    details.artist = metadata.artist;
    if (metadata.playlistInformation) {
        details.playlistTitle = metadata.playlistInformation->name;
    }
    details.duration = metadata.duration;
    // A pause or stop in the meantime raises the number, and the end of this job is then ignored.
    const std::uint64_t operation = currentOperation();
    const auto done = [weak = weak_from_this(), operation, fileURL] {
        DispatchQueue::main().async(weak, [operation, fileURL](ZRDownloader& self) {
            if (self.isCurrent(operation)) {
                ++self._operation;
                self.finish(std::nullopt, fileURL);
            }
        });
    };
    BackgroundJob::start(
        "lumora-companions",
        [media, thumbnail, writeDetails, details, done](BackgroundJob&) mutable {
            if (thumbnail) {
                ZRCompanionFiles::saveThumbnail(media, *thumbnail);
            }
            if (writeDetails) {
                std::error_code code;
                // A size that cannot be read is just left out; the record is written all the same.
                if (const auto size = std::filesystem::file_size(media, code); !code) {
                    details.size = size;
                }
                ZRCompanionFiles::writeBeside(media, "json", ZRCompanionFiles::detailsRecord(details));
            }
            done();
        },
        nullptr,
        [media, done](const std::string& what) {
            // The files beside the media are extras: a failure is logged, and the download still
            // finishes as a success.
            ZRLog("The files beside " + media.filename().string() + " could not be written: " + what);
            done();
        });
}

// Only a ready download starts. In any other state the call does nothing, so a second start in a
// row is ignored.
void ZRDownloader::start() {
    onMainThread([](ZRDownloader& self) {
        {
            std::lock_guard lock(self._mutex);
            if (self._state != State::ready) {
                return;
            }
            self._error.reset();
        }
        // Raised before the work begins, so that startWork hands out the new number and leftovers
        // of an earlier run are recognised as old.
        ++self._operation;
        self.setState(State::downloading);
        // Announced before startWork, because that can fail at once, as startSubtitlesOnly does
        // without a track, and the end must not be reported before the beginning.
        self.notify(&ZRDownloaderHost::downloaderDidBegin);
        self.startWork();
    });
}

// Stops active work without discarding its data or the file pending for post-processing, so that
// resume has something to go on from. A download in any other state is left alone.
void ZRDownloader::pause() {
    onMainThread([](ZRDownloader& self) {
        const State state = self.state();
        if (state != State::downloading && state != State::postprocessing) {
            return;
        }
        // Raised before stopWork, so that whatever the work still reports while it is being
        // stopped no longer counts.
        ++self._operation;
        self.stopWork();
        {
            // Speed and remaining time mean nothing for a paused download; the byte counts and the
            // fraction stay as they are. This comes before setState, so the host finds the settled
            // values when it is told.
            std::lock_guard lock(self._mutex);
            self._progress.bytesPerSecond = 0;
            self._progress.remainingSeconds.reset();
        }
        self.setState(State::paused);
    });
}

// Goes through startWork just as start does, so a download paused during post-processing takes up
// its pending file again instead of starting with the transfer.
void ZRDownloader::resume() {
    onMainThread([](ZRDownloader& self) {
        if (self.state() != State::paused) {
            return;
        }
        ++self._operation;
        self.setState(State::downloading);
        self.notify(&ZRDownloaderHost::downloaderDidBegin);
        self.startWork();
    });
}

// Cancels for good: the partial data goes and the end is reported with a cancellation error.
// Ready, paused and processing downloads can be stopped too; for the last, the raised number makes
// endPreparation ignore the result that is still to come.
void ZRDownloader::stop() {
    onMainThread([](ZRDownloader& self) {
        const State state = self.state();
        if (state == State::finished) {
            return;
        }
        // When endRecording returns true, the rest is left to it. _operation is not raised on this
        // path, so the transfer's own report of its end still counts.
        if (state == State::downloading && self.endRecording()) {
            return;
        }
        ++self._operation;
        if (state == State::downloading || state == State::postprocessing) {
            self.stopWork();
        }
        // Comes after stopWork, because the transfer has to be told to stop before its data is
        // taken away.
        self.discardPartialData();
        self.finish(ZRError(ZRError::ErrorType::cancelled, Localized("The download was cancelled."), false),
                    std::nullopt);
    });
}

// Reset and start run in one turn on the main thread, so no other queued work can come between
// them. A link still being processed is left alone.
void ZRDownloader::restart() {
    onMainThread([](ZRDownloader& self) {
        if (self.state() == State::processing) {
            return;
        }
        self.resetForRetry();
        self.start();
    });
}

// Brings a download back to ready in one of three ways: to repeat only the post-processing, to go
// on from the partial data, or to begin from nothing. Unlike restart it does not switch to the
// main thread and starts no work.
void ZRDownloader::resetForRetry() {
    const State state = this->state();
    if (state == State::processing) {
        return;
    }
    ++_operation;
    if (state == State::downloading || state == State::postprocessing) {
        stopWork();
    }
    const auto failure = error();
    if (state == State::finished && failure && failure->type() == ZRError::ErrorType::postprocessingFailed) {
        // The download itself is done: only the post-processing runs again.
        std::optional<URL> file = fileURL();
        std::error_code ignored;
        // If the file has gone, control falls through to the rule further down, which decides
        // between going on and a new transfer.
        if (file && std::filesystem::is_regular_file(file->fileSystemPath(), ignored)) {
            {
                std::lock_guard lock(_mutex);
                // startWork looks at this field first and so goes straight to post-processing.
                _pendingPostprocessingFile = file;
            }
            setState(State::ready);
            return;
        }
    }
    // A paused or waiting download and one cut off by the network go on from their data.
    const bool continues = state != State::finished
                               ? state != State::downloading && state != State::postprocessing
                               : failure && canContinueAfter(*failure);
    // By state: ready and paused keep their data, while downloading and postprocessing start over.
    // A finished download keeps it only with an error that canContinueAfter accepts, so a
    // successful one is fetched again from the beginning.
    if (!continues) {
        discardPartialData();
        // This lock ends with the block, before setState takes it again.
        std::lock_guard lock(_mutex);
        _progress = Progress();
        _fileURL.reset();
        _pendingPostprocessingFile.reset();
    }
    setState(State::ready);
}

// Ends the preparation for the host at once. prepareLink is not interrupted here; when it returns,
// its old number makes endPreparation do nothing.
void ZRDownloader::cancelPreparation() {
    onMainThread([](ZRDownloader& self) {
        if (self.state() != State::processing) {
            return;
        }
        ++self._operation;
        self.finish(
            ZRError(ZRError::ErrorType::cancelled, Localized("Processing of the link was cancelled."), false),
            std::nullopt);
    });
}

// Opens a preparation and returns the number that endPreparation must be given when it closes. The
// slow part, processLink, belongs between the two, as in prepare.
std::uint64_t ZRDownloader::beginPreparation() {
    ++_operation;
    {
        std::lock_guard lock(_mutex);
        _progress = Progress();
    }
    setState(State::processing);
    return _operation.load();
}

// Turns exceptions into an error value, because prepare runs this on a background thread and has
// no handler of its own. No value means success.
std::optional<ZRError> ZRDownloader::processLink() {
    try {
        return prepareLink();
    } catch (const std::exception& exception) {
        return ZRError(ZRError::ErrorType::unknown, exception.what());
    }
}

// For a download that leaves the queue: active work is stopped, but the state is left as it is and
// no finish is announced from here. Only a download that finished without an error is spared the
// clearing of its data.
void ZRDownloader::abandon() {
    const State state = this->state();
    ++_operation;
    if (state == State::downloading || state == State::postprocessing) {
        stopWork();
    }
    // A failed download's data is of no use once it left the queue, and may take much of the disk.
    if (state != State::finished || error()) {
        discardPartialData();
    }
}

// Like abandon, but the partial data stays. The state is left alone as well: encodeForQueue writes
// a running download as ready, so that the next run can take it up again.
void ZRDownloader::suspendForShutdown() {
    const State state = this->state();
    ++_operation;
    if (state == State::downloading || state == State::postprocessing) {
        stopWork();
    }
}

// Only the current preparation may set the outcome; one that was cancelled or replaced carries an
// older number.
void ZRDownloader::endPreparation(std::uint64_t operation, std::optional<ZRError> failure) {
    if (!isCurrent(operation)) {
        return;
    }
    if (failure) {
        finish(std::move(failure), std::nullopt);
    } else {
        setState(State::ready);
    }
}

// Runs the whole preparation. On the main thread it only hands the work to a background queue, and
// true then means no more than that. Elsewhere it blocks until the link is processed and returns
// whether the download is ready. A download that is downloading, paused or in post-processing is
// refused with false.
bool ZRDownloader::prepare() {
    // Keeps the download alive through the slow part, even if its other owners let go of it.
    auto self = shared_from_this();
    if (DispatchQueue::isMainThread()) {
        DispatchQueue::global().async([self] { self->prepare(); });
        return true;
    }
    std::optional<std::uint64_t> operation;
    // The test of the state and beginPreparation form one step on the main thread, so no command
    // can start the download between them. Capturing by reference works because the call returns
    // only after the lambda has run.
    DispatchQueue::main().syncOrNow([&] {
        const State state = self->state();
        if (state == State::downloading || state == State::paused || state == State::postprocessing) {
            return;
        }
        operation = self->beginPreparation();
    });
    if (!operation) {
        return false;
    }
    const std::optional<ZRError> failure = self->processLink();
    DispatchQueue::main().syncOrNow([&] { self->endPreparation(*operation, failure); });
    return self->state() == State::ready;
}

// ---- Reports ----

void ZRDownloader::reportProgress(std::uint64_t operation, const Progress& progress) {
    onMainThread([operation, progress](ZRDownloader& self) {
        const State state = self.state();
        // Reports queue up behind other work on the main thread, so one sent before a pause may
        // run after it. The number turns it away, and the state test keeps progress to the times
        // when work is running.
        if (!self.isCurrent(operation) || (state != State::downloading && state != State::postprocessing)) {
            return;
        }
        {
            std::lock_guard lock(self._mutex);
            self._progress = progress;
        }
        self.notify(&ZRDownloaderHost::downloaderDidUpdateProgress);
    });
}

void ZRDownloader::reportMetadata(std::uint64_t operation, const Metadata& metadata) {
    onMainThread([operation, metadata](ZRDownloader& self) {
        // setMetadata runs at once here, as this is already the main thread, so nothing can raise
        // the number between the check and the change.
        if (self.isCurrent(operation)) {
            self.setMetadata(metadata);
        }
    });
}

// Takes no operation number and is accepted in every state, as a file can also be moved after the
// download has ended.
void ZRDownloader::fileDidMove(const URL& fileURL) {
    onMainThread([fileURL](ZRDownloader& self) {
        {
            std::lock_guard lock(self._mutex);
            self._fileURL = fileURL;
        }
        self.settingsChanged();
    });
}

// Passing no address clears the one held before, whereas in finish it leaves it in place.
void ZRDownloader::reportFileURL(std::uint64_t operation, std::optional<URL> fileURL) {
    onMainThread([operation, fileURL = std::move(fileURL)](ZRDownloader& self) {
        if (!self.isCurrent(operation)) {
            return;
        }
        {
            std::lock_guard lock(self._mutex);
            self._fileURL = fileURL;
        }
        self.settingsChanged();
    });
}

// The end of a successful transfer. Raising the number turns away a second report from the same
// transfer. The file then goes to post-processing if that is wanted, and otherwise on to the
// companion files and the end.
void ZRDownloader::reportFinished(std::uint64_t operation, const URL& fileURL) {
    onMainThread([operation, fileURL](ZRDownloader& self) {
        if (!self.isCurrent(operation)) {
            return;
        }
        ++self._operation;
        if (!self.beginPostprocessing(fileURL)) {
            self.finishWithCompanions(fileURL);
        }
    });
}

// Hands the file to a background job, or returns false with nothing changed when no
// post-processing is asked for. The job is tied to the number that is current here, so callers
// raise _operation beforehand. The cancellation object is shared by the download, the job and the
// handler of its result, which lets stopWork reach a running job.
bool ZRDownloader::beginPostprocessing(const URL& fileURL) {
    const auto request = ZRPostprocessor::requestFor(*this, fileURL.fileSystemPath());
    if (!request) {
        return false;
    }
    auto cancellation = std::make_shared<ZRProcessCancellation>();
    _postprocessingCancellation = cancellation;
    const std::uint64_t operation = currentOperation();
    {
        std::lock_guard lock(_mutex);
        // Kept until finish, so that a pause or a saved queue leads back to post-processing
        // without a new transfer.
        _pendingPostprocessingFile = fileURL;
        _fileURL = fileURL;
        _progress.bytesPerSecond = 0;
        _progress.remainingSeconds.reset();
        _progress.text = Localized("Postprocessing...");
    }
    setState(State::postprocessing);
    settingsChanged();
    const auto finishWith = [weak = weak_from_this(), cancellation,
                             operation](ZRPostprocessor::Outcome outcome) {
        DispatchQueue::main().async(
            weak, [outcome = std::move(outcome), cancellation, operation](ZRDownloader& self) {
                // Tested on the main thread, where pause and stop run too, so neither can slip in
                // between this test and the finish.
                if (cancellation->isCancelled() || !self.isCurrent(operation)) {
                    return;
                }
                ++self._operation;
                // Cleared before the end is handled, since finish would otherwise cancel a run
                // that is already over.
                self._postprocessingCancellation.reset();
                if (outcome.error) {
                    ZRLog("Post-processing of " + self.uuid() + " failed: " + outcome.error->description());
                    // The file is passed along with the error, so that resetForRetry can offer it
                    // to post-processing again.
                    self.finish(outcome.error, URL::fileURL(outcome.file));
                } else {
                    self.finishWithCompanions(URL::fileURL(outcome.file));
                }
            });
    };
    BackgroundJob::start(
        "lumora-postproc",
        [request = *request, cancellation, finishWith](BackgroundJob&) {
            finishWith(ZRPostprocessor::shared().run(request, *cancellation));
        },
        nullptr,
        [file = request->file, finishWith](const std::string& what) {
            // A job that broke off reports the file it was given, so the result of the transfer is
            // not lost with it.
            finishWith({file, ZRError(ZRError::ErrorType::postprocessingFailed, what)});
        });
    return true;
}

// Shared by start and resume. A file waiting for post-processing comes first, then the preference
// for subtitles only, which is read anew each time, and last the transfer itself.
void ZRDownloader::startWork() {
    std::optional<URL> pending;
    {
        std::lock_guard lock(_mutex);
        pending = _pendingPostprocessingFile;
    }
    if (pending && beginPostprocessing(*pending)) {
        return;
    }
    if (ZRPreferences::shared().get(ZRCorePreferences::downloadSubtitlesOnly)) {
        startSubtitlesOnly();
        return;
    }
    startTransfer();
}

// Tells whatever may be running to stop; callers raise _operation first. stopTransfer is called in
// every case, also when only post-processing or subtitles were active, so it has to cope with no
// transfer running.
void ZRDownloader::stopWork() {
    if (_postprocessingCancellation) {
        _postprocessingCancellation->cancel();
        _postprocessingCancellation.reset();
    }
    if (_subtitlesCancellation) {
        _subtitlesCancellation->store(true);
        _subtitlesCancellation.reset();
    }
    stopTransfer();
}

// Saves one subtitle track in place of the media: the selected one, or else the first in the list.
// Success goes straight to finish, without post-processing or companion files.
void ZRDownloader::startSubtitlesOnly() {
    const std::uint64_t operation = currentOperation();
    std::optional<ZRSubtitleQuality> track = selectedSubtitleQuality();
    if (!track) {
        const auto tracks = subtitleQualities();
        if (!tracks.empty()) {
            track = tracks.front();
        }
    }
    if (!track) {
        reportFailure(operation, ZRError(ZRError::ErrorType::unsupportedContent,
                                         Localized("The video has no subtitles, and only subtitles are to "
                                                   "be downloaded.")));
        return;
    }
    const auto folder = ZRSegmentedDownload::destinationFolder(*this);
    if (!folder) {
        reportFailure(operation, ZRError(ZRError::ErrorType::fileSystem,
                                         Localized("The destination folder is not a local folder.")));
        return;
    }
    const Metadata metadata = this->metadata();
    // An empty title counts as none, and the name then comes from the address. Name and folder are
    // settled before the job starts, so the job needs no access to the download.
    const std::string name = FileNameTokenizer::baseName(*this,
                                                         metadata.title && !metadata.title->empty()
                                                             ? *metadata.title
                                                             : ZRSegmentedDownload::titleFromURL(url()),
                                                         {});
    // This flag does not interrupt the saving. It is looked at only when the job is done, to
    // decide whether the saved file stays.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    _subtitlesCancellation = cancelled;
    {
        std::lock_guard lock(_mutex);
        _progress = Progress();
        _progress.text = Localized("Downloading subtitles...");
    }
    notify(&ZRDownloaderHost::downloaderDidUpdateProgress);
    using Outcome = std::variant<std::filesystem::path, ZRError>;
    const auto finishWith = [weak = weak_from_this(), cancelled, operation](Outcome outcome) {
        // Not tied to the download's lifetime: a file saved for a download that
        // is gone meanwhile must still go.
        DispatchQueue::main().async([weak, outcome = std::move(outcome), cancelled, operation] {
            auto self = weak.lock();
            const auto* file = std::get_if<std::filesystem::path>(&outcome);
            if (!self || cancelled->load() || !self->isCurrent(operation)) {
                if (file) {
                    // Paused or stopped meanwhile: a later start saves it again.
                    std::error_code ignored;
                    std::filesystem::remove(*file, ignored);
                }
                return;
            }
            self->_subtitlesCancellation.reset();
            // _operation has not been raised yet on this path, because reportFailure checks the
            // number and raises it itself.
            if (!file) {
                self->reportFailure(operation, std::get<ZRError>(outcome));
                return;
            }
            ++self->_operation;
            std::error_code ignored;
            const auto size = std::filesystem::file_size(*file, ignored);
            {
                std::lock_guard lock(self->_mutex);
                // The size is only known now, so it goes in as completed bytes with nothing
                // expected, and finish then takes it as the total. A size that cannot be read
                // counts as 0.
                self->_progress = Progress::make(ignored ? 0 : size, std::nullopt, 0);
            }
            self->finish(std::nullopt, URL::fileURL(*file));
        });
    };
    BackgroundJob::start(
        "lumora-subtitles",
        [track = *track, folder = *folder, name, finishWith](BackgroundJob&) {
            // A parser error already carries a ZRError with the cause. Any other exception is left
            // to the job's failure handler, which reports it as unknown.
            try {
                finishWith(ZRSubtitleSelection::saveAlone(track, folder, name));
            } catch (const ZRSubtitleParser::Error& error) {
                finishWith(error.error());
            }
        },
        nullptr,
        [finishWith](const std::string& what) { finishWith(ZRError(ZRError::ErrorType::unknown, what)); });
}

// Moves what a failed transfer left behind into the destination folder and then finishes with the
// original error. reportFailure has raised _operation before; the number read here belongs to this
// move, so a pause or stop in the meantime keeps it from ending the download.
void ZRDownloader::keepPartialDataAndFail(const ZRError& error) {
    // Not a local folder: the download folder's own URL is refused below as such.
    const std::filesystem::path path = destinationFolder();
    const URL folder = path.empty() ? ZRCorePreferences::downloadFolderURL() : URL::fileURL(path, true);
    const std::uint64_t operation = currentOperation();
    std::weak_ptr<ZRDownloader> weak = weak_from_this();
    const auto finishWith = [weak, operation, error](std::optional<URL> kept) {
        DispatchQueue::main().async(weak, [operation, error, kept](ZRDownloader& self) {
            if (!self.isCurrent(operation)) {
                return;
            }
            ++self._operation;
            if (kept) {
                // The data is the user's file now; a retry begins afresh.
                self.discardPartialData();
            }
            self.finish(error, kept);
        });
    };
    // Off the main thread: a move to another file system copies the data.
    BackgroundJob::start(
        "lumora-keep",
        [weak, folder, finishWith](BackgroundJob&) {
            std::optional<URL> kept;
            // A strong reference for the length of the moves. If the download is already gone,
            // nothing is moved.
            if (auto self = weak.lock()) {
                for (const auto& data : self->partialDataOfFailedTransfer()) {
                    std::error_code code;
                    const auto size = std::filesystem::file_size(data.file, code);
                    // Files that are missing, unreadable or empty are not worth keeping.
                    if (code || size == 0) {
                        continue;
                    }
                    try {
                        // The last argument asks for a free name only, without creating the file,
                        // because moveIntoPlace brings the real one.
                        const URL target = ZRDestinationManager::shared().destinationURL(
                            data.baseName, folder, self->url(), data.pathExtension, false);
                        const auto path = target.fileSystemPath();
                        auto moved = ZRSegmentedDownload::moveIntoPlace(data.file, path.parent_path(),
                                                                        path.filename().string());
                        if (auto* placed = std::get_if<std::filesystem::path>(&moved)) {
                            // The first file placed becomes the download's file. Further ones are
                            // moved as well but are not recorded.
                            if (!kept) {
                                kept = URL::fileURL(*placed);
                            }
                        } else {
                            // A failure concerns this file alone; the loop goes on with the next.
                            ZRLog("The data of failed download " + self->uuid() +
                                  " could not be kept: " + std::get<ZRError>(moved).description());
                        }
                    } catch (const ZRDestinationManager::Error& failure) {
                        ZRLog("The data of failed download " + self->uuid() +
                              " could not be kept: " + failure.what());
                    }
                }
            }
            // Also reached with nothing kept. The partial data is then not discarded, and a retry
            // may be able to go on from it.
            finishWith(kept);
        },
        nullptr, [finishWith](const std::string&) { finishWith(std::nullopt); });
}

// For a transfer that goes over to post-processing by itself, without beginPostprocessing. The
// number is not raised, so the same transfer can still report its progress and its end.
void ZRDownloader::reportPostprocessing(std::uint64_t operation) {
    onMainThread([operation](ZRDownloader& self) {
        if (self.isCurrent(operation) && self.state() == State::downloading) {
            self.setState(State::postprocessing);
        }
    });
}

// The end of a failed step; raising the number makes this the last report accepted from it. After
// a cancellation no partial data is moved to the destination folder, whatever the preference says.
void ZRDownloader::reportFailure(std::uint64_t operation, const ZRError& error) {
    onMainThread([operation, error](ZRDownloader& self) {
        if (!self.isCurrent(operation)) {
            return;
        }
        ++self._operation;
        ZRLog("Download " + self.uuid() + " failed: " + error.description());
        if (!error.isCancellation() &&
            ZRPreferences::shared().get(ZRCorePreferences::keepsFilesOfFailedDownloads)) {
            self.keepPartialDataAndFail(error);
            return;
        }
        self.finish(error, std::nullopt);
    });
}

// ---- The saved queue ----

json ZRDownloader::encodeForQueue() const {
    // Writes the fields decodeFromQueue reads, under the same keys, so the two methods have to
    // change together. The list of qualities and the selected quality are not written here.
    // Optional values are left out when unset.
    json record;
    record["class"] = std::string(downloaderClassOfInstance().name);
    record["uuid"] = _uuid;
    record["url"] = _url.absoluteString();
    {
        std::lock_guard lock(_mutex);
        State state = _state;
        // No preparation, transfer or post-processing survives the end of the program, so these
        // states are written as ready to begin again. Paused and finished are written as they are.
        if (state == State::processing || state == State::downloading || state == State::postprocessing) {
            state = State::ready;
        }
        record["state"] = static_cast<int>(state);
        if (_error) {
            record["error"] = {{"type", _error->rawType()},
                               {"text", _error->text()},
                               {"hasDetailedText", _error->hasDetailedText()}};
        }
        record["metadata"] = _metadata.dictionaryRepresentation();
        if (_refererURL) {
            record["refererURL"] = _refererURL->absoluteString();
        }
        if (_fileURL) {
            record["fileURL"] = _fileURL->absoluteString();
        }
        record["priority"] = static_cast<int>(_priority);
        record["postprocessingOption"] = static_cast<int>(_postprocessingOption);
        if (_morvanePreset) {
            record["morvanePreset"] = {{"identifier", _morvanePreset->identifier},
                                       {"name", _morvanePreset->name},
                                       {"kind", _morvanePreset->kind}};
        }
        if (_customDestinationFolderURL) {
            record["customDestinationFolderURL"] = _customDestinationFolderURL->absoluteString();
        }
        if (_automaticStopDate) {
            // Seconds since the epoch as a floating-point number; decodeFromQueue reads it back
            // through ZRQueueFile::date.
            record["automaticStopDate"] =
                std::chrono::duration<double>(_automaticStopDate->time_since_epoch()).count();
        }
        if (_cookies) {
            record["cookies"] = *_cookies;
        }
        if (_pendingPostprocessingFile) {
            record["postprocessingFile"] = _pendingPostprocessingFile->absoluteString();
        }
        if (_selectedSubtitleQuality) {
            const auto& track = *_selectedSubtitleQuality;
            // A format without a raw value is written as -1, which is also what decodeFromQueue
            // assumes for a missing one.
            json subtitle = {{"url", track.url.absoluteString()},
                             {"format", track.format.rawValue().value_or(-1)}};
            if (track.title) {
                subtitle["title"] = *track.title;
            }
            if (track.language) {
                subtitle["language"] = *track.language;
            }
            record["selectedSubtitle"] = subtitle;
        }
        record["completedBytes"] = _progress.completedBytes;
        if (_progress.expectedBytes) {
            record["expectedBytes"] = *_progress.expectedBytes;
        }
    }
    // Called after the lock is released, so that it can use the getters.
    encodeTransferState(record);
    return record;
}

// Rebuilds a download from a record that may be incomplete. Without a known class, a readable
// address and a UUID there is no download, and null comes back. The other fields read here have a
// fallback, so one bad value does not cost the download.
std::shared_ptr<ZRDownloader> ZRDownloader::decodeFromQueue(const json& record) {
    if (!record.is_object()) {
        return nullptr;
    }
    const auto className = jsonString(record, "class");
    const ZRDownloaderClass* type = className ? downloaderClass(*className) : nullptr;
    const auto url = jsonURL(record, "url");
    const auto uuid = jsonString(record, "uuid");
    if (!type || !url || !uuid || uuid->empty()) {
        return nullptr;
    }
    auto downloader = type->make(*url, ZRDownloadQualities::empty());
    if (!downloader) {
        return nullptr;
    }
    ZRDownloader& d = *downloader;
    // Replaces the random UUID from the constructor, so the download keeps its identity from one
    // run to the next.
    d._uuid = *uuid;
    {
        std::lock_guard lock(d._mutex);
        const int state = jsonNumber<int>(record, "state").value_or(1);
        // 2 stands for paused and 5 for finished. Every other number becomes ready, and so does a
        // missing one, since no work is running right after loading.
        d._state = state == 2 ? State::paused : state == 5 ? State::finished : State::ready;
        if (auto error = record.find("error"); error != record.end() && error->is_object()) {
            // A missing type is read as 0, and a number fromRawValue does not know becomes the
            // unknown kind, so a recorded error stays an error.
            const auto type = ZRError::fromRawValue(jsonNumber<int>(*error, "type").value_or(0));
            d._error = ZRError(type.value_or(ZRError::ErrorType::unknown),
                               jsonString(*error, "text").value_or(""), jsonBool(*error, "hasDetailedText"));
        }
        if (d._state == State::finished && !d._error && !jsonURL(record, "fileURL")) {
            // A finished download without its file cannot be shown as a success.
            d._error = ZRError(ZRError::ErrorType::fileMissing, Localized("The downloaded file is missing."));
        }
        if (auto metadata = record.find("metadata"); metadata != record.end() && metadata->is_object()) {
            d._metadata.title = jsonString(*metadata, "title");
            d._metadata.previewImageURL = jsonURL(*metadata, "previewImageURL");
            d._metadata.artist = jsonString(*metadata, "artist");
            d._metadata.showName = jsonString(*metadata, "showName");
            d._metadata.duration = jsonNumber<double>(*metadata, "duration");
            d._metadata.wasRenamed = jsonBool(*metadata, "wasRenamed");
            d._metadata.hasCustomTitle = jsonBool(*metadata, "hasCustomTitle");
            if (auto playlist = metadata->find("playlist");
                playlist != metadata->end() && playlist->is_object()) {
                d._metadata.playlistInformation = PlaylistInformation{
                    jsonNumber<int>(*playlist, "index").value_or(0), jsonString(*playlist, "name"),
                    jsonNumber<int>(*playlist, "count").value_or(0), jsonBool(*playlist, "isMultiPartVideo")};
            }
        }
        d._refererURL = jsonURL(record, "refererURL");
        d._fileURL = jsonURL(record, "fileURL");
        const int priority = jsonNumber<int>(record, "priority").value_or(2);
        // The range is tested before the cast, because a number outside it would become a value
        // that no switch handles. A stored 7, for example, becomes normal.
        d._priority = priority >= 0 && priority <= 3 ? static_cast<Priority>(priority) : Priority::normal;
        const int option = jsonNumber<int>(record, "postprocessingOption").value_or(0);
        // The same rule with its own range: a stored 9 falls back to the default option.
        d._postprocessingOption = option >= 0 && option <= 5 ? static_cast<PostProcessingOption>(option)
                                                             : PostProcessingOption::defaultPreference;
        if (auto preset = record.find("morvanePreset"); preset != record.end() && preset->is_object()) {
            d._morvanePreset = ZRMorvanePreset{jsonString(*preset, "identifier").value_or(""),
                                               jsonString(*preset, "name").value_or(""),
                                               jsonNumber<int>(*preset, "kind").value_or(0)};
        }
        d._customDestinationFolderURL = jsonURL(record, "customDestinationFolderURL");
        d._automaticStopDate = ZRQueueFile::date(record, "automaticStopDate");
        d._cookies = jsonString(record, "cookies");
        if (auto subtitle = record.find("selectedSubtitle");
            subtitle != record.end() && subtitle->is_object()) {
            const auto format =
                ZRSubtitleFormat::fromRawValue(jsonNumber<int>(*subtitle, "format").value_or(-1));
            // A track needs both a readable address and a known format; otherwise the saved choice
            // is not restored.
            if (auto track = jsonURL(*subtitle, "url"); track && format) {
                d._selectedSubtitleQuality = ZRSubtitleQuality{*track, jsonString(*subtitle, "title"),
                                                               *format, jsonString(*subtitle, "language")};
            }
        }
        std::error_code ignored;
        // Taken over only while the file is still there. Without it the next start does not go to
        // post-processing but to the transfer.
        if (auto pending = jsonURL(record, "postprocessingFile");
            pending && std::filesystem::is_regular_file(pending->fileSystemPath(), ignored)) {
            d._pendingPostprocessingFile = pending;
        }
        const auto completed = jsonNumber<std::uint64_t>(record, "completedBytes").value_or(0);
        const auto expected = jsonNumber<std::uint64_t>(record, "expectedBytes");
        // The text is rebuilt rather than saved. With a speed of 0 it shows neither a speed nor a
        // remaining time.
        d._progress = Progress::make(completed, expected, 0);
        // A finished download shows as complete even when the saved byte counts do not give a
        // fraction of 1, for example because no expected size was recorded.
        if (d._state == State::finished && !d._error) {
            d._progress.fraction = 1;
        }
    }
    // Called after the base fields are set and outside the lock, so it can rely on them and read
    // them through the getters.
    d.decodeTransferState(record);
    // The queue may have been saved before the transfer ended, although the file was completed
    // afterwards. Such a file is adopted instead of being fetched again. With a file pending for
    // post-processing the transfer is known to be done, and there is nothing to look for.
    if (d._state == State::ready && !d._pendingPostprocessingFile) {
        if (auto file = d.fileFinishedByEarlierRun()) {
            d.adoptFileFinishedByEarlierRun(*file);
        }
    }
    return downloader;
}

// Takes over a file that an earlier run completed. If post-processing is wanted, the state stays
// as it is with the file pending, so the next start goes to beginPostprocessing. Otherwise the
// download becomes finished. The fields are set directly, so no events go to the host.
void ZRDownloader::adoptFileFinishedByEarlierRun(const URL& file) {
    ZRLog("Download " + _uuid + " had finished as " + file.lastPathComponent() +
          " before the last run ended");
    // What a finish would have done next: post-processing, or nothing.
    const bool postprocess = ZRPostprocessor::requestFor(*this, file.fileSystemPath()).has_value();
    std::error_code ignored;
    const auto size = std::filesystem::file_size(file.fileSystemPath(), ignored);
    // Taken only now, because requestFor is given the download itself and may read it through
    // getters that use the same lock.
    std::lock_guard lock(_mutex);
    _fileURL = file;
    if (postprocess) {
        _pendingPostprocessingFile = file;
        return;
    }
    _state = State::finished;
    _error.reset();
    _progress = Progress::make(size, size, 0);
    // Set by hand, because make gives no fraction for an empty file, where the expected size is 0.
    _progress.fraction = 1;
}
