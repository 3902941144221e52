/*
 * Passes the downloads controller's events on to registered observers and guards the disk while
 * downloads write to it. Where an event can move the overall progress, its observers hear that
 * value first, then the observers of the one download, then those of the queue. The lists of
 * single downloads are found by uuid and exist only while they hold someone. A progress event ends
 * with the disk check, whose time gate is shared by all downloads. The constructor makes this
 * object the controller's delegate, so events flow from the first call of shared().
 */
#include "ui/main_window/ZRProgressManager.h"

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/ZRPreferences.h"

namespace {

// The gate compares with "less than": after a check at 10 s, an event at 14.9 s is turned away and
// one at 15 s checks again.
constexpr auto kDiskCheckInterval = std::chrono::seconds(5);

// The preference is read inside the callback, so a changed setting counts the next time the
// checker asks, without making a new checker.
DiskSpaceChecker makeDiskSpaceChecker() {
    DiskSpaceChecker checker;
    checker.setMayInterrupt(
        [] { return ZRPreferences::shared().get(ZRCorePreferences::interruptLiveStreamsOnLowDiskSpace); });
    return checker;
}

}  // namespace

ZRProgressManager& ZRProgressManager::shared() {
    // Never deleted, so the pointer the controller holds as its delegate stays valid until the
    // process ends.
    static auto* manager = new ZRProgressManager();
    return *manager;
}

ZRProgressManager::ZRProgressManager()
    : _diskSpaceChecker(makeDiskSpaceChecker()), clock_([] { return std::chrono::steady_clock::now(); }) {
    ZRDownloadsController::shared().setDelegate(this);
}

void ZRProgressManager::resetForTesting() {
    _downloaderProgressObservers.clear();
    _linkProcessingProgressObservers.removeAll();
    _overallProgressObservers.removeAll();
    _queueStateObservers.removeAll();
    // A new checker drops whatever a test set up on the old one through diskSpaceChecker().
    _diskSpaceChecker = makeDiskSpaceChecker();
    _lastDiskSpaceCheck.reset();
    lastOverallProgress_.reset();
    clock_ = [] { return std::chrono::steady_clock::now(); };
    // Takes the delegate's place back in case a test gave it to another object.
    ZRDownloadsController::shared().setDelegate(this);
}

// ---- Registration ----

void ZRProgressManager::addDownloaderProgressObserver(ZRDownloaderProgressObserver* observer,
                                                      const ZRDownloader& downloader) {
    // Tested before the map is touched: operator[] would make an empty list for a null observer,
    // and hasObserverList() would then report it.
    if (observer) {
        _downloaderProgressObservers[downloader.uuid()].append(observer);
    }
}

void ZRProgressManager::removeDownloaderProgressObserver(ZRDownloaderProgressObserver* observer,
                                                         const ZRDownloader& downloader) {
    const auto found = _downloaderProgressObservers.find(downloader.uuid());
    if (found == _downloaderProgressObservers.end() || !found->second.remove(observer)) {
        return;
    }
    // An emptied list goes at once, which keeps hasObserverList() true to its meaning and the map
    // from growing with downloads nobody watches.
    if (found->second.isEmpty()) {
        _downloaderProgressObservers.erase(found);
    }
}

bool ZRProgressManager::hasObserverList(const ZRDownloader& downloader) const {
    return _downloaderProgressObservers.contains(downloader.uuid());
}

void ZRProgressManager::addQueueStateObserver(ZRQueueStateObserver* observer) {
    _queueStateObservers.appendIfAbsent(observer);
}

void ZRProgressManager::addLinkProcessingProgressObserver(ZRLinkProcessingProgressObserver* observer) {
    _linkProcessingProgressObservers.appendIfAbsent(observer);
}

void ZRProgressManager::removeLinkProcessingProgressObserver(ZRLinkProcessingProgressObserver* observer) {
    _linkProcessingProgressObservers.remove(observer);
}

void ZRProgressManager::addOverallProgressObserver(ZROverallProgressObserver* observer) {
    // Only a new registration is told the value; adding the same observer again is silent. The
    // value comes straight from the controller, as nothing may have been remembered yet.
    if (_overallProgressObservers.appendIfAbsent(observer)) {
        observer->overallProgressDidChange(ZRDownloadsController::shared().progressValue());
    }
}

void ZRProgressManager::removeOverallProgressObserver(ZROverallProgressObserver* observer) {
    _overallProgressObservers.remove(observer);
}

// ---- Fan-out ----

void ZRProgressManager::refreshOverallProgress(const ZRDownloader* unchangedBy) {
    using State = ZRDownloader::State;
    const auto running = [](const ZRDownloader& d) {
        return d.state() == State::downloading || d.state() == State::postprocessing;
    };
    // The remembered value serves only when a download is given, a value is known and that
    // download is not running. If 1,000 waiting downloads are added in a row, the controller is
    // asked at most once, though the observers are still told 1,000 times.
    if (!unchangedBy || !lastOverallProgress_ || running(*unchangedBy)) {
        lastOverallProgress_ = ZRDownloadsController::shared().progressValue();
    }
    // Copied, so all observers of this round get the same number even if one of them sets off
    // another refresh.
    const double progress = *lastOverallProgress_;
    _overallProgressObservers.forEach(
        [progress](ZROverallProgressObserver& observer) { observer.overallProgressDidChange(progress); });
}

