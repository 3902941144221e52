/*
 * Holds one found link and loads its preview image in the background. loadPreviewImage starts a
 * single request, collects the bytes in a shared buffer and hands them to setPreviewImage, which
 * stores them and posts the notification. The mutex guards the image and the started flag; the
 * public fields have no lock.
 */
#include "LumoraCore/ZRSearchResult.h"

#include "ZRCore/Dispatch.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/NotificationCenter.h"

ZRSearchResult::ZRSearchResult(std::optional<URL> url, const ZRDownloaderClass* downloaderClass,
                               std::string title, std::shared_ptr<const ZRSearchEngine> searchEngine)
    : url(std::move(url)),
      downloaderClass(downloaderClass),
      title(std::move(title)),
      searchEngine(std::move(searchEngine)) {}

std::optional<std::vector<std::uint8_t>> ZRSearchResult::previewImage() const {
    std::lock_guard lock(mutex_);
    return previewImage_;
}

void ZRSearchResult::setPreviewImage(std::vector<std::uint8_t> bytes) {
    {
        // The lock ends before the notification is posted, because an observer that calls
        // previewImage would otherwise lock the same mutex again and hang.
        std::lock_guard lock(mutex_);
        previewImage_ = std::move(bytes);
    }
    NotificationCenter::defaultCenter().post(kDidLoadPreviewImageNotification, this);
}

void ZRSearchResult::loadPreviewImage(const std::shared_ptr<ZRSearchResult>& self) {
    {
        std::lock_guard lock(mutex_);
        if (loadingStarted_ || previewImage_ || !previewImageURL) {
            return;
        }
        const std::string scheme = previewImageURL->scheme();
        if (scheme != "http" && scheme != "https") {
            return;
        }
        // Set before the request and never reset, so a failed load is not tried again.
        loadingStarted_ = true;
    }
    auto request = ZRHTTPClient::Request::get(previewImageURL->absoluteString());
    request.timeout = std::chrono::seconds(30);
    // The sink stops an answer that grows beyond the limit instead of keeping it.
    auto body = std::make_shared<std::vector<std::uint8_t>>();
    request.bodySink = [body](std::string_view bytes) {
        if (body->size() + bytes.size() > kMaximumPreviewImageSize) {
            return false;
        }
        body->insert(body->end(), bytes.begin(), bytes.end());
        return true;
    };
    // A weak pointer lets the result be freed while its image is still loading; the answer is then
    // dropped.
    std::weak_ptr<ZRSearchResult> weak = self;
    ZRHTTPClient::shared().start(std::move(request), [weak, body](ZRHTTPClient::Result result) {
        auto strong = weak.lock();
        if (!strong || !result.ok() || result.response.statusCode != 200 || body->empty()) {
            return;
        }
        strong->setPreviewImage(std::move(*body));
    });
}
