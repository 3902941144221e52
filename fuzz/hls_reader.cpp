// What the HLS reader makes of a playlist: the qualities of a master
// playlist (variants, audio groups, renditions), or the one of a media
// playlist. No requests: the reader's network part only fetches.
#include "FuzzSupport.h"

#include "LumoraCore/ZRHLSReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const URL base = *URL::fromString("https://media.example/show/hls/master.m3u8");
    const std::string_view input = fuzz::text(data, size);
    try {
        const auto playlist = ZRHLSPlaylist::parse(input, base);
        if (playlist.isMaster) {
            for (bool renditions : {true, false}) {
                const auto qualities = ZRHLSReader::qualities(playlist, renditions);
                for (const auto& quality : qualities.videoQualities) {
                    quality.menuTitleComponents();
                }
            }
        } else {
            ZRHLSReader::quality(playlist, base).menuTitleComponents();
        }
        for (const auto& variant : playlist.variants) {
            ZRHLSReader::formatForCodecs(variant.codecs, variant.isAudioOnly());
        }
    } catch (const ZRHLSPlaylist::ParseError&) {
    }
    return 0;
}
