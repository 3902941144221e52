#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/MetaTaggerInterface.h"

// What the service offers its caller; over the wire it is MetaTaggerInterface,
// exported on the private connection only.
class MetaTaggerProtocol : public MetaTaggerInterface {
public:
    // Writes the cover, then the artist, into the audio file; the reply runs
    // exactly once, with true when every requested write succeeded.
    virtual void setArtist(const std::optional<std::string>& artist,
                           const std::optional<std::filesystem::path>& coverImageFromFileAtURL,
                           const std::filesystem::path& toFileAtURL, std::function<void(bool)> withReply) = 0;

    virtual ~MetaTaggerProtocol() = default;
};
