#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/MetaTaggerInterface.h"
#include "Platform/XPCServiceConnection.h"

// The engine's side of the tagging service: starts MetaTagger on demand and
// has it write an artist and a cover picture into one MP3 or M4A file. Only
// this process can reach the service it starts.
class MetaTaggerClient : public MetaTaggerInterface {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{60000};

    // The installed service beside this program (…/libexec/lumora/MetaTagger),
    // else the one of the configured prefix, else the one of the build tree.
    static std::filesystem::path defaultExecutablePath();

    explicit MetaTaggerClient(std::filesystem::path executable = defaultExecutablePath());

    // Writes the cover (when given), then the artist (when given), into the
    // file. The completion runs once on the main queue: true when every
    // requested write succeeded; false when the service refused, failed, could
    // not be started or did not answer in time.
    void setArtist(const std::optional<std::string>& artist,
                   const std::optional<std::filesystem::path>& coverImagePath,
                   const std::filesystem::path& filePath, std::function<void(bool)> completion);

    // The same, waiting for the answer: for worker threads.
    bool setArtistSync(const std::optional<std::string>& artist,
                       const std::optional<std::filesystem::path>& coverImagePath,
                       const std::filesystem::path& filePath);

    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    XPCServiceConnection& connection() { return connection_; }

private:
    XPCServiceConnection connection_;
    std::chrono::milliseconds timeout_ = defaultTimeout;
};
