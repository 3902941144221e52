#include "ui/guided_extraction/ZRUGEResourceProcessor+Classification.h"

#include <algorithm>

#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRegex.h"
#include "ZRCore/ZRString.h"

namespace {

// Every expression of the classification is matched without regard to case.
constexpr unsigned kRegexOptions = ZRRegex::caseInsensitive;

// Sizes by the estimate of HTTPURLResponse: an untyped response smaller than
// this is a beacon or a script, not media.
constexpr std::int64_t kMinimumUntypedSize = 1'000'001;
// The same for octet streams and transport streams.
constexpr std::int64_t kMinimumOctetStreamSize = 500'001;
// A GIF larger than this is an animation worth downloading as a file.
constexpr std::int64_t kLargestGIFImage = 200'000;

const ZRRegex& fragmentExpression() {
    static const ZRRegex* expression = new ZRRegex("Seg\\d+-Frag\\d+", kRegexOptions);
    return *expression;
}

const ZRRegex& segmentExpression() {
    static const ZRRegex* expression = new ZRRegex("segment\\d+\\.(mp4|ts)", kRegexOptions);
    return *expression;
}

const ZRRegex& fileNameExpression() {
    static const ZRRegex* expression = new ZRRegex("filename=\"(?P<NAME>[^\"]+)\"", kRegexOptions);
    return *expression;
}

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return ZRString::lowercasedASCII(text).find(ZRString::lowercasedASCII(part)) != std::string::npos;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

void logIgnoring(const URL& url, std::string_view reason) {
    ZRLog("Ignoring link " + URLLogDescription(url) + ": " + std::string(reason));
}

}  // namespace

bool ZRUGEResourceProcessor::Classification::_validateURL(const URL& url) {
    if (ZRString::matches(url.absoluteString(), fragmentExpression())) {
        return false;
    }
    if (ZRString::matches(url.lastPathComponent(), segmentExpression())) {
        return false;
    }
    const std::string extension = url.pathExtension();
    return extension != "ts" && extension != "m4s";
}

bool ZRUGEResourceProcessor::Classification::_shouldProcessItemAtURL(const URL& url) const {
    bool proceed = false;
    DispatchQueue::main().syncOrNow([&] {
        Processor* processor = _processor.get();
        if (!processor) {
            return;
        }
        ZRUGEResourceProcessorDelegate* delegate = processor->delegate();
        proceed = !delegate || delegate->resourceProcessorShouldProcessItemAtURL(*processor, url);
    });
    return proceed;
}

void ZRUGEResourceProcessor::Classification::_insertItem(const ZRWeakReference<Processor>& processor,
                                                         std::shared_ptr<ExtractedItem> item) {
    ZRLog("Inserting item: " + item->debugDescription());
    DispatchQueue::main().async([processor, item = std::move(item)] {
        Processor* target = processor.get();
        if (!target) {
            return;
        }
        if (ZRUGEResourceProcessorDelegate* delegate = target->delegate()) {
            delegate->resourceProcessorDidAddItem(*target, item);
        }
    });
}

void ZRUGEResourceProcessor::Classification::_processURLResponse(const HTTPURLResponse& response,
                                                                 const std::optional<Request>&,
                                                                 const BrowserContext& browserContext) const {
    if (!response.url || !_validateURL(*response.url)) {
        ZRLog("Ignoring response with no or invalid URL: " + response.description());
        return;
    }
    const URL& url = *response.url;

    if (!_shouldProcessItemAtURL(url)) {
        return;
    }

    const ZRDownloaderClass* type = ZRDownloader::downloaderClass(url);

    // A resource of the page's own site handler is the page itself again
    // (an embedded player, the same file): listing it would list the page twice.
    if (type && type == ZRDownloader::downloaderClass(browserContext.refererURL)) {
        const auto page = type->make(browserContext.refererURL, ZRDownloadQualities::empty());
        const auto resource = type->make(url, ZRDownloadQualities::empty());
        const bool sameDownload = page && resource && page->downloadID() == resource->downloadID();
        if (type->isSubclass(HTTPDirectDownloader::classDescriptor()) || sameDownload) {
            logIgnoring(url, "same handler as for main frame");
            return;
        }
    }

    if (type) {
        if (type->ignoredInUserGuidedExtraction) {
            logIgnoring(url, "Handler ignored in UGE");
            return;
        }
        if (type->isSubclass(HLSDirectDownloader::classDescriptor())) {
            _insertItem(std::make_shared<HLSDownloadItem>(url, browserContext, url.lastPathComponent()));
            return;
        }
        auto downloader = type->make(url, ZRDownloadQualities::empty());
        if (!downloader) {
            logIgnoring(url, "handler made no downloader");
            return;
        }
        _insertItem(std::make_shared<DownloaderItem>(std::move(downloader), browserContext, std::nullopt));
        return;
    }

    const std::int64_t estimate = response.expectedContentLengthWithHeuristics();
    const auto contentType = response.contentType();
    if (!contentType) {
        if (estimate < kMinimumUntypedSize) {
            logIgnoring(url, "nil");
            return;
        }
        _insertItemWithNoContentType(url, response, browserContext);
        return;
    }

    if (auto subtitle = _createSubtitleItem(url, *contentType, browserContext)) {
        _insertItem(std::move(subtitle));
        return;
    }
    if (contentType->starts_with("application/oct") || *contentType == "video/mp2t") {
        if (estimate < kMinimumOctetStreamSize) {
            logIgnoring(url, *contentType);
            return;
        }
        _insertItemWithNoContentType(url, response, browserContext);
        return;
    }
    _processDirectFileURLResponse(response, url, *contentType, browserContext);
}

