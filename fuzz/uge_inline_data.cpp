// Inline playlists of pages: the data: URL payload decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/guided_extraction/ZRUGEInlineData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = ZRUGEInlineData::base64Decoded(text)) {
        // Strict Base64: four characters give three bytes, less one per pad.
        std::size_t pads = 0;
        while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') {
            ++pads;
        }
        if (decoded->size() != text.size() / 4 * 3 - pads) {
            __builtin_trap();
        }
    }
    if (auto payload = ZRUGEInlineData::decodedPayload(text)) {
        if (payload->size() > ZRUGEInlineData::kMaximumDecodedSize) {
            __builtin_trap();
        }
    }
    return 0;
}
