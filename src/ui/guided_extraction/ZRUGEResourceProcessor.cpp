#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

#include <glib.h>

#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ui/guided_extraction/ZRUGEInlineData.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor+Classification.h"

namespace {

// Classifications at once: each may hold a slot for a whole playlist probe.
constexpr int kMaximumConcurrentClassifications = 3;

constexpr std::chrono::seconds kHEADTimeout{60};

// A HEAD request as the probes send it: nothing but the method, and a minute
// for the whole exchange, so a server that never answers frees the slot.
ZRHTTPClient::Request headRequest(const URL& url) {
    auto request = ZRHTTPClient::Request::head(url.absoluteString());
    request.timeout = kHEADTimeout;
    request.totalTimeout = kHEADTimeout;
    return request;
}

// The reply as an HTTP response; absent when the request failed.
std::shared_ptr<const HTTPURLResponse> httpReply(const ZRHTTPClient::Result& result) {
    if (!result.ok() || result.response.statusCode <= 0) {
        return nullptr;
    }
    return std::make_shared<const HTTPURLResponse>(HTTPURLResponse::fromClientResponse(result.response));
}

std::string newUUIDString() {
    gchar* text = g_uuid_string_random();
    std::string uuid = text;
    g_free(text);
    for (char& c : uuid) {
        c = static_cast<char>(g_ascii_toupper(c));
    }
    return uuid;
}

}  // namespace

const std::vector<std::string>& ZRUGEResourceProcessor::directContentTypes() {
    static const auto* types = new std::vector<std::string>{
        "video/",
        "application/x-mpegURL",
        "application/f4m+xml",
        "audio/",
        "application/octet-stream",
        "content/unknown",
        "application/vnd.apple.mpegurl",
        "application/vnd.apple.mpegURL",
        "application/octet-stream-m3u8",
        "application/dash+xml",
    };
    return *types;
}

ZRUGEResourceProcessor::ZRUGEResourceProcessor() {
    _queue.setMaxConcurrentOperationCount(kMaximumConcurrentClassifications);
}

ZRUGEResourceProcessor::~ZRUGEResourceProcessor() {
    // Work still queued for this processor sees it gone from now on.
    clearWeakReferences();
    _queue.cancelAllOperations();
}

ZRUGEResourceProcessorDelegate* ZRUGEResourceProcessor::delegate() const {
    return _delegateObject ? _delegate : nullptr;
}

void ZRUGEResourceProcessor::setDelegate(ZRUGEResourceProcessorDelegate* delegate) {
    _delegate = delegate;
    _delegateObject = delegate ? static_cast<ZRObject*>(delegate) : nullptr;
}

void ZRUGEResourceProcessor::processResponse(const std::shared_ptr<const URLResponse>& response,
                                             const URL& mainFrameURL,
                                             const std::optional<Request>& originalRequest,
                                             const BrowserContext& browserContext) {
    if (!response) {
        return;
    }
    auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(response);
    if (http && response->url == mainFrameURL) {
        // The page's own document is no resource.
        if (auto type = http->contentType(); type && type->starts_with("text/")) {
            return;
        }
    }
    if (!response->url || response->url->scheme().empty()) {
        return;
    }
    const URL& url = *response->url;

    if (ZRPathUtilities::isDownloadableScheme(url)) {
        if (!http) {
            ZRLog("Will be heading " + URLLogDescription(url) + " as the response is not HTTP.");
            ZRWeakReference<ZRUGEResourceProcessor> weakSelf(this);
            _session.start(headRequest(url),
                           [weakSelf, originalRequest, browserContext](ZRHTTPClient::Result result) {
                               auto reply = httpReply(result);
                               ZRUGEResourceProcessor* self = weakSelf.get();
                               if (reply && self) {
                                   self->_enqueueProcessingOfHTTPURLResponse(std::move(reply),
                                                                             originalRequest, browserContext);
                               }
                           });
            return;
        }
        if (originalRequest) {
            if (ZRUGEResourceProcessorDelegate* delegate = this->delegate()) {
                ZRWeakReference<ZRUGEResourceProcessor> weakSelf(this);
                delegate->runExtensions(*originalRequest, *http);
                if (!weakSelf) {
                    return;
                }
            }
        }
        _enqueueProcessingOfHTTPURLResponse(std::move(http), originalRequest, browserContext);
        return;
    }

    if (ZRString::lowercasedASCII(url.scheme()) == "data") {
        _processDataURL(url, browserContext);
        return;
    }
    // file:, blob:, about:, javascript: and the like are nothing the engine
    // may fetch for a page.
    ZRLog("Ignoring non-HTTP link: " + URLLogDescription(url));
}