template <class Call>
void ZRProgressManager::forEachObserver(const ZRDownloader& downloader, Call call) {
    const auto found = _downloaderProgressObservers.find(downloader.uuid());
    if (found == _downloaderProgressObservers.end()) {
        return;
    }
    // A copy: an observer may unregister (and so end this list) from inside its call.
    const auto observers = found->second;
    observers.forEach(call);
}

void ZRProgressManager::downloadsControllerDownloaderDidBegin(ZRDownloadsController&,
                                                              const Downloader& downloader) {
    refreshOverallProgress();
    forEachObserver(*downloader, [&](ZRDownloaderProgressObserver& o) { o.downloaderDidBegin(downloader); });
}

void ZRProgressManager::downloadsControllerDownloaderDidFinish(ZRDownloadsController&,
                                                               const Downloader& downloader) {
    refreshOverallProgress();
    forEachObserver(*downloader, [&](ZRDownloaderProgressObserver& o) { o.downloaderDidFinish(downloader); });
    _queueStateObservers.forEach([&](ZRQueueStateObserver& o) { o.queueDidFinishDownload(downloader); });
}

void ZRProgressManager::downloadsControllerDownloaderDidUpdateMetadata(
    ZRDownloadsController&, const Downloader& downloader, const ZRDownloader::Metadata& metadata) {
    // Metadata goes to the download's own observers alone; the overall value is not refreshed.
    forEachObserver(*downloader, [&](ZRDownloaderProgressObserver& o) {
        o.downloaderDidUpdateMetadata(downloader, metadata);
    });
}

void ZRProgressManager::downloadsControllerDownloaderDidUpdateProgress(
    ZRDownloadsController&, const Downloader& downloader, const ZRDownloader::Progress& progress) {
    refreshOverallProgress();
    forEachObserver(*downloader, [&](ZRDownloaderProgressObserver& o) {
        o.downloaderDidUpdateProgress(downloader, progress);
    });
    // Last, because it may stop the download: its observers have had this progress event by then.
    checkDiskSpace(downloader);
}

void ZRProgressManager::downloadsControllerDownloaderDidUpdateState(ZRDownloadsController&,
                                                                    const Downloader& downloader,
                                                                    ZRDownloader::State state) {
    refreshOverallProgress();
    forEachObserver(*downloader,
                    [&](ZRDownloaderProgressObserver& o) { o.downloaderDidUpdateState(downloader, state); });
}

void ZRProgressManager::downloadsControllerDidAddDownloader(ZRDownloadsController&,
                                                            const Downloader& downloader) {
    // Thousands may come in one turn: each must not read the whole queue.
    refreshOverallProgress(downloader.get());
    _queueStateObservers.forEach([&](ZRQueueStateObserver& o) { o.queueDidAddDownloader(downloader); });
}

void ZRProgressManager::downloadsControllerDidRemoveDownloader(ZRDownloadsController&,
                                                               const Downloader& downloader) {
    // Called without a download, so the controller is asked again: the one that left may have been
    // running. The download's own observer list stays until its observers unregister.
    refreshOverallProgress();
    _queueStateObservers.forEach([&](ZRQueueStateObserver& o) { o.queueDidRemoveDownloader(downloader); });
}

void ZRProgressManager::downloadsControllerWillStartProcessingLinks(ZRDownloadsController&) {
    _linkProcessingProgressObservers.forEach(
        [](ZRLinkProcessingProgressObserver& o) { o.linkProcessingDidBegin(); });
}

void ZRProgressManager::downloadsControllerDidEndProcessingLinks(
    ZRDownloadsController&, const std::vector<ZRProcessedURL>& failedLinks) {
    _linkProcessingProgressObservers.forEach(
        [&](ZRLinkProcessingProgressObserver& o) { o.linkProcessingDidEnd(failedLinks); });
}

// ---- Disk-space watchdog ----

void ZRProgressManager::checkDiskSpace(const Downloader& pointer) {
    const ZRDownloader& downloader = *pointer;
    // This test and the one for a file come before the time gate, so a download with nothing to
    // check does not use up the turn of the others.
    if (downloader.state() != ZRDownloader::State::downloading) {
        return;
    }
    const auto fileURL = downloader.fileURL();
    if (!fileURL) {
        return;
    }
    // One gate for the whole queue, counted from the start of the last check.
    const auto now = clock_();
    if (_lastDiskSpaceCheck && now - *_lastDiskSpaceCheck < kDiskCheckInterval) {
        return;
    }
    // Set before the checker is asked, so a progress event that arrives meanwhile finds the gate
    // closed for the interval.
    _lastDiskSpaceCheck = now;

    const auto title = downloader.metadata().title.value_or(fileURL->lastPathComponent());
    const auto result = _diskSpaceChecker.checkDiskSpaceForItem(fileURL->deletingLastPathComponent(), title);
    if (result != DiskSpaceChecker::CheckingResult::stopRecording) {
        return;
    }
    const auto quality = downloader.selectedQuality();
    // Other downloads go on even when the answer is stopRecording, and one with no selected
    // quality counts as not live.
    if (quality && quality->isLiveStream) {
        // stop() of a live recording ends it and keeps what was recorded.
        pointer->stop();
    }
}
