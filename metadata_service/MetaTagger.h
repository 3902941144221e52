#pragma once

#include "metadata_service/MetaTaggerProtocol.h"

// The exported object of one connection. Holds nothing between calls.
class MetaTagger final : public MetaTaggerProtocol {
public:
    void setArtist(const std::optional<std::string>& artist,
                   const std::optional<std::filesystem::path>& coverImageFromFileAtURL,
                   const std::filesystem::path& toFileAtURL, std::function<void(bool)> withReply) override;
};
