#pragma once

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRError.h"
#include "LumoraCore/ZRParsedSource.h"
#include "LumoraCore/ZRVideoQuality.h"
#include "ZRCore/URL.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZRDownloader;
class ZRProcessCancellation;
class ZRUGEExtension;

// A downloader class as a value: C++ has no metatypes, so callers compare
// these and make downloads through them.
//     if (const ZRDownloaderClass* type = ZRDownloader::downloaderClass(url)) {
//         auto download = type->make(url, ZRDownloadQualities::empty());
//     }
struct ZRDownloaderClass {
    using Factory = std::shared_ptr<ZRDownloader> (*)(const URL&, const ZRDownloadQualities&);
    using TestFunction = ZRParsedSource::TestReport (*)(const ZRDownloaderClass&, const URL&,
                                                        const ZRParsedSource&);

    std::string_view name;            // the type's name, "HTTPDirectDownloader"
    std::string_view downloaderName;  // for people: a site's name, "Direct Download"
    bool ignoredInUserGuidedExtraction = false;
    const ZRDownloaderClass* superclass = nullptr;
    Factory factory = nullptr;
    // Set when the class is a site extension of the extraction browser.
    const ZRUGEExtension* ugeExtension = nullptr;
    // The pages a registered site handler takes; built-in classes go by the link's kind.
    std::function<bool(const URL&)> handlesURL;
    // The class's own extractor test; without one the source's links are matched.
    TestFunction test = nullptr;

    // A new, unqueued download in state 1; no side effect.
    std::shared_ptr<ZRDownloader> make(
        const URL& url, const ZRDownloadQualities& qualities = ZRDownloadQualities::empty()) const;
    // This class or one derived from it.
    bool isSubclass(const ZRDownloaderClass& other) const;
    // Runs the class's extractor over a page source pasted by a developer and
    // logs what it found.
    ZRParsedSource::TestReport performTest(const URL& url, const std::string& source,
                                           ZRParsedSource::Format format) const;
    // Every class exists once, so identity is equality.
    friend bool operator==(const ZRDownloaderClass& a, const ZRDownloaderClass& b) { return &a == &b; }
};

// What a queued download tells its queue; the queue implements it. Always
// called on the main thread.
class ZRDownloaderHost {
public:
    virtual ~ZRDownloaderHost() = default;
    virtual void downloaderDidChangeState(ZRDownloader& downloader) = 0;
    virtual void downloaderDidBegin(ZRDownloader& downloader) = 0;
    virtual void downloaderDidFinish(ZRDownloader& downloader) = 0;
    virtual void downloaderDidUpdateProgress(ZRDownloader& downloader) = 0;
    virtual void downloaderDidUpdateMetadata(ZRDownloader& downloader) = 0;
    // Something worth saving changed (priority, destination, title...).
    virtual void downloaderDidChangeSettings(ZRDownloader& downloader) = 0;
};

// One download. The queue (ZRDownloadsController) owns downloads through
// shared pointers; make them with a ZRDownloaderClass.
//
// Threads: every getter and setter may be called on any thread. The
// observable values (state, progress, metadata, error) change only on the
// main thread, and the queue's delegate hears of each change there. The
// commands (start, pause, resume, stop, restart) run at once on the main
// thread and are passed to it from other threads. prepare() blocks the
// calling worker; on the main thread it only starts the work.
class ZRDownloader : public std::enable_shared_from_this<ZRDownloader> {
public:
    // Raw values fixed.
    enum class State : int {
        processing = 0,  // the link is being processed
        ready = 1,       // waiting to start
        paused = 2,
        downloading = 3,
        postprocessing = 4,
        finished = 5,  // failed when error() is set
    };

    // manual: waits for the user even when downloads start automatically.
    enum class Priority : int { manual = 0, low = 1, normal = 2, high = 3 };

    // Raw values fixed: 0 the user's post-processing preference, 1 none, 2 MP4,
    // 3 audio only, 4 send to Morvane, 5 custom script.
    enum class PostProcessingOption : int {
        defaultPreference = 0,
        none = 1,
        mp4 = 2,
        audioOnly = 3,
        morvane = 4,
        customScript = 5,
    };

    struct PlaylistInformation {
        int index = 0;  // from 1
        std::optional<std::string> name;
        int count = 0;
        bool isMultiPartVideo = false;  // parts of one video rather than a list
        friend bool operator==(const PlaylistInformation&, const PlaylistInformation&) = default;
    };

    // Encoded image bytes (PNG, JPEG); the interface decodes them.
    using Image = std::shared_ptr<const std::vector<std::uint8_t>>;

