// HLS playlists as a server sends them: master or media, with every tag.
#include "FuzzSupport.h"

#include "LumoraCore/ZRHLSPlaylist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const URL base = *URL::fromString("https://media.example/show/hls/index.m3u8?token=1");
    const std::string_view input = fuzz::text(data, size);
    ZRHLSPlaylist::attributes(input);
    ZRHLSPlaylist::looksLikePlaylist(input);
    try {
        const auto playlist = ZRHLSPlaylist::parse(input, base);
        playlist.drmError();
        playlist.totalDuration();
        playlist.isLive();
    } catch (const ZRHLSPlaylist::ParseError& error) {
        error.error();
    }
    return 0;
}
