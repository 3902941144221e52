#pragma once

#include "LumoraCore/ZRError.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// What a server says about a link before anything is downloaded: a HEAD
// request, and a one-byte ranged GET when HEAD is refused. Blocks the calling
// worker thread; never call it on the main thread.
class ZRLinkProbe {
public:
    struct Result {
        URL finalURL;  // after redirects
        long statusCode = 0;
        std::string contentType;  // lower case, without parameters; may be empty
        std::optional<std::uint64_t> expectedLength;
        std::optional<std::string> fileName;  // from Content-Disposition
        bool acceptsRanges = false;
        std::string etag;
        std::string lastModified;
    };

    // The request headers every engine request carries: the user agent, the
    // referer when given, the cookies only for the URL's own host.
    static ZRHTTPHeaders requestHeaders(const URL& url, const std::optional<URL>& referer,
                                        const std::optional<std::string>& cookies,
                                        const std::optional<std::string>& cookieHost);

    static std::variant<Result, ZRError> probe(const URL& url, const ZRHTTPHeaders& headers);

    // What a response's type makes of a link.
    enum class Verdict { direct, hls, dash, notMedia };
    static Verdict verdict(const Result& result);

    // The error for an HTTP status of 400 and above.
    static ZRError errorForStatus(long statusCode);
    static ZRError errorForHTTPClientError(const ZRHTTPClient::Error& error);
};