    struct Metadata {
        std::optional<std::string> title;
        std::optional<URL> previewImageURL;
        Image previewImage;
        std::optional<PlaylistInformation> playlistInformation;
        std::optional<std::string> artist;
        std::optional<std::string> showName;
        std::optional<double> duration;  // seconds
        bool wasRenamed = false;         // renamed by the user
        bool hasCustomTitle = false;     // the title was given, not found: the engine keeps it

        // The record for a metadata file: keys title, previewImageURL, playlist,
        // artist, showName, duration, wasRenamed, hasCustomTitle (absent values left out).
        nlohmann::json dictionaryRepresentation() const;
        // Loads previewImageURL; the completion runs on the main queue, with
        // nothing when there is no URL or the load failed.
        void loadPreviewImage(std::function<void(Image)> completion) const;

        friend bool operator==(const Metadata&, const Metadata&) = default;
    };

    struct Progress {
        double fraction = 0;  // 0...1; 0 while the total is unknown
        std::uint64_t completedBytes = 0;
        std::optional<std::uint64_t> expectedBytes;
        double bytesPerSecond = 0;
        std::optional<double> remainingSeconds;
        // "12.3 MB of 45.6 MB (2.1 MB/s) - 20 seconds remaining"
        std::string text;

        static Progress make(std::uint64_t completed, std::optional<std::uint64_t> expected,
                             double bytesPerSecond);
        // "45.6 MB": powers of 1000, as file sizes are shown.
        static std::string formattedByteCount(std::uint64_t bytes);
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    // The size as far as it is known: a total while downloading, the byte
    // count of the finished file.
    struct SizeInformation {
        std::optional<std::uint64_t> totalBytes;
        std::uint64_t byteCount = 0;

        bool hasKnownTotal() const { return totalBytes.has_value(); }
        std::string totalSizeString() const;  // "45.6 MB"; empty without a total
    };

    // A file of partial data with the name and extension it gets when a
    // failed download keeps it.
    struct PartialData {
        std::filesystem::path file;
        std::string baseName;
        std::string pathExtension;
    };

    // ---- Classes ----

    // The class that handles the URL: a registered site handler whose
    // handlesURL takes it, else HLS for playlists, DASH for manifests,
    // HTTPDirectDownloader for direct files (ZRPathUtilities::isDirectFile);
    // none otherwise (also for what is no http or https URL).
    static const ZRDownloaderClass* downloaderClass(const URL& url);
    // The built-in classes, then the registered downloader classes.
    static std::vector<const ZRDownloaderClass*> availableDownloaders();
    // The registered extractors; none of their own.
    static std::vector<const ZRDownloaderClass*> availableExtractors();
    // Site handlers that custom integrations add. A class must outlive its
    // registration; registering it twice keeps one entry. Any thread.
    static void registerDownloaderClass(const ZRDownloaderClass& type);
    static void registerExtractor(const ZRDownloaderClass& type);
    static void unregisterClass(const ZRDownloaderClass& type);
    // A class by its name (for restoring a saved queue).
    static const ZRDownloaderClass* downloaderClass(std::string_view name);

    // Checks the engine's own invariants (class lookup, file names, error
    // kinds); logs and returns false on a fault. Run in debug builds.
    static bool performSelfTest();

    static std::string_view description(State state);
    static const std::vector<Priority>& allPriorities();  // Priority.allCases, highest first
    static std::string localizedName(Priority priority);
    static const std::vector<PostProcessingOption>& allPostProcessingOptions();
    static std::string localizedName(PostProcessingOption option);
    // What an option amounts to once the user's preference is read.
    static ZRPostprocessingPreference applicablePostProcessingPreference(PostProcessingOption option);
    // The browser-like user agent of every engine request.
    static const std::string& defaultUserAgent();

    virtual ~ZRDownloader();
    ZRDownloader(const ZRDownloader&) = delete;
    ZRDownloader& operator=(const ZRDownloader&) = delete;

    virtual const ZRDownloaderClass& downloaderClassOfInstance() const = 0;
    std::string downloaderName() const { return std::string(downloaderClassOfInstance().downloaderName); }
    // Two downloads with the same id fetch the same thing.
    virtual std::string downloadID() const;
    // A line for support reports.
    virtual std::string downloadDebugInfo() const;
    // "<HTTPDirectDownloader 1F2E...: https://...>", for logs: user
    // information and secret query values of the address are left out.
    std::string description() const;

    // ---- Observable values ----
    State state() const;
    std::optional<ZRError> error() const;
    Metadata metadata() const;
    void setMetadata(Metadata metadata);
    Progress progress() const;
    SizeInformation sizeInformation() const;

