// The saved queue as the controller reads it at launch: the JSON document,
// then each record through the engine's own decoding.
#include "FuzzSupport.h"

#include "LumoraCore/ZRDownloader.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    if (!document.is_object() || !document.contains("downloads") || !document["downloads"].is_array()) {
        return 0;
    }
    for (const auto& record : document["downloads"]) {
        try {
            if (auto downloader = ZRDownloader::decodeFromQueue(record)) {
                downloader->encodeForQueue();
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}
