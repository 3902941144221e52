/*
 * Maps lowercased URL schemes to the handlers that take them. A URL is reduced to its scheme, the
 * scheme is looked up, and the handler found gets the whole URL unchanged. The registry holds
 * plain pointers and owns no handler; the base destructor of a handler removes its entries.
 */
#include "ZRCoreUI/ZRURLHandler.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    // std::tolower is undefined for negative values, so each byte goes through unsigned char.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

ZRURLHandler::~ZRURLHandler() {
    ZRURLHandlerRegistry::shared().unregisterHandler(*this);
}

ZRURLHandlerRegistry& ZRURLHandlerRegistry::shared() {
    static auto* registry = new ZRURLHandlerRegistry();  // handlers may leave it during exit
    return *registry;
}

void ZRURLHandlerRegistry::registerHandler(ZRURLHandler& handler, const std::vector<std::string>& schemes) {
    for (const auto& scheme : schemes) {
        if (!scheme.empty()) {
            handlers_[lowercased(scheme)] = &handler;
        }
    }
}

void ZRURLHandlerRegistry::unregisterHandler(ZRURLHandler& handler) {
    // Goes by pointer, so all schemes of the handler leave at once, while a scheme that has since
    // moved to another handler stays.
    std::erase_if(handlers_, [&](const auto& entry) { return entry.second == &handler; });
}

ZRURLHandler* ZRURLHandlerRegistry::handlerForScheme(std::string_view scheme) const {
    if (scheme.empty()) {
        return nullptr;
    }
    auto found = handlers_.find(lowercased(scheme));
    return found == handlers_.end() ? nullptr : found->second;
}

ZRURLHandler* ZRURLHandlerRegistry::handlerForURL(std::string_view url) const {
    return handlerForScheme(schemeOfURL(url));
}

bool ZRURLHandlerRegistry::dispatchURL(const std::string& url) const {
    ZRURLHandler* handler = handlerForURL(url);
    if (!handler) {
        return false;
    }
    handler->handlerShouldProcessURL(url);
    return true;
}

std::string ZRURLHandlerRegistry::schemeOfURL(std::string_view url) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const std::string text(url);
    // GLib needs a terminated string, which a string_view does not promise, hence the copy.
    // "Mailto:x" gives "mailto".
    char* scheme = g_uri_parse_scheme(text.c_str());
    if (!scheme) {
        return {};
    }
    std::string result = lowercased(scheme);
    g_free(scheme);
    return result;
}