    const URL& url() const { return _url; }
    const std::string& uuid() const { return _uuid; }
    std::optional<URL> refererURL() const;
    void setRefererURL(std::optional<URL> url);
    // The file's place: the finished file, or where the partial data is.
    std::optional<URL> fileURL() const;
    bool hasFileURL() const { return fileURL().has_value(); }
    // The finished file was moved (handed over to the media library): the
    // download points at its new place from now on.
    void fileDidMove(const URL& fileURL);

    ZRDownloadQualities qualities() const;
    std::optional<ZRVideoQuality> selectedQuality() const;
    void setSelectedQuality(std::optional<ZRVideoQuality> quality);
    std::vector<ZRSubtitleQuality> subtitleQualities() const;
    std::optional<ZRSubtitleQuality> selectedSubtitleQuality() const;
    void setSelectedSubtitleQuality(std::optional<ZRSubtitleQuality> quality);
    virtual std::optional<ZRVideoQuality> qualityForQuickLook() const;

    PostProcessingOption postprocessingOption() const;
    void setPostprocessingOption(PostProcessingOption option);
    std::optional<ZRMorvanePreset> morvanePreset() const;
    void setMorvanePreset(std::optional<ZRMorvanePreset> preset);
    Priority priority() const;
    void setPriority(Priority priority);
    // Where the finished file goes instead of the download folder.
    std::optional<URL> customDestinationFolderURL() const;
    void setCustomDestinationFolderURL(std::optional<URL> folder);
    // Where the file goes: the folder chosen for this download as it is, else
    // the download folder, sorted by site and playlist as the user asks.
    // Empty when that is not a local folder.
    std::filesystem::path destinationFolder() const;
    std::optional<std::chrono::system_clock::time_point> automaticStopDate() const;
    void setAutomaticStopDate(std::optional<std::chrono::system_clock::time_point> date);
    // A Cookie header value ("a=1; b=2") for the download's own host; secret,
    // never logged.
    std::optional<std::string> cookies() const;
    void setCookies(std::optional<std::string> cookies);

    // The referer's host, else the URL's, without "www.".
    std::string siteName() const;
    // The extension the file has or will have ("mp4"), lower case; may be empty.
    virtual std::string fileNamePathExtension() const;

    // ---- Commands ----
    // 1 → 3. A queued download also starts when the queue's start policy says so.
    void start();
    // 3 or 4 → 2; the data so far is kept.
    void pause();
    // 2 → 3, continuing where it stopped when the server allows it.
    void resume();
    // 0 to 4 → 5 with a cancelled error (kind 12); the partial data is dropped.
    void stop();
    // Anything but 0 → 1 → 3: again from the start (a failed download keeps its
    // data when it can go on from there).
    void restart();
    // Processes the link again: state 0 while it runs, then 1, or 5 with an
    // error. True when the download is ready. Blocks the calling worker; on the
    // main thread it starts the work on a worker and returns true.
    bool prepare();

    // ---- For the queue (main thread unless said otherwise) ----
    // Ends a prepare() under way: the download becomes 5 with a cancelled error.
    void cancelPreparation();
    void setHost(std::weak_ptr<ZRDownloaderHost> host);
    // The three steps of prepare(): state 0 (returns the operation number),
    // the link processing on a worker, and the outcome, dropped when the
    // download was stopped or started over meanwhile.
    std::uint64_t beginPreparation();
    std::optional<ZRError> processLink();
    void endPreparation(std::uint64_t operation, std::optional<ZRError> failure);
    // restart() without the start: back to state 1.
    void resetForRetry();
    // Leaving the queue: the transfer stops and unfinished data is dropped.
    void abandon();
    // The queue goes away: the transfer stops, its data is kept for later.
    void suspendForShutdown();

    // The record of the saved queue, and the download made from one. A running
    // download is saved as waiting; paused ones stay paused.
    nlohmann::json encodeForQueue() const;
    static std::shared_ptr<ZRDownloader> decodeFromQueue(const nlohmann::json& record);

protected:
    ZRDownloader(const URL& url, const ZRDownloadQualities& qualities);

