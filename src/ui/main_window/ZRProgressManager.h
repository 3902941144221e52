#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "VarquineUI/DiskSpaceChecker.h"
#include "ZRCore/ZRObject.h"
#include "ui/main_window/ZRProgressObservers.h"

// The engine queue's one delegate: every engine event reaches the interface
// through the observer lists here. It also watches the free disk space of
// running downloads and stops a live recording when the checker asks for it.
// Main thread only.
class ZRProgressManager final : public ZRDownloadsControllerDelegate {
public:
    // Made on first use; becomes the delegate of ZRDownloadsController::shared().
    static ZRProgressManager& shared();

    // Duplicates are kept: an observer added twice hears each event twice.
    void addDownloaderProgressObserver(ZRDownloaderProgressObserver* observer,
                                       const ZRDownloader& downloader);
    void removeDownloaderProgressObserver(ZRDownloaderProgressObserver* observer,
                                          const ZRDownloader& downloader);

    // These three keep one registration per observer.
    void addQueueStateObserver(ZRQueueStateObserver* observer);
    void addLinkProcessingProgressObserver(ZRLinkProcessingProgressObserver* observer);
    void removeLinkProcessingProgressObserver(ZRLinkProcessingProgressObserver* observer);
    // The new observer hears the current overall progress at once.
    void addOverallProgressObserver(ZROverallProgressObserver* observer);
    void removeOverallProgressObserver(ZROverallProgressObserver* observer);

    // Engine callbacks.
    void downloadsControllerDownloaderDidBegin(ZRDownloadsController&, const Downloader& downloader) override;
    void downloadsControllerDownloaderDidFinish(ZRDownloadsController&,
                                                const Downloader& downloader) override;
    void downloadsControllerDownloaderDidUpdateMetadata(ZRDownloadsController&, const Downloader& downloader,
                                                        const ZRDownloader::Metadata& metadata) override;
    void downloadsControllerDownloaderDidUpdateProgress(ZRDownloadsController&, const Downloader& downloader,
                                                        const ZRDownloader::Progress& progress) override;
    void downloadsControllerDownloaderDidUpdateState(ZRDownloadsController&, const Downloader& downloader,
                                                     ZRDownloader::State state) override;
    void downloadsControllerDidAddDownloader(ZRDownloadsController&, const Downloader& downloader) override;
    void downloadsControllerDidRemoveDownloader(ZRDownloadsController&,
                                                const Downloader& downloader) override;
    void downloadsControllerWillStartProcessingLinks(ZRDownloadsController&) override;
    void downloadsControllerDidEndProcessingLinks(ZRDownloadsController&,
                                                  const std::vector<ZRProcessedURL>& failedLinks) override;

    // Whether a list exists for the download (only while it has observers).
    bool hasObserverList(const ZRDownloader& downloader) const;

    // For tests: the checker the watchdog asks, and the clock of its 5-second gate.
    DiskSpaceChecker& diskSpaceChecker() { return _diskSpaceChecker; }
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClockForTesting(Clock clock) { clock_ = std::move(clock); }
    // Forgets every observer and the time of the last disk check.
    void resetForTesting();

    ZRProgressManager(const ZRProgressManager&) = delete;
    ZRProgressManager& operator=(const ZRProgressManager&) = delete;

private:
    ZRProgressManager();

    // unchangedBy: a download just added; when it does not run, the mean of
    // the running ones is the one told last, and the queue is not read again.
    void refreshOverallProgress(const ZRDownloader* unchangedBy = nullptr);
    template <class Call>
    void forEachObserver(const ZRDownloader& downloader, Call call);
    void checkDiskSpace(const Downloader& downloader);

    // By uuid; hashed, as queues hold thousands.
    std::unordered_map<std::string, ZRWeakArray<ZRDownloaderProgressObserver>> _downloaderProgressObservers;
    ZRWeakArray<ZRLinkProcessingProgressObserver> _linkProcessingProgressObservers;
    ZRWeakArray<ZROverallProgressObserver> _overallProgressObservers;
    ZRWeakArray<ZRQueueStateObserver> _queueStateObservers;
    DiskSpaceChecker _diskSpaceChecker;
    std::optional<std::chrono::steady_clock::time_point> _lastDiskSpaceCheck;  // none: the distant past
    Clock clock_;
    std::optional<double> lastOverallProgress_;
};
