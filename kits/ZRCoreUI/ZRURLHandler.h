#pragma once

#include "ZRCore/ZRRedactedURL.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Adopted by the object that takes the URLs of the application's own schemes
// (one URL per call), whatever road they came by: a second launch, the
// desktop's scheme handler, a notification.
class ZRURLHandler {
public:
    virtual void handlerShouldProcessURL(const std::string& url) = 0;

    // Leaves the registry, so it never calls a handler that is gone.
    virtual ~ZRURLHandler();
};

// Which handler takes which URL scheme. The application asks it for every URI
// it is opened with; URIs of schemes nobody registered (files among them) go
// to the application delegate instead. Main thread only.
class ZRURLHandlerRegistry {
public:
    static ZRURLHandlerRegistry& shared();

    // Schemes compare without case, as RFC 3986 says. A scheme registered
    // again moves to the new handler.
    void registerHandler(ZRURLHandler& handler, const std::vector<std::string>& schemes);
    void unregisterHandler(ZRURLHandler& handler);

    ZRURLHandler* handlerForScheme(std::string_view scheme) const;
    // Null for a text without a scheme.
    ZRURLHandler* handlerForURL(std::string_view url) const;

    // Hands the URL to its scheme's handler; false when there is none.
    bool dispatchURL(const std::string& url) const;

    // The scheme of a URL, lowercased; empty when the text has none.
    static std::string schemeOfURL(std::string_view url);

private:
    ZRURLHandlerRegistry() = default;
    std::map<std::string, ZRURLHandler*> handlers_;
};
