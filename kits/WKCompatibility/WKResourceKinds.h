#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"

// The kinds of resource loads the bridge tells apart. WebKitGTK names none:
// the kind is read from what it does give, the request's header fields, the
// response's MIME type and whether the load is the page's own document.
enum class WKCompatibilityResourceType : int {
    other = 0,
    beacon = 1,
    document = 2,  // the web view's own page
    frame = 3,     // the document of a sub-frame
    fetch = 4,
    image = 5,
    ping = 6,
    media = 7,
    script = 8,
    stylesheet = 9,
    xmlHTTPRequest = 10,
    font = 11,
};

namespace WKResourceKinds {

struct Load {
    ZRHTTPHeaders requestHeaders;
    std::string requestMethod;
    std::string responseMIMEType;  // without parameters, any case
    bool isMainResource = false;
};

WKCompatibilityResourceType resourceType(const Load& load);

// The document a request was made from, as its "Referer" field names it;
// absent without one that parses. A bare origin (what a cross-origin
// referrer policy leaves) of the page's own origin stands for the page.
std::optional<URL> requestingDocument(const ZRHTTPHeaders& requestHeaders, const std::optional<URL>& pageURL);

// Whether a navigation started from the page's main frame: WebKitGTK names
// no source frame, but a sub-frame's link carries that frame's address as
// its referrer. Without a referrer (typed addresses, scripts, referrer
// policies) the main frame is assumed.
bool startsFromMainFrame(const ZRHTTPHeaders& requestHeaders, const std::optional<URL>& pageURL);

}  // namespace WKResourceKinds