void ZRUGEResourceProcessor::_processDataURL(const URL& url, const BrowserContext& browserContext) {
    const std::string& text = url.absoluteString();
    const ZRWeakReference<ZRUGEResourceProcessor> weakSelf(this);
    if (text.starts_with("data:image/png")) {
        Classification::_insertItem(weakSelf, std::make_shared<ImageItem>(url, browserContext, std::nullopt));
        return;
    }
    if (!text.starts_with("data:application/x-mpegURL")) {
        ZRLog("Ignoring non-HTTP link: " + URLLogDescription(url));
        return;
    }
    auto bytes = ZRUGEInlineData::decodedPayload(text);
    if (!bytes) {
        ZRLog("Invalid data link: " + URLLogDescription(url));
        return;
    }
    // Named by a fresh UUID, never by anything of the page's.
    const auto folder = ZRPathUtilities::temporaryDirectory();
    const auto file = folder / (newUUIDString() + ".m3u8");
    try {
        ZRFileUtilities::createDirectories(folder, 0700);
        // The playlist's links may carry the page's tokens.
        ZRFileUtilities::writeFileAtomically(file, *bytes, 0600);
    } catch (const std::exception& error) {
        ZRLog(std::string("Failed to create temp HLS manifest: ") + error.what());
        return;
    }
    Classification::_insertItem(
        weakSelf, std::make_shared<HLSDownloadItem>(URL::fileURL(file), browserContext, std::nullopt));
}

void ZRUGEResourceProcessor::processDirectNavigationAttempt(const Request& request,
                                                            const BrowserContext& browserContext,
                                                            std::function<void(bool)> completionHandler) {
    const URL url = request.url;
    ZRLog("Will be heading navigation attempt to " + URLLogDescription(url) + ".");
    ZRWeakReference<ZRUGEResourceProcessor> weakSelf(this);
    // The client refuses anything but http and https, which answers false.
    _session.start(headRequest(url),
                   [weakSelf, url, browserContext,
                    completion = std::move(completionHandler)](ZRHTTPClient::Result result) {
                       auto reply = httpReply(result);
                       if (!reply) {
                           completion(false);
                           return;
                       }
                       if (auto type = reply->contentType(); type && type->starts_with("text/")) {
                           completion(false);
                           return;
                       }
                       if (ZRUGEResourceProcessor* self = weakSelf.get()) {
                           self->_enqueueProcessingOfHTTPURLResponse(
                               std::move(reply), Request{url, "HEAD", {}}, browserContext);
                       }
                       completion(true);
                   });
}

void ZRUGEResourceProcessor::clearProcessingQueue() {
    ZRLog("Clearing processing queue.");
    _queue.cancelAllOperations();
}

void ZRUGEResourceProcessor::_enqueueProcessingOfHTTPURLResponse(
    std::shared_ptr<const HTTPURLResponse> response, const std::optional<Request>& originalRequest,
    const BrowserContext& browserContext) {
    ZRWeakReference<ZRUGEResourceProcessor> weakSelf(this);
    _queue.addOperation([weakSelf, response = std::move(response), originalRequest, browserContext] {
        // Only asks whether it is still there; the processor itself is the main thread's.
        if (!weakSelf.get()) {
            return;
        }
        Classification(weakSelf)._processURLResponse(*response, originalRequest, browserContext);
    });
}
