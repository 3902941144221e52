#pragma once

#include <memory>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRObject.h"

// Shared by the observer interfaces (a class may conform to several).
using ZRDownloaderPointer = std::shared_ptr<ZRDownloader>;

// The four ways the interface hears of the engine, all through
// ZRProgressManager. Observers are held weakly; a class may conform to
// several (they share one ZRObject).

class ZRDownloaderProgressObserver : virtual public ZRObject {
public:
    virtual void downloaderDidBegin(const ZRDownloaderPointer& downloader) = 0;
    virtual void downloaderDidFinish(const ZRDownloaderPointer& downloader) = 0;
    virtual void downloaderDidUpdateMetadata(const ZRDownloaderPointer& downloader,
                                             const ZRDownloader::Metadata& metadata) = 0;
    virtual void downloaderDidUpdateProgress(const ZRDownloaderPointer& downloader,
                                             const ZRDownloader::Progress& progress) = 0;
    virtual void downloaderDidUpdateState(const ZRDownloaderPointer& downloader,
                                          ZRDownloader::State state) = 0;
};

class ZRQueueStateObserver : virtual public ZRObject {
public:
    virtual void queueDidAddDownloader(const ZRDownloaderPointer& downloader) = 0;
    virtual void queueDidRemoveDownloader(const ZRDownloaderPointer& downloader) = 0;
    virtual void queueDidFinishDownload(const ZRDownloaderPointer& downloader) = 0;
};

class ZRLinkProcessingProgressObserver : virtual public ZRObject {
public:
    virtual void linkProcessingDidBegin() = 0;
    // The links that could not be made into downloads; may be empty.
    virtual void linkProcessingDidEnd(const std::vector<ZRProcessedURL>& failedLinks) = 0;
};

class ZROverallProgressObserver : virtual public ZRObject {
public:
    // The engine's value as it is, not clamped.
    virtual void overallProgressDidChange(double progress) = 0;
};
