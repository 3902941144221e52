#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Undoes the AES-128 encryption of HLS segments (RFC 8216 section 4.3.2.4):
// AES in CBC mode with PKCS#7 padding, over OpenSSL's libcrypto.
class ZRHLSDecryptor {
public:
    using Block = std::array<std::uint8_t, 16>;

    // The plain bytes; nothing when the data is not a whole number of blocks
    // or its padding is wrong (a wrong key, mostly).
    static std::optional<std::string> decrypt(std::string_view data, const Block& key, const Block& iv);
    // The IV of a segment whose key gives none: its media sequence number, big-endian.
    static Block initialisationVector(std::uint64_t sequence);
};
