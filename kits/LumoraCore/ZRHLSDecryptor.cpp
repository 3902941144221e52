#include "LumoraCore/ZRHLSDecryptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

std::optional<std::string> ZRHLSDecryptor::decrypt(std::string_view data, const Block& key, const Block& iv) {
    if (data.empty() || data.size() % 16 != 0) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
        return std::nullopt;
    }
    std::string plain(data.size() + 16, '\0');
    int written = 0;
    int total = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    // Segments are far below the int limit of the interface; feed it in slices all the same.
    constexpr std::size_t kSlice = 1 << 24;
    for (std::size_t done = 0; done < data.size(); done += kSlice) {
        const int length = static_cast<int>(std::min(kSlice, data.size() - done));
        if (EVP_DecryptUpdate(context.get(), out + total, &written, in + done, length) != 1) {
            return std::nullopt;
        }
        total += written;
    }
    if (EVP_DecryptFinal_ex(context.get(), out + total, &written) != 1) {
        return std::nullopt;
    }
    total += written;
    plain.resize(static_cast<std::size_t>(total));
    return plain;
}

ZRHLSDecryptor::Block ZRHLSDecryptor::initialisationVector(std::uint64_t sequence) {
    Block iv{};
    for (int i = 15; i >= 8; --i) {
        iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence & 0xff);
        sequence >>= 8;
    }
    return iv;
}
