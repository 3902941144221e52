/*
 * Translates both ways between the browser's types and those of the site extensions: downloaders
 * become link items for the browser, and a received response becomes the form an extension takes.
 * runOnResponse converts a response once and hands that same value to each extension that matches.
 * Nothing is kept between calls.
 */
#include "ui/guided_extraction/ZRUGEExtensionLinks.h"

#include "LumoraCore/ZRDownloader.h"

namespace ZRUGEExtensionLinks {

std::vector<std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem>> items(
    const std::vector<std::shared_ptr<ZRDownloader>>& downloaders, const std::optional<URL>& currentPage) {
    using Context = ZRUGEResourceProcessor::BrowserContext;
    std::vector<std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem>> items;
    for (const auto& downloader : downloaders) {
        // Null entries are dropped, so the result can be shorter than the input.
        if (!downloader) {
            continue;
        }
        const Context context{currentPage.value_or(downloader->url()),
                              downloader->metadata().title.value_or("")};
        items.push_back(
            std::make_shared<ZRUGEResourceProcessor::DownloaderItem>(downloader, context, std::nullopt));
    }
    return items;
}

ZRUGEExtension::Response extensionResponse(const ZRUGEResourceProcessor::Request& request,
                                           const HTTPURLResponse& response) {
    ZRUGEExtension::Response converted{response.url.value_or(request.url), response.statusCode,
                                       response.allHeaderFields, response.mimeType, std::nullopt};
    // A negative length means the size is unknown and leaves the field empty; cast to unsigned, -1
    // would read as 18446744073709551615 bytes.
    if (response.expectedContentLength >= 0) {
        converted.expectedContentLength = static_cast<std::uint64_t>(response.expectedContentLength);
    }
    return converted;
}

void runOnResponse(ZRUserGuidedExtractionInterface& interface, const ZRUGEResourceProcessor::Request& request,
                   const HTTPURLResponse& response) {
    const auto extensions = ZRUGEExtension::allExtensions();
    // Without extensions the conversion, which copies the header fields, is spared.
    if (extensions.empty()) {
        return;
    }
    const auto converted = extensionResponse(request, response);
    for (const ZRUGEExtension* extension : extensions) {
        if (extension->matches(request.url)) {
            extension->runOnResponse(interface, request, converted);
        }
    }
}

}  // namespace ZRUGEExtensionLinks
