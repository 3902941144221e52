// The top-downloads document of the statistics service.
#include "FuzzSupport.h"

#include "LumoraCore/ZRTopDownloads.h"

// A document that gives no results passes. One that does must stay within kMaximumEntries, with a
// link and a downloader class in each entry. The raw input is then read again as a link.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (auto results = ZRTopDownloads::resultsFromDocument(input)) {
        if (results->size() > ZRTopDownloads::kMaximumEntries) {
            std::abort();
        }
        for (const auto& result : *results) {
            if (!result->url || !result->downloaderClass) {
                std::abort();
            }
        }
    }
    (void)ZRTopDownloads::linkWithoutPlaylist(input);
    return 0;
}
