// Search-engine definitions the user puts in place, and the answers of the sites they name.
#include "FuzzSupport.h"

#include "LumoraCore/ZRSearchEngine.h"

namespace {

// Reads search answers in two ways: the whole input against this fixed definition, then the text
// after the first newline against a definition taken from the first line. Both result lists go
// through the same check, which aborts on a broken rule.
const char* kDefinition =
    R"({"identifier": "f", "name": "F", "queryURL": "https://example.com/?q={query}", "results": "/r",)"
    R"( "fields": {"url": "https://example.com/{/id}", "title": "{/t}", "previewImageURL": "{/p}",)"
    R"( "detailText": "{/c/n}", "duration": "{/d}"}})";

// An empty list passes. Otherwise the count may equal the maximum but not exceed it, and each
// result needs a title and an http or https link.
void check(const ZRSearchResultList& results) {
    if (results.size() > ZRSearchEngine::kMaximumResultsPerEngine) {
        std::abort();
    }
    for (const auto& result : results) {
        const std::string scheme = result->url->scheme();
        if (result->title.empty() || (scheme != "http" && scheme != "https")) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    // Built once and outside the try blocks, so an Error from the fixed definition is not
    // swallowed as a refused input would be.
    static const auto fixed =
        ZRSearchEngine::make<ZRSearchEngine>(ZRSearchEngine::parseDefinition(kDefinition));
    try {
        check(fixed->resultsFromAnswer(input));
    } catch (const ZRSearchEngine::Error&) {
    }
    // A definition on the first line, an answer after it.
    const auto [definition, answer] = fuzz::split(input);
    try {
        auto engine = ZRSearchEngine::make<ZRSearchEngine>(ZRSearchEngine::parseDefinition(definition));
        (void)engine->queryURL(answer.substr(0, 64));
        check(engine->resultsFromAnswer(answer));
    } catch (const ZRSearchEngine::Error&) {
    }
    return 0;
}
