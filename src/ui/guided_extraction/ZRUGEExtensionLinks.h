#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "LumoraCore/ZRUGEExtension.h"
#include "ZRCore/URL.h"
#include "ui/guided_extraction/HTTPURLResponse.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

// What the engine's site extensions hand the extraction browser, in the
// browser's terms. Main thread only.
namespace ZRUGEExtensionLinks {

// The found links that an extension's downloaders become: the page on screen
// (else the downloader's own URL) as their referer, the downloader's title
// (empty without one) as the page title. Each downloader is told its referer.
std::vector<std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem>> items(
    const std::vector<std::shared_ptr<ZRDownloader>>& downloaders, const std::optional<URL>& currentPage);

// The response as an extension sees it.
ZRUGEExtension::Response extensionResponse(const ZRUGEResourceProcessor::Request& request,
                                           const HTTPURLResponse& response);

// The response entry of every site extension whose pattern matches the
// request's URL, in list order (downloader classes, then extractors).
void runOnResponse(ZRUserGuidedExtractionInterface& interface, const ZRUGEResourceProcessor::Request& request,
                   const HTTPURLResponse& response);

}  // namespace ZRUGEExtensionLinks
