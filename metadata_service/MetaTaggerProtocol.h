#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the service offers its caller. Over the wire it is the D-Bus interface
// below, exported on the private connection only; an empty string stands for an
// absent artist or cover.
class MetaTaggerProtocol {
public:
    static constexpr const char* interfaceName = "com.quenbright.MetaTagger";
    static constexpr const char* objectPath = "/com/quenbright/MetaTagger";
    static constexpr const char* methodName = "SetArtistCoverImage";
    static constexpr const char* introspectionXML =
        "<node>"
        "  <interface name='com.quenbright.MetaTagger'>"
        "    <method name='SetArtistCoverImage'>"
        "      <arg type='s' name='artist' direction='in'/>"
        "      <arg type='s' name='coverImagePath' direction='in'/>"
        "      <arg type='s' name='filePath' direction='in'/>"
        "      <arg type='b' name='success' direction='out'/>"
        "    </method>"
        "  </interface>"
        "</node>";

    // Writes the cover, then the artist, into the audio file; the reply runs
    // exactly once, with true when every requested write succeeded.
    virtual void setArtist(const std::optional<std::string>& artist,
                           const std::optional<std::filesystem::path>& coverImageFromFileAtURL,
                           const std::filesystem::path& toFileAtURL, std::function<void(bool)> withReply) = 0;

    virtual ~MetaTaggerProtocol() = default;
};
