// One subtitle format's reader (SUBTITLE_FORMAT, a raw value of
// ZRSubtitleFormat), the SubRip text it gives, and the sniffing that picks a
// reader by the contents.
#include "FuzzSupport.h"

#include "LumoraCore/ZRSubtitleParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ZRSubtitleParser* parser = ZRSubtitleFormat::fromRawValue(SUBTITLE_FORMAT)->formatClass();
    const std::string_view input = fuzz::text(data, size);
    ZRSubtitleParser::detectSubtitlesFormatOfContents(input);
    try {
        const auto cues = parser->parse(input);
        ZRSubtitleParser::srtDocument(cues);
    } catch (const ZRSubtitleParser::Error&) {
    }
    return 0;
}
