// DASH manifests as a server sends them, and the qualities they offer.
#include "FuzzSupport.h"

#include "LumoraCore/ZRDASHManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const URL base = *URL::fromString("https://cdn.example/vod/title/manifest.mpd");
    const std::string_view input = fuzz::text(data, size);
    try {
        const auto manifest = ZRDASHManifest::parse(input, base);
        manifest.unsupportedError();
        const auto qualities = manifest.qualities(base);
        for (const auto& quality : qualities.videoQualities) {
            manifest.representation(quality.identifier);
        }
    } catch (const ZRDASHManifest::ParseError& error) {
        error.error();
    }
    // The first line alone as a template and as a duration.
    const auto [line, rest] = fuzz::split(input);
    ZRDASHManifest::expandTemplate(
        line, {std::string(rest.substr(0, 16)), static_cast<std::int64_t>(size) - 8, size,
               static_cast<std::uint64_t>(size) * 1000});
    ZRDASHManifest::parseDuration(line);
    return 0;
}
