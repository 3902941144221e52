#pragma once

// The tagging service's D-Bus interface, spoken over the private connection
// between MetaTagger and the one process that started it. Both sides use
// these, so they cannot drift apart.
struct MetaTaggerInterface {
    static constexpr const char* serviceName = "com.quenbright.MetaTagger";
    static constexpr const char* interfaceName = "com.quenbright.MetaTagger";
    static constexpr const char* objectPath = "/com/quenbright/MetaTagger";
    static constexpr const char* methodName = "SetArtistCoverImage";
    // An empty string stands for an absent artist or cover.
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
};
