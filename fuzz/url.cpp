// Links as pages, playlists and users give them: whole URLs, references
// resolved against a base (first line: base, rest: reference), and the
// edits the engine makes to them.
#include "FuzzSupport.h"

#include "ZRCore/URL.h"

namespace {

void use(const URL& url) {
    url.scheme();
    url.host();
    url.port();
    url.path();
    url.query();
    url.fragment();
    url.queryItems();
    url.pathExtension();
    url.fileSystemPath();
    // Every edit gives a URL again (they end the program when they do not).
    url.deletingLastPathComponent();
    url.deletingPathExtension();
    url.appendingPathComponent("segment 1.ts");
    url.appendingPathExtension("part");
    // A URL's own text reads back as the same URL.
    if (URL::fromString(url.absoluteString()) != url) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (auto url = URL::fromString(input)) {
        use(*url);
    }
    if (auto fixed = URL::fromString(URL::fixedUpURLStringByEscapingNonASCIICharacters(input))) {
        use(*fixed);
    }
    const auto [baseText, reference] = fuzz::split(input);
    const URL base =
        URL::fromString(baseText).value_or(*URL::fromString("https://media.example/a/b/c.m3u8?x=1"));
    if (auto resolved = URL::fromString(reference, base)) {
        use(*resolved);
    }
    removingPercentEncoding(input);
    addingPercentEncoding(input, URLAllowedCharacters::pathSegment);
    return 0;
}
