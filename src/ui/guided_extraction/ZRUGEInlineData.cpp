/*
 * Decodes the Base64 payload of a data: URL, refusing oversized text before any output is
 * allocated and giving up at the first character that does not fit.
 */
#include "ui/guided_extraction/ZRUGEInlineData.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

// Built at compile time, it maps each byte to its 6-bit value, so A gives 0 and / gives 63. The
// padding sign has no entry, so a misplaced one is rejected like other foreign characters.
constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

namespace ZRUGEInlineData {

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        const std::size_t pads = last ? padding : 0;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint8_t digit = 0;
            if (i < 4 - pads) {
                digit = kTable[static_cast<unsigned char>(text[group + i])];
                if (digit == kInvalid) {
                    return std::nullopt;
                }
            }
            // Padded places add six zero bits, keeping the shifts below the same. TQ== has the
            // digits 19 and 16, so value is 0x4D0000 and the single byte pushed is 0x4D, the
            // letter M.
            value = (value << 6) | digit;
        }
        bytes.push_back(static_cast<char>((value >> 16) & 0xFF));
        if (pads < 2) {
            bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
        }
        if (pads < 1) {
            bytes.push_back(static_cast<char>(value & 0xFF));
        }
    }
    return bytes;
}

std::optional<std::string> decodedPayload(std::string_view dataURL) {
    // Base64 text holds no comma, so the last one cannot lie inside a valid payload.
    const std::size_t comma = dataURL.rfind(',');
    const std::string_view payload = comma == std::string_view::npos ? dataURL : dataURL.substr(comma + 1);
    if (payload.size() / 4 * 3 > kMaximumDecodedSize) {
        return std::nullopt;
    }
    return base64Decoded(payload);
}

}  // namespace ZRUGEInlineData
