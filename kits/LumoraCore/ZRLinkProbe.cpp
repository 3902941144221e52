/*
 * Asks a server about one link and turns the reply into a Result or a readable ZRError.
 * requestHeaders builds headers a caller can pass to probe, which sends them with both its
 * requests. Transport failures then go through errorForHTTPClientError, statuses of 400 and above
 * through errorForStatus, and a 2xx reply fills a Result. verdict sorts such a Result by content
 * type and relies on the lower-case form without parameters that mediaType produces.
 */
#include "LumoraCore/ZRLinkProbe.h"

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRSegmentedDownload.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"

#include <charconv>

namespace {

// Reduces the header to the bare type that verdict can compare exactly: "Video/MP4; codecs=x"
// becomes "video/mp4". A missing header gives an empty string.
std::string mediaType(const std::optional<std::string>& header) {
    if (!header) {
        return {};
    }
    std::string type = *header;
    if (const auto semicolon = type.find(';'); semicolon != std::string::npos) {
        type.erase(semicolon);
    }
    return ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(type));
}

// Accepts only text that is a decimal number from end to end: "12345" gives 12345, while "",
// "12a", "-1" and a number too large for 64 bits give nothing.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [pointer, code] = std::from_chars(text.data(), end, value);
    if (code != std::errc() || pointer != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "bytes 0-0/12345": the total, when given.
std::optional<std::uint64_t> totalFromContentRange(const std::string& value) {
    const auto slash = value.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    return parseNumber(ZRString::trimmingWhitespaceAndNewlines(value.substr(slash + 1)));
}

}  // namespace

ZRHTTPHeaders ZRLinkProbe::requestHeaders(const URL& url, const std::optional<URL>& referer,
                                          const std::optional<std::string>& cookies,
                                          const std::optional<std::string>& cookieHost) {
    ZRHTTPHeaders headers;
    headers.set("User-Agent", ZRDownloader::defaultUserAgent());
    if (referer && ZRPathUtilities::isDownloadableScheme(*referer)) {
        headers.set("Referer", referer->absoluteString());
    }
    // The cookies' host must equal the URL's host exactly; a subdomain does not match. A line
    // break in the value would end the header line and turn the rest into further headers, so such
    // a value is dropped whole.
    if (cookies && !cookies->empty() && cookieHost && url.host() == cookieHost &&
        cookies->find_first_of("\r\n") == std::string::npos) {
        headers.set("Cookie", *cookies);
    }
    return headers;
}

std::variant<ZRLinkProbe::Result, ZRError> ZRLinkProbe::probe(const URL& url, const ZRHTTPHeaders& headers) {
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        return ZRError(ZRError::ErrorType::invalidLink,
                       Localized("Only http and https links can be downloaded."));
    }
    auto head = ZRHTTPClient::Request::head(url.absoluteString());
    head.headers = headers;
    head.timeout = std::chrono::seconds(30);
    head.totalTimeout = std::chrono::seconds(60);
    auto result = ZRSegmentedDownload::client().performSynchronously(head);

    // 404 and 410 are final: the file is missing. Any other status from 400 up, such as 405, may
    // concern only the HEAD method, so the GET below decides.
    bool headRefused = result.ok() && result.response.statusCode >= 400 &&
                       result.response.statusCode != 404 && result.response.statusCode != 410;
    bool stoppedByUs = false;
    // A GET would meet the same unsupported scheme or the same redirects, so these two errors
    // stand as they are.
    if (!result.ok() && result.error->kind != ZRHTTPClient::Error::Kind::unsupportedScheme &&
        result.error->kind != ZRHTTPClient::Error::Kind::tooManyRedirects) {
        // Some servers drop HEAD requests; a tiny GET tells whether the link lives.
        headRefused = true;
    }
    if (headRefused) {
        auto get = ZRHTTPClient::Request::get(url.absoluteString());
        get.headers = headers;
        get.headers.set("Range", "bytes=0-0");
        get.timeout = std::chrono::seconds(30);
        get.totalTimeout = std::chrono::seconds(60);
        get.bodySink = [&stoppedByUs](std::string_view) {
            // One byte is all we asked for; a server that sends everything is cut off here.
            stoppedByUs = true;
            return false;
        };
        result = ZRSegmentedDownload::client().performSynchronously(get);
    }
    // Stopping the body in the sink can make the request count as failed. The reply is still used
    // if a status arrived, because only the headers matter here.
    if (!result.ok() && !(stoppedByUs && result.response.statusCode != 0)) {
        return errorForHTTPClientError(*result.error);
    }
    const auto& response = result.response;
    if (response.statusCode >= 400) {
        return errorForStatus(response.statusCode);
    }
    if (response.statusCode / 100 != 2) {
        return ZRError(ZRError::ErrorType::invalidResponse,
                       Localized("The server gave an answer that cannot be downloaded") + " (" +
                           std::to_string(response.statusCode) + ").");
    }
    // The values are matched to the fields by position, so their order must follow the declaration
    // of Result.
    Result probed{
        URL::fromString(response.url).value_or(url), response.statusCode, {}, {}, {}, false, {}, {}};
    probed.contentType = mediaType(response.headers.value("Content-Type"));
    // A 206 answers the one-byte range, so its Content-Length covers that byte alone. The size of
    // the whole file is the total in Content-Range: 12345 for "bytes 0-0/12345".
    if (response.statusCode == 206) {
        probed.acceptsRanges = true;
        if (auto range = response.headers.value("Content-Range")) {
            probed.expectedLength = totalFromContentRange(*range);
        }
    } else if (auto length = response.headers.value("Content-Length")) {
        probed.expectedLength = parseNumber(ZRString::trimmingWhitespaceAndNewlines(*length));
    }
    if (auto ranges = response.headers.value("Accept-Ranges")) {
        // This can only add support: a 206 has already proved that ranges work, whatever the
        // header says.
        probed.acceptsRanges =
            probed.acceptsRanges || ZRString::lowercasedASCII(*ranges).find("bytes") != std::string::npos;
    }
    if (auto disposition = response.headers.value("Content-Disposition")) {
        probed.fileName = ZRPathUtilities::fileNameFromContentDisposition(*disposition);
    }
    probed.etag = response.headers.value("ETag").value_or("");
    probed.lastModified = response.headers.value("Last-Modified").value_or("");
    return probed;
}

