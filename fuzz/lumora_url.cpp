// lumora: links as browsers and other programs hand them over: the router's
// query dictionary ("action", "url") and the engine's envelopes (ZROpenLink,
// ZROpenURL with "url", "postprocessing" and "cookies"), each link inside
// read as the router and the engine read it.
#include "FuzzSupport.h"

#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRString.h"

namespace {

void readInnerLink(const std::string& text) {
    const std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(text);
    auto link = URL::fromString(trimmed);
    if (!link) {
        link = URL::fromString(URL::fixedUpURLStringByEscapingNonASCIICharacters(trimmed));
    }
    if (link && ZRPathUtilities::isDownloadableScheme(*link)) {
        link->host();
        ZRPathUtilities::isDirectFile(*link);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    // The query alone, as the router's dictionary reads it.
    const auto dictionary = urlQueryDictionary(input);
    urlQueryString(dictionary);
    for (const auto& text : {std::string(input), "lumora://ZROpenLink?" + std::string(input)}) {
        const auto url = URL::fromString(text);
        if (!url) {
            continue;
        }
        const auto query = urlQueryDictionary(url->query().value_or(""));
        if (auto address = query.find("url"); address != query.end()) {
            readInnerLink(address->second);
        }
        for (const auto& item : url->queryItems()) {
            if (item.name == "url" && item.value) {
                readInnerLink(*item.value);
            }
        }
    }
    return 0;
}
