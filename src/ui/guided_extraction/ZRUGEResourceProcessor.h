#pragma once

#include <gdkmm/texture.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRSubtitleQuality.h"
#include "LumoraCore/ZRUGEExtension.h"
#include "LumoraCore/ZRVideoQuality.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/OperationQueue.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRObject.h"
#include "ui/guided_extraction/HTTPURLResponse.h"

class ZRUGEResourceProcessorDelegate;

// Turns what the pages of the extraction browser load into things the user
// can download: site links, media files, HLS and DASH playlists, subtitle
// tracks and images. One processor serves one extraction window.
//
// Threads: the entry points, the delegate and every delivery of an item run
// on the main thread. Classification runs on the processor's own queue, at
// most three responses at a time; each may block on playlist reads and on the
// main thread's answer to the veto question, so the main thread never waits
// for that queue. Nothing here takes a lock: the processor's fields are fixed
// at creation (the delegate is set on the main thread), and queued work
// reaches the processor only through weak references, never off the main
// thread.
class ZRUGEResourceProcessor : public ZRObject {
public:
    // The page on which something was seen. Copied into every item.
    struct BrowserContext {
        URL refererURL;
        std::string title;  // empty when the page has none
    };

    class ExtractedItem;
    class ImageItem;
    class SubtitleItem;
    class DownloaderItem;
    class DirectDownloadItem;
    class HLSDownloadItem;

    using Request = ZRUGEExtension::Request;

    // The content types that always count as downloadable media, in their
    // order; a content type is tested by containment, in any case.
    static const std::vector<std::string>& directContentTypes();

    ZRUGEResourceProcessor();
    // Drops queued work and cancels the HEAD probes; classifications already
    // running finish on their threads and deliver nothing.
    ~ZRUGEResourceProcessor() override;
    ZRUGEResourceProcessor(const ZRUGEResourceProcessor&) = delete;
    ZRUGEResourceProcessor& operator=(const ZRUGEResourceProcessor&) = delete;

    ZRUGEResourceProcessorDelegate* delegate() const;
    // Held weakly. Main thread.
    void setDelegate(ZRUGEResourceProcessorDelegate* delegate);

    // Every response a web view of the window receives; main thread. The page's
    // own document is left out; http and https responses are queued for
    // classification (after the site extensions ran on them); other responses
    // for http(s) URLs are asked again with HEAD; inline PNG images and inline
    // HLS playlists become items at once; everything else is dropped.
    void processResponse(const std::shared_ptr<const URLResponse>& response, const URL& mainFrameURL,
                         const std::optional<Request>& originalRequest, const BrowserContext& browserContext);

    // The main frame is about to load what looks like a media file: a HEAD
    // request tells. The completion gets true when the target is no page
    // ("text/" type) and has been queued as a resource, false otherwise; it
    // runs on the main thread, later than this call.
    void processDirectNavigationAttempt(const Request& request, const BrowserContext& browserContext,
                                        std::function<void(bool)> completionHandler);

    // Drops every queued classification (the page changed). One already
    // running finishes and may still deliver its item; HEAD probes already
    // sent still queue their reply.
    void clearProcessingQueue();

    // Classifications queued or running.
    std::size_t operationCount() const { return _queue.operationCount(); }

private:
    class Classification;

    void _enqueueProcessingOfHTTPURLResponse(std::shared_ptr<const HTTPURLResponse> response,
                                             const std::optional<Request>& originalRequest,
                                             const BrowserContext& browserContext);
    void _processDataURL(const URL& url, const BrowserContext& browserContext);

    OperationQueue _queue;
    ZRHTTPClient _session;
    // The delegate, held weakly through its object part (the interface is
    // declared below, so the reference cannot name it).
    ZRWeakReference<ZRObject> _delegateObject;
    ZRUGEResourceProcessorDelegate* _delegate = nullptr;
};

// The extraction window. Every call is on the main thread.
class ZRUGEResourceProcessorDelegate : public virtual ZRObject {
public:
    // Asked from a classification that waits for the answer: false drops the
    // response without a word (the window answers false for what it lists).
    virtual bool resourceProcessorShouldProcessItemAtURL(ZRUGEResourceProcessor& processor,
                                                         const URL& url) = 0;
    // Once per item found, in the order one classification made them.
    virtual void resourceProcessorDidAddItem(
        ZRUGEResourceProcessor& processor,
        const std::shared_ptr<ZRUGEResourceProcessor::ExtractedItem>& item) = 0;
    // For an http(s) response with its request, before it is classified: the
    // engine's site extensions look at it.
    virtual void runExtensions(const ZRUGEResourceProcessor::Request& request,
                               const HTTPURLResponse& response) = 0;

protected:
    ~ZRUGEResourceProcessorDelegate() override = default;
};

// ---- Extracted items ----
//
// Reference objects: an item equals only itself, so two items for one URL are
// two items (keeping duplicates out is the window's job). Items are made on
// the classification threads (inline images and playlists on the main
// thread) and belong to the main thread once delivered; only an image item's
// cache is filled elsewhere.

class ZRUGEResourceProcessor::ExtractedItem {
public:
    ExtractedItem(URL url, BrowserContext browserContext, std::optional<std::string> customTitle);
    virtual ~ExtractedItem() = default;
    ExtractedItem(const ExtractedItem&) = delete;
    ExtractedItem& operator=(const ExtractedItem&) = delete;

    const URL& url() const { return _url; }
    const BrowserContext& browserContext() const { return _browserContext; }