ZRLinkProbe::Verdict ZRLinkProbe::verdict(const Result& result) {
    const std::string& type = result.contentType;
    // The playlist types must be tested first. Two of them begin with "audio/", and the prefix
    // test below would take them for direct files.
    if (type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl" ||
        type == "audio/mpegurl" || type == "audio/x-mpegurl") {
        return Verdict::hls;
    }
    if (type == "application/dash+xml") {
        return Verdict::dash;
    }
    if (type.rfind("video/", 0) == 0 || type.rfind("audio/", 0) == 0) {
        return Verdict::direct;
    }
    // A generic binary type says nothing about the content, so it counts only when the server also
    // named a file. The name's extension is not looked at.
    if ((type == "application/octet-stream" || type == "binary/octet-stream") && result.fileName) {
        return Verdict::direct;
    }
    return Verdict::notMedia;
}

ZRError ZRLinkProbe::errorForStatus(long statusCode) {
    const std::string code = " (HTTP " + std::to_string(statusCode) + ")";
    if (statusCode == 401 || statusCode == 403) {
        return ZRError(ZRError::ErrorType::accessDenied,
                       Localized("The server refused access to the file.") + code);
    }
    if (statusCode == 404 || statusCode == 410) {
        return ZRError(ZRError::ErrorType::httpError,
                       Localized("The server has no file at this address.") + code);
    }
    // This must come before the test for 500 and above, or 502, 503 and 504 would lose their
    // retryAdvised type. A plain 500 falls through to that test.
    if (statusCode == 429 || statusCode == 502 || statusCode == 503 || statusCode == 504) {
        return ZRError(ZRError::ErrorType::retryAdvised,
                       Localized("The server is busy at the moment.") + code);
    }
    if (statusCode >= 500) {
        return ZRError(ZRError::ErrorType::httpError,
                       Localized("The server failed to send the file.") + code);
    }
    return ZRError(ZRError::ErrorType::httpError, Localized("The server refused the request.") + code);
}

ZRError ZRLinkProbe::errorForHTTPClientError(const ZRHTTPClient::Error& error) {
    using Kind = ZRHTTPClient::Error::Kind;
    switch (error.kind) {
        case Kind::cancelled:
            return ZRError(ZRError::ErrorType::cancelled, error.text, false);
        case Kind::unsupportedScheme:
            return ZRError(ZRError::ErrorType::invalidLink, error.text);
        case Kind::tooManyRedirects:
            return ZRError(ZRError::ErrorType::httpError, error.text);
        case Kind::timeout:
        case Kind::cannotConnect:
        case Kind::hostNotFound:
        case Kind::tlsFailure:
        case Kind::connectionLost:
            return ZRError(ZRError::ErrorType::network, error.text);
        case Kind::other:
            break;
    }
    // Kind::other ends here and is reported as a network error, with the client's own text unless
    // that is empty.
    return ZRError(ZRError::ErrorType::network,
                   error.text.empty() ? Localized("The request failed.") : error.text);
}
