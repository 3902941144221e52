// History files the user imports: the document, then each download element
// as the import reads it.
#include "FuzzSupport.h"

#include "LumoraCore/ZRCompletedDownload.h"
#include "ui/history/ZRHistoryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    try {
        const auto contents = ZRHistoryDocument::parse(input);
        if (contents.downloads.empty()) {
            std::abort();  // an empty document is an error, never an empty result
        }
        for (const auto& element : contents.downloads) {
            ZRCompletedDownload::Values values;
            if (values.load(element) && !values.url) {
                std::abort();  // a loaded entry always has its link
            }
        }
    } catch (const ZRHistoryDocument::Error&) {
    }
    return 0;
}
