#pragma once

#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRRegex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZRDownloader;

// What the extraction browser offers a site extension: a place for the
// downloads it finds and the page's script engine.
class ZRUserGuidedExtractionInterface {
public:
    virtual ~ZRUserGuidedExtractionInterface() = default;
    // Any thread; the browser lists them on its main thread.
    virtual void addDownloaders(const std::vector<std::shared_ptr<ZRDownloader>>& downloaders) = 0;
    // Runs the script in the page; the completion gets its result when that is text.
    virtual void evaluateJavaScript(const std::string& script,
                                    std::function<void(std::optional<std::string>)> completion) = 0;
};

// A site extension: knows how to find media on the pages whose addresses
// its pattern matches, in the extraction browser. Downloader and extractor
// classes adopt it by pointing ZRDownloaderClass::ugeExtension at one.
class ZRUGEExtension {
public:
    struct Request {
        URL url;
        std::string method = "GET";
        ZRHTTPHeaders headers;
    };

    struct Response {
        URL url;
        int statusCode = 0;
        ZRHTTPHeaders headers;
        std::optional<std::string> mimeType;
        std::optional<std::uint64_t> expectedContentLength;
    };

    virtual ~ZRUGEExtension() = default;

    virtual const ZRRegex& urlRegex() const = 0;
    // After a page of the site finished loading; main thread.
    virtual void runOnPage(ZRUserGuidedExtractionInterface& interface, const URL& url) const {}
    // For each HTTP response of a matching URL; main thread.
    virtual void runOnResponse(ZRUserGuidedExtractionInterface& interface, const Request& request,
                               const Response& response) const {}

    bool matches(const URL& url) const { return urlRegex().matches(url.absoluteString()); }

    // The extensions of ZRDownloader::availableDownloaders(), then of
    // availableExtractors(), each in its list's order; classes without one
    // are skipped.
    static std::vector<const ZRUGEExtension*> allExtensions();
};
