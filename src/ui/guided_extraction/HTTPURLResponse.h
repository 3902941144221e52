#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"

// A response that a page of the extraction browser received, as the web view
// reports it. Responses over HTTP are HTTPURLResponse; anything else (a
// response the web view made up, an unfinished load) is the plain base.
// Immutable once made: the classifier reads one on several threads.
struct URLResponse {
    std::optional<URL> url;
    // Without parameters ("video/mp4"), as the web view gives it.
    std::optional<std::string> mimeType;
    // Bytes the body is announced to have; -1 when nothing says.
    std::int64_t expectedContentLength = -1;

    URLResponse() = default;
    explicit URLResponse(std::optional<URL> url) : url(std::move(url)) {}
    virtual ~URLResponse() = default;

    // For log lines: the URL in its loggable form and what kind of response it is.
    virtual std::string description() const;
};

struct HTTPURLResponse : URLResponse {
    int statusCode = 200;
    // Never logged: they may carry cookies.
    ZRHTTPHeaders allHeaderFields;

    HTTPURLResponse() = default;
    explicit HTTPURLResponse(std::optional<URL> url) : URLResponse(std::move(url)) {}

    // A reply of the HTTP client: its final URL, status and header fields, with
    // the type and the announced length read from those fields.
    static HTTPURLResponse fromClientResponse(const ZRHTTPClient::Response& response);

    // The "Content-Type" header field as the server sent it (parameters
    // included), absent when there is none or it is blank.
    std::optional<std::string> contentType() const;

    // The announced length, or when that is below 1,000 the total that a
    // "Content-Range" field names (bytes 0-99/800 gives 800), whichever is
    // larger; -1 when neither says.
    std::int64_t expectedContentLengthWithHeuristics() const;

    std::string description() const override;
};

// A URL as log lines may carry it: without query, fragment or user
// information; a data: URL only with its media type.
std::string URLLogDescription(const URL& url);
