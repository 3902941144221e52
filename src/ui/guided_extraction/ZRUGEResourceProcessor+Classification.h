#pragma once

// Internal to the processor: the classification of one HTTP response.

#include <memory>
#include <optional>
#include <string>

#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

// Runs on a queue thread and reaches the processor only through a weak
// reference that it reads on the main thread (the veto and the deliveries),
// so a processor released meanwhile is never touched.
class ZRUGEResourceProcessor::Classification {
public:
    using Processor = ZRUGEResourceProcessor;

    explicit Classification(ZRWeakReference<Processor> processor) : _processor(std::move(processor)) {}

    void _processURLResponse(const HTTPURLResponse& response, const std::optional<Request>& originalRequest,
                             const BrowserContext& browserContext) const;

    // False for the segments of a stream, which are never worth listing.
    static bool _validateURL(const URL& url);

    // Logs the item and hands it to the delegate on the main queue, when the
    // processor and its delegate are still there by then. Any thread.
    static void _insertItem(const ZRWeakReference<Processor>& processor, std::shared_ptr<ExtractedItem> item);

private:
    // The delegate's veto, asked on the main queue while this thread waits.
    // False also when the processor is gone.
    bool _shouldProcessItemAtURL(const URL& url) const;
    void _processDirectFileURLResponse(const HTTPURLResponse& response, const URL& url,
                                       const std::string& contentType,
                                       const BrowserContext& browserContext) const;
    void _insertItemWithNoContentType(const URL& url, const HTTPURLResponse& response,
                                      const BrowserContext& browserContext) const;
    static std::shared_ptr<SubtitleItem> _createSubtitleItem(const URL& url, const std::string& contentType,
                                                             const BrowserContext& browserContext);
    void _insertItem(std::shared_ptr<ExtractedItem> item) const { _insertItem(_processor, std::move(item)); }

    ZRWeakReference<Processor> _processor;
};