    virtual const std::optional<std::string>& customTitle() const { return _customTitle; }
    virtual void setCustomTitle(std::optional<std::string> title) { _customTitle = std::move(title); }
    // "ImageItem - https://host/path", the URL in its loggable form.
    virtual std::string debugDescription() const;
    // The item's own name, else the page's title.
    virtual std::string effectiveTitle() const;
    // From the object's identity.
    virtual std::size_t hashValue() const;

    friend bool operator==(const ExtractedItem& a, const ExtractedItem& b) { return &a == &b; }

protected:
    // The class's own name, for debugDescription().
    virtual std::string_view className() const { return "ExtractedItem"; }

private:
    const URL _url;
    const BrowserContext _browserContext;
    std::optional<std::string> _customTitle;
};

class ZRUGEResourceProcessor::ImageItem : public ExtractedItem {
public:
    ImageItem(URL url, BrowserContext browserContext, std::optional<std::string> customTitle);

    // Loading, decoding and saving: ZRUGEImageItem.cpp. The cache is filled
    // once, on a worker thread, and read anywhere: both under the item's lock.
    bool didCacheImage() const;
    // Absent before the first load, and after it when the bytes were no image.
    Glib::RefPtr<Gdk::Texture> cachedImage() const;

    // The image's bytes: a data URL's payload, or the resource read over HTTP
    // within ZRUGEImageLimits. Blocks; never on the main thread. Throws
    // ZRUGEImageError.
    std::string loadImageData() const;
    // The decoded image, loading it on the first successful call only. Blocks;
    // never on the main thread. Absent when it cannot be loaded (the next
    // call tries again) or is no image (kept).
    Glib::RefPtr<Gdk::Texture> cacheImage();
    // Saves into the download folder, off the main thread: the decoded image
    // as PNG, else the bytes as loaded. Called on the main thread; the
    // completion runs once, later, on the main thread, with the error's text.
    using DownloadCompletion = std::function<void(std::optional<std::string> error)>;
    void download(bool withProgressIndicator, DownloadCompletion completion);

protected:
    std::string_view className() const override { return "ImageItem"; }

private:
    mutable std::mutex _cacheLock;
    bool _didCacheImage = false;
    Glib::RefPtr<Gdk::Texture> _cachedImage;
};

class ZRUGEResourceProcessor::SubtitleItem : public ExtractedItem {
public:
    SubtitleItem(URL url, ZRSubtitleFormat format, BrowserContext browserContext,
                 std::optional<std::string> customTitle);

    const ZRSubtitleFormat& format() const { return _format; }

protected:
    std::string_view className() const override { return "SubtitleItem"; }

private:
    const ZRSubtitleFormat _format;
};

// An item that an engine downloader fetches; the item owns the downloader
// until the window hands it to the queue, and keeps its reference then.
class ZRUGEResourceProcessor::DownloaderItem : public ExtractedItem {
public:
    // The item's URL is the downloader's; the downloader's referer becomes the page.
    DownloaderItem(std::shared_ptr<ZRDownloader> downloader, BrowserContext browserContext,
                   std::optional<std::string> customTitle);

    const std::shared_ptr<ZRDownloader>& downloader() const { return _downloader; }

protected:
    std::string_view className() const override { return "DownloaderItem"; }

private:
    const std::shared_ptr<ZRDownloader> _downloader;
};

// A media file: its downloader is made here, of the class given.
class ZRUGEResourceProcessor::DirectDownloadItem : public DownloaderItem {
public:
    DirectDownloadItem(const URL& url, BrowserContext browserContext, std::int64_t estimatedSize,
                       std::optional<std::string> customTitle, const ZRDownloaderClass& downloaderType,
                       const ZRDownloadQualities& qualities);

    // Bytes; -1 when the server gave no size, 0 for playlists.
    std::int64_t estimatedSize() const { return _estimatedSize; }
    void setEstimatedSize(std::int64_t size) { _estimatedSize = size; }
    // What the response's type names; unknown (0) otherwise.
    ZRVideoQuality::Format format() const { return _format; }
    void setFormat(ZRVideoQuality::Format format) { _format = format; }

protected:
    DirectDownloadItem(std::shared_ptr<ZRDownloader> downloader, BrowserContext browserContext,
                       std::optional<std::string> customTitle, std::int64_t estimatedSize);
    std::string_view className() const override { return "DirectDownloadItem"; }

private:
    std::int64_t _estimatedSize;
    ZRVideoQuality::Format _format = ZRVideoQuality::Format::unknown;
};

// An HLS playlist. Making one reads the playlist's qualities (blocking on the
// network for remote playlists, so never on the main thread; the processor's
// own inline playlists are local files and are read from disk): once as it
// is, and when that gives fewer than two video qualities again with the
// page's and then the playlist's host as "Origin" and the page as "Referer",
// keeping the first read that gives more. The whole probe ends within a
// minute; a playlist that cannot be read still makes an item, with no
// qualities.
class ZRUGEResourceProcessor::HLSDownloadItem : public DirectDownloadItem {
public:
    HLSDownloadItem(const URL& url, BrowserContext browserContext, std::optional<std::string> customTitle);

    // All the probe found. The downloader got the same, or nothing when the
    // playlist offers two or more audio-only qualities (the user picks then).
    const ZRDownloadQualities& qualities() const { return _qualities; }

    // The longest the probe takes, all its reads together.
    static constexpr std::chrono::seconds kProbeTimeout{60};

protected:
    std::string_view className() const override { return "HLSDownloadItem"; }

private:
    struct Probe {
        ZRDownloadQualities qualities;
        std::shared_ptr<ZRDownloader> downloader;
    };
    static Probe probe(const URL& url, const BrowserContext& browserContext);
    HLSDownloadItem(Probe probe, const BrowserContext& browserContext,
                    std::optional<std::string> customTitle);

    const ZRDownloadQualities _qualities;
};
