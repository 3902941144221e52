/*
 * Reads a lumora URL into a ZRLumoraLink: the scheme decides whether there is a result at all, the
 * host decides which query items count, and parseLink turns the "url" item into a URL.
 */
#include "LumoraCore/ZRLumoraLink.h"

#include "ZRCore/ZRString.h"

namespace {

using Option = ZRDownloader::PostProcessingOption;

std::optional<URL> parseLink(const std::string& text) {
    const std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(text);
    if (auto url = URL::fromString(trimmed)) {
        return url;
    }
    // Tried only after the plain text fails, so a link that is already valid is not escaped again.
    return URL::fromString(URL::fixedUpURLStringByEscapingNonASCIICharacters(trimmed));
}

}  // namespace

std::optional<ZRLumoraLink> ZRLumoraLink::parse(const URL& url) {
    if (ZRString::lowercasedASCII(url.scheme()) != kScheme) {
        return std::nullopt;
    }
    ZRLumoraLink parsed;
    parsed.host = url.host().value_or("");
    // With any other host, "postprocessing" and "cookies" are ignored while "action" and "url"
    // still count.
    const bool openLink = parsed.host == kOpenLinkHost;
    for (const auto& item : url.queryItems()) {
        if (item.name == "action") {
            parsed.action = item.value.value_or("");
        } else if (item.name == "url" && item.value) {
            parsed.link = parseLink(*item.value);
        } else if (openLink && item.name == "postprocessing" && item.value) {
            // An unknown value changes nothing, so an earlier valid choice stays. A repeated "url"
            // that cannot be parsed does clear the earlier link.
            if (*item.value == "mp4") {
                parsed.postprocessing = Option::mp4;
            } else if (*item.value == "audio") {
                parsed.postprocessing = Option::audioOnly;
            } else if (*item.value == "morvane") {
                parsed.postprocessing = Option::morvane;
            }
        } else if (openLink && item.name == "cookies" && item.value && !item.value->empty()) {
            parsed.cookies = *item.value;
        }
    }
    return parsed;
}
