#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "ZRCore/URL.h"

class ZRSearchEngine;

// One link found by a search engine or listed among the top downloads.
// Made on any thread and then read on the main thread; the preview image is
// loaded and set on the main thread.
class ZRSearchResult {
public:
    // Posted on the main thread with the result as the object once its preview image arrived.
    static constexpr std::string_view kDidLoadPreviewImageNotification = "ZRSearchResultDidLoadPreviewImage";

    ZRSearchResult(std::optional<URL> url, const ZRDownloaderClass* downloaderClass, std::string title,
                   std::shared_ptr<const ZRSearchEngine> searchEngine);

    std::optional<URL> url;
    const ZRDownloaderClass* downloaderClass = nullptr;
    std::string title;
    std::shared_ptr<const ZRSearchEngine> searchEngine;  // none for a top download
    std::optional<URL> previewImageURL;
    std::optional<std::string> detailText;
    double duration = 0;  // seconds; 0 when unknown

    // The encoded picture (PNG, JPEG, ...), once loaded.
    std::optional<std::vector<std::uint8_t>> previewImage() const;
    void setPreviewImage(std::vector<std::uint8_t> bytes);

    // Fetches the preview image once, when there is a link to one; main thread.
    // Answers larger than kMaximumPreviewImageSize are dropped.
    void loadPreviewImage(const std::shared_ptr<ZRSearchResult>& self);
    static constexpr std::size_t kMaximumPreviewImageSize = 4 * 1024 * 1024;

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::uint8_t>> previewImage_;
    bool loadingStarted_ = false;
};

using ZRSearchResultList = std::vector<std::shared_ptr<ZRSearchResult>>;

// The results of several lists taken in turn: the first of each list, then
// the second of each, and so on; a list that ran out is passed over.
template <class T>
std::vector<T> interlacedArrays(const std::vector<std::vector<T>>& lists) {
    std::vector<T> merged;
    for (std::size_t index = 0;; ++index) {
        bool any = false;
        for (const auto& list : lists) {
            if (index < list.size()) {
                merged.push_back(list[index]);
                any = true;
            }
        }
        if (!any) {
            return merged;
        }
    }
}