    // Hooks of the subclasses, on the main thread.
    // Begin moving data, going on from the data kept when there is any.
    virtual void startTransfer() = 0;
    // Stop moving data; pause keeps the partial data, anything else drops it.
    virtual void stopTransfer() = 0;
    virtual void discardPartialData() {}
    // Whether a restart after this error can go on from the data kept.
    virtual bool canContinueAfter(const ZRError& error) const { return false; }
    // The link processing of prepare(), on a worker; nothing or the failure.
    virtual std::optional<ZRError> prepareLink() { return std::nullopt; }
    virtual void encodeTransferState(nlohmann::json& record) const {}
    virtual void decodeTransferState(const nlohmann::json& record) {}
    // At restore, for a download that was under way: the finished file an
    // earlier run put in place before it could save the queue again, if it
    // is there; else the transfer goes on or begins again.
    virtual std::optional<URL> fileFinishedByEarlierRun() const { return std::nullopt; }
    // stop() of a running download that records a live stream: end the
    // recording and keep it (the download then finishes as a success).
    // False to stop as any download does.
    virtual bool endRecording() { return false; }

    // The data a failed transfer leaves, which keepsFilesOfFailedDownloads
    // puts into the destination folder. Asked on a worker once the failure
    // was reported; the transfer writes to none of the files any more.
    virtual std::vector<PartialData> partialDataOfFailedTransfer() const { return {}; }

    // What link processing found: the qualities, and the one to download.
    void setQualities(ZRDownloadQualities qualities, std::optional<ZRVideoQuality> selected);

    // Reports of the subclasses, on the main thread; stale ones are dropped by
    // comparing the operation number taken when the work began.
    std::uint64_t currentOperation() const { return _operation.load(); }
    bool isCurrent(std::uint64_t operation) const { return _operation.load() == operation; }
    void reportProgress(std::uint64_t operation, const Progress& progress);
    void reportMetadata(std::uint64_t operation, const Metadata& metadata);
    void reportFileURL(std::uint64_t operation, std::optional<URL> fileURL);
    void reportFinished(std::uint64_t operation, const URL& fileURL);
    // The data is all there and is being turned into the file (state 4).
    void reportPostprocessing(std::uint64_t operation);
    void reportFailure(std::uint64_t operation, const ZRError& error);

    // Runs on the main thread: now when already there, else later.
    void onMainThread(std::function<void(ZRDownloader&)> work);
    // Tells the queue that something worth saving changed.
    void settingsChanged();

    mutable std::mutex _mutex;
    // Guarded by _mutex; subclasses change them only before the download is
    // queued or through the reports above.
    Metadata _metadata;
    Progress _progress;

private:
    // After the transfer: state 4 while the post-processing runs on a thread
    // of its own; false when there is nothing to do.
    bool beginPostprocessing(const URL& fileURL);
    // The failure of a transfer whose partial data is kept: moved into the
    // destination folder on a worker, then the download finishes with it.
    void keepPartialDataAndFail(const ZRError& error);
    // At restore: the download stands as finished with the file (or waits
    // for its post-processing only).
    void adoptFileFinishedByEarlierRun(const URL& file);
    // downloadSubtitlesOnly: the track is saved instead of the media.
    void startSubtitlesOnly();
    // The transfer, or the post-processing it was paused in.
    void startWork();
    void stopWork();

    void setState(State state, std::optional<ZRError> error = std::nullopt);
    void finish(std::optional<ZRError> error, std::optional<URL> fileURL);
    // A file done well: its thumbnail and details go beside it first when the
    // user asks for them. Neither can fail the download.
    void finishWithCompanions(const URL& fileURL);
    void notify(void (ZRDownloaderHost::*event)(ZRDownloader&));

    const URL _url;
    std::string _uuid;  // set once, before the download is shared
    std::atomic<std::uint64_t> _operation{0};
    std::weak_ptr<ZRDownloaderHost> _host;

    // Guarded by _mutex.
    State _state = State::ready;
    std::optional<ZRError> _error;
    std::optional<URL> _refererURL;
    std::optional<URL> _fileURL;
    ZRDownloadQualities _qualities;
    std::optional<ZRVideoQuality> _selectedQuality;
    std::optional<ZRSubtitleQuality> _selectedSubtitleQuality;
    PostProcessingOption _postprocessingOption = PostProcessingOption::defaultPreference;
    std::optional<ZRMorvanePreset> _morvanePreset;
    Priority _priority = Priority::normal;
    std::optional<URL> _customDestinationFolderURL;
    std::optional<std::chrono::system_clock::time_point> _automaticStopDate;
    std::optional<std::string> _cookies;
    // The downloaded file while post-processing has yet to finish with it.
    std::optional<URL> _pendingPostprocessingFile;
    // Main thread only.
    std::shared_ptr<ZRProcessCancellation> _postprocessingCancellation;
    std::shared_ptr<std::atomic<bool>> _subtitlesCancellation;
};

std::ostream& operator<<(std::ostream& stream, ZRDownloader::State state);
