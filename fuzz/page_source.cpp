// Page sources read for links, in each of their kinds (the first byte picks
// HTML, JSON, XML or script), and the links found in free text.
#include "FuzzSupport.h"

#include "LumoraCore/ZRParsedSource.h"
#include "ZRCore/ZRString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const URL base = *URL::fromString("https://www.example.com/videos/page.html");
    if (size == 0) {
        return 0;
    }
    const auto format = ZRParsedSource::fromRawValue(data[0] % 4);
    const std::string text(fuzz::text(data + 1, size - 1));
    try {
        ZRParsedSource source(text, *format, base);
        source.links();
        ZRParsedSource(text, *format).links();
    } catch (const ZRParsedSource::Error&) {
    }
    allURLs(text);
    return 0;
}
