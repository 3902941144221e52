#pragma once

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRError.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRObject.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZRDownloadsController;

// A link that link processing could not turn into a download, and why.
struct ZRProcessedURL {
    URL url;  // as it was handed over (a lumora envelope stays whole)
    ZRError error;
};

// The queue's listener; held weakly. Every callback runs on the main thread.
// For one link that becomes a download the order is: will start processing,
// did add (state 0), did update state (1), did end processing, did update
// state (3), did begin, did update progress ..., did update state (5), did finish.
class ZRDownloadsControllerDelegate : virtual public ZRObject {
public:
    using Downloader = std::shared_ptr<ZRDownloader>;

    virtual void downloadsControllerDownloaderDidBegin(ZRDownloadsController& controller,
                                                       const Downloader& downloader) = 0;
    virtual void downloadsControllerDownloaderDidFinish(ZRDownloadsController& controller,
                                                        const Downloader& downloader) = 0;
    virtual void downloadsControllerDownloaderDidUpdateMetadata(ZRDownloadsController& controller,
                                                                const Downloader& downloader,
                                                                const ZRDownloader::Metadata& metadata) = 0;
    virtual void downloadsControllerDownloaderDidUpdateProgress(ZRDownloadsController& controller,
                                                                const Downloader& downloader,
                                                                const ZRDownloader::Progress& progress) = 0;
    virtual void downloadsControllerDownloaderDidUpdateState(ZRDownloadsController& controller,
                                                             const Downloader& downloader,
                                                             ZRDownloader::State state) = 0;
    virtual void downloadsControllerDidAddDownloader(ZRDownloadsController& controller,
                                                     const Downloader& downloader) = 0;
    virtual void downloadsControllerDidRemoveDownloader(ZRDownloadsController& controller,
                                                        const Downloader& downloader) = 0;
    virtual void downloadsControllerWillStartProcessingLinks(ZRDownloadsController& controller) = 0;
    virtual void downloadsControllerDidEndProcessingLinks(ZRDownloadsController& controller,
                                                          const std::vector<ZRProcessedURL>& failedLinks) = 0;
};

// The download queue. One instance, shared(), serves the application; tests
// may make their own over another queue file.
//
// Threads: every member may be called on any thread. Changes of the queue
// happen on the main thread (at once there, else queued to it); the getters
// answer from any thread. The main thread never waits for a worker.
//
// Start policy: while ZRAutomaticallyStartsDownloads is on (or after
// startDownloads()), waiting downloads start in order of priority, then of
// the queue, as long as fewer than ZRMaxNumberOfConcurrentDownloads run; a
// download of priority manual starts only by hand or through startDownloads().
// pauseAllDownloaders() holds automatic starts back until downloads are added
// or started again.
//
// Persistence: the queue goes to $XDG_DATA_HOME/lumora/Queue.json through
// ZRQueueFile (written off the main thread), right after each change of
// membership, state or settings (at once when a file was put in place), and
// at most once per progressSaveDelay for progress.
class ZRDownloadsController {
public:
    using ProcessedURL = ZRProcessedURL;
    using Downloader = std::shared_ptr<ZRDownloader>;

    struct Configuration {
        std::filesystem::path queueFile;
        std::chrono::milliseconds progressSaveDelay{5000};
    };

    static ZRDownloadsController& shared();
    static Configuration defaultConfiguration();
    // Tests: the shared queue as a new launch finds it: empty, not restored
    // yet, its file where XDG_DATA_HOME points now. What it held is stopped
    // and forgotten; the delegate stays.
    static void resetSharedForTesting();

    explicit ZRDownloadsController(Configuration configuration = defaultConfiguration());
    // Stops what runs; the saved queue stays as it was last saved.
    ~ZRDownloadsController();
    ZRDownloadsController(const ZRDownloadsController&) = delete;
    ZRDownloadsController& operator=(const ZRDownloadsController&) = delete;

    ZRDownloadsControllerDelegate* delegate() const;
    void setDelegate(ZRDownloadsControllerDelegate* delegate);

    // Turns links into downloads, off the main thread. lumora URLs are read
    // here: host ZROpenLink ("url", "postprocessing" mp4/audio/morvane,
    // "cookies") and ZROpenURL ("url"). Links with a known class are queued at
    // once in state 0; others are probed and queued when they lead to media.
    // The links that fail come back in did-end-processing.
    void processLinks(const std::vector<URL>& links, std::optional<URL> customDestination = std::nullopt,
                      ZRDownloader::PostProcessingOption customPostprocessing =
                          ZRDownloader::PostProcessingOption::defaultPreference);
    // Appends ready-made downloads in order; the queue owns them from now on.
    void addDownloaders(const std::vector<Downloader>& downloaders);
    // Stops and removes them; finished files stay where they are.
    void removeDownloaders(const std::vector<Downloader>& downloaders);
    void cancelProcessing(const Downloader& downloader);
    // Starts waiting downloads up to the limit, and keeps the queue going.
    void startDownloads();
    void pauseAllDownloaders();
    // Restarts every failed download, the limit kept.
    void retryAll();

    std::vector<Downloader> downloaders() const;  // queue order
    std::size_t numberOfDownloaders() const;
    // Downloading or post-processing (states 3 and 4).
    std::size_t numberOfDownloadersInProgress() const;
    bool isProcessingLinks() const;
    // The mean fraction of the downloads in progress; 0 with none.
    double progressValue() const;
    std::optional<std::size_t> index(const ZRDownloader* downloader) const;
    std::optional<std::size_t> index(const Downloader& downloader) const { return index(downloader.get()); }
    // "3 downloads - 1 in progress - 1 finished" (and the total speed).
    std::string downloaderStatistics(bool includeSpeed) const;
    std::vector<ZRApplicationStateItem> applicationStateItemsDescribingQueues() const;

    // Writes the queue at once (on the main thread), complete when this
    // returns: for quitting. False when that failed (logged).
    bool saveUnfinishedDownloads();
    // At launch: reads the saved queue (paused downloads stay paused, running
    // ones wait again, partial data is kept for going on), or throws it and
    // the partial data away when resetQueueOnLoad is set. The restored
    // downloads are announced to the delegate on the main queue, once there is one.
    void restorePreviousSessionOrResetQueue();
    static std::atomic<bool> resetQueueOnLoad;
    // The damaged queue file kept aside by the last restore, if any.
    std::optional<std::filesystem::path> lastCorruptQueueFile() const;

    bool isDelayedStartScheduled() const;
    void setDelayedStartScheduled(bool scheduled);

    const Configuration& configuration() const;

    class Core;

private:
    std::shared_ptr<Core> _core;
};
