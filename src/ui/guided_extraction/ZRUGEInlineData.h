#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The payload of the data: URLs that pages use for inline playlists. Standard
// library only, so the decoder can be built and fuzzed on its own.
namespace ZRUGEInlineData {

// The largest inline payload taken, decoded; larger ones are refused rather
// than held in memory on the main thread.
inline constexpr std::size_t kMaximumDecodedSize = 8 * 1024 * 1024;

// Standard Base64 (RFC 4648 alphabet, "=" padding required, length a multiple
// of four), strictly: no white space, no other characters, padding only at the
// end. The empty text decodes to nothing. Absent when the text is not that.
std::optional<std::string> base64Decoded(std::string_view text);

// The text after the last comma of a data: URL (the whole text when it has
// none), decoded as above; absent when it does not decode or would exceed
// kMaximumDecodedSize.
std::optional<std::string> decodedPayload(std::string_view dataURL);

}  // namespace ZRUGEInlineData