void ZRUGEResourceProcessor::Classification::_processDirectFileURLResponse(
    const HTTPURLResponse& response, const URL& url, const std::string& contentType,
    const BrowserContext& browserContext) const {
    const std::int64_t estimate = response.expectedContentLengthWithHeuristics();
    const bool largeGIF = contentType == "image/gif" && estimate > kLargestGIFImage;

    if (contentType.starts_with("image/")) {
        const std::string extension = url.pathExtension();
        if (extension == "svg" || extension == "ico") {
            return;
        }
        if (extension != "mp4" && !largeGIF) {
            _insertItem(std::make_shared<ImageItem>(url, browserContext, url.lastPathComponent()));
            return;
        }
    }

    if (auto subtitle = _createSubtitleItem(url, contentType, browserContext)) {
        _insertItem(std::move(subtitle));
        return;
    }

    const auto& direct = directContentTypes();
    const bool keep =
        std::any_of(direct.begin(), direct.end(),
                    [&](const std::string& type) { return containsIgnoringCase(contentType, type); }) ||
        ZRPathUtilities::isDirectFile(url) || largeGIF || contentType == "application/pdf";
    if (!keep) {
        logIgnoring(url, contentType);
        return;
    }

    if (contains(contentType, "application/vnd.apple.mpegurl") ||
        containsIgnoringCase(contentType, "application/x-mpegURL") ||
        contains(contentType, "application/octet-stream-m3u8") ||
        contains(contentType, "application/vnd.apple.mpegURL")) {
        _insertItem(std::make_shared<HLSDownloadItem>(url, browserContext, url.lastPathComponent()));
        return;
    }

    if (contains(contentType, "application/dash+xml")) {
        auto downloader = DASHDirectDownloader::make(url, ZRDownloadQualities::empty());
        _insertItem(
            std::make_shared<DownloaderItem>(std::move(downloader), browserContext, url.lastPathComponent()));
        return;
    }

    auto item = std::make_shared<DirectDownloadItem>(url, browserContext, estimate, std::nullopt,
                                                     HTTPDirectDownloader::classDescriptor(),
                                                     ZRDownloadQualities::empty());
    if (const auto format = ZRVideoQuality::formatFromString(contentType);
        format != ZRVideoQuality::Format::unknown) {
        item->setFormat(format);
    }
    _insertItem(std::move(item));
}

void ZRUGEResourceProcessor::Classification::_insertItemWithNoContentType(
    const URL& url, const HTTPURLResponse& response, const BrowserContext& browserContext) const {
    std::optional<std::string> title;
    if (auto disposition = response.allHeaderFields.value("Content-Disposition")) {
        title = ZRString::value(*disposition, "NAME", fileNameExpression());
    }
    if (!title) {
        title = url.lastPathComponent();
    }
    _insertItem(std::make_shared<DirectDownloadItem>(
        url, browserContext, response.expectedContentLengthWithHeuristics(), std::move(title),
        HTTPDirectDownloader::classDescriptor(), ZRDownloadQualities::empty()));
}

std::shared_ptr<ZRUGEResourceProcessor::SubtitleItem>
ZRUGEResourceProcessor::Classification::_createSubtitleItem(const URL& url, const std::string& contentType,
                                                            const BrowserContext& browserContext) {
    std::optional<ZRSubtitleFormat> format;
    if (ZRSubtitleFormat::canHandleMimeType(contentType)) {
        format = ZRSubtitleFormat::fromMimeType(contentType);
    } else if (const auto& extensions = ZRSubtitleFormat::supportedPathExtensions();
               std::find(extensions.begin(), extensions.end(), url.pathExtension()) != extensions.end()) {
        format = ZRSubtitleFormat::fromPathExtension(url.pathExtension());
    } else if (contentType.starts_with("text/plain") && contains(url.absoluteString(), "subtitles")) {
        format = ZRSubtitleFormat(ZRSubtitleFormat::Kind::sub);
    }
    if (!format) {
        return nullptr;
    }
    return std::make_shared<SubtitleItem>(url, *format, browserContext, std::nullopt);
}
