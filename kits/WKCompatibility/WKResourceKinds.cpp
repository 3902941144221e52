/*
 * Sorts resource loads into kinds and works out which document a request came from, using header
 * fields, the MIME type and the main resource flag. resourceType() is a chain of tests in which
 * the first match wins. startsFromMainFrame() builds on requestingDocument(), comparing the
 * document it finds with the page.
 */
#include "WKCompatibility/WKResourceKinds.h"

#include "ZRCore/ZRString.h"

namespace WKResourceKinds {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

URL withoutFragment(const URL& url) {
    const std::string& text = url.absoluteString();
    const auto hash = text.find('#');
    if (hash == std::string::npos) {
        return url;
    }
    return URL::fromString(text.substr(0, hash)).value_or(url);
}

bool isFontType(std::string_view type) {
    return startsWith(type, "font/") || startsWith(type, "application/font-") ||
           startsWith(type, "application/x-font-") || type == "application/vnd.ms-fontobject";
}

}  // namespace

WKCompatibilityResourceType resourceType(const Load& load) {
    using Type = WKCompatibilityResourceType;
    if (load.isMainResource) {
        return Type::document;
    }
    // <a ping> and reports: WebKit marks them with these fields.
    if (load.requestHeaders.contains("Ping-To") || load.requestHeaders.contains("Ping-From")) {
        return Type::ping;
    }
    const std::string type = ZRString::lowercasedASCII(load.responseMIMEType);
    const std::string accept = ZRString::lowercasedASCII(load.requestHeaders.value("Accept").value_or(""));
    if (type == "text/ping" || type == "application/csp-report") {
        return Type::beacon;
    }
    // The Accept test keeps a stylesheet request a stylesheet when the server answers with another
    // type, such as an HTML error page.
    if (type == "text/css" || startsWith(accept, "text/css")) {
        return Type::stylesheet;
    }
    if (isFontType(type)) {
        return Type::font;
    }
    // What WebKit asks for a document: only frames, the page's own being the main resource.
    if (startsWith(accept, "text/html,application/xhtml+xml")) {
        return Type::frame;
    }
    // Comes after the frame test, so a picture opened directly in a sub-frame counts as that
    // frame's document.
    if (startsWith(type, "image/") || startsWith(accept, "image/")) {
        return Type::image;
    }
    if (startsWith(type, "video/") || startsWith(type, "audio/")) {
        return Type::media;
    }
    if (type == "text/javascript" || type == "application/javascript") {
        return Type::script;
    }
    return Type::other;
}

std::optional<URL> requestingDocument(const ZRHTTPHeaders& requestHeaders,
                                      const std::optional<URL>& pageURL) {
    const auto referer = requestHeaders.value("Referer");
    if (!referer || referer->empty()) {
        return std::nullopt;
    }
    auto url = URL::fromString(*referer);
    if (!url || url->scheme().empty()) {
        return std::nullopt;
    }
    if (pageURL && (url->path() == "/" || url->path().empty()) && !url->query() &&
        url->scheme() == pageURL->scheme() && url->host() == pageURL->host() &&
        url->port() == pageURL->port()) {
        return pageURL;
    }
    return url;
}

bool startsFromMainFrame(const ZRHTTPHeaders& requestHeaders, const std::optional<URL>& pageURL) {
    const auto document = requestingDocument(requestHeaders, pageURL);
    if (!document || !pageURL) {
        return true;
    }
    // A Referer carries no fragment, so a page at "/p#x" would otherwise not match its own
    // referrer "/p".
    return withoutFragment(*document) == withoutFragment(*pageURL);
}

}  // namespace WKResourceKinds
