#pragma once

#include "LumoraCore/ZRError.h"
#include "LumoraCore/ZRManifestLimits.h"
#include "ZRCore/URL.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An HLS playlist (RFC 8216) as text comes: a master playlist with its
// variants and renditions, or a media playlist with its segments. Every URI
// is resolved against the playlist's own URL.
struct ZRHLSPlaylist {
    // The text is no playlist, or one too large to download.
    class ParseError : public ZRManifestError {
    public:
        explicit ParseError(const std::string& what, std::optional<ZRError> reason = std::nullopt)
            : ZRManifestError(what, std::move(reason)) {}

    private:
        ZRError notOfThisKind() const override;
    };

    // A media playlist's segments stay within these.
    using Limits = ZRManifestLimits;

    struct ByteRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        friend bool operator==(const ByteRange&, const ByteRange&) = default;
    };

    // EXT-X-KEY, EXT-X-SESSION-KEY.
    struct Key {
        std::string method;  // "NONE", "AES-128", "SAMPLE-AES", ...
        std::optional<URL> url;
        std::optional<std::array<std::uint8_t, 16>> iv;
        std::string keyFormat = "identity";

        bool isEncrypted() const { return method != "NONE"; }
        // Encrypted in a way only a licensed player can undo: sample
        // encryption, or a key that is not the plain 16 bytes.
        bool isDRM() const;
        friend bool operator==(const Key&, const Key&) = default;
    };

    // EXT-X-MAP: the initialisation section of fragmented MP4 segments.
    struct Map {
        URL url;
        std::optional<ByteRange> byteRange;
        friend bool operator==(const Map&, const Map&) = default;
    };

    struct Segment {
        URL url;
        double duration = 0;  // seconds
        std::uint64_t sequence = 0;
        std::optional<ByteRange> byteRange;
        std::optional<Key> key;  // absent when not encrypted
        std::optional<Map> map;
        bool discontinuity = false;
    };

    // EXT-X-STREAM-INF and the URI after it.
    struct Variant {
        URL url;
        std::int64_t bandwidth = 0;  // bits per second
        std::int64_t averageBandwidth = 0;
        int width = 0;
        int height = 0;
        std::string codecs;
        double frameRate = 0;
        std::optional<std::string> audioGroup;
        std::optional<std::string> subtitlesGroup;

        // Only audio codecs are named.
        bool isAudioOnly() const;
    };

    // EXT-X-MEDIA.
    struct Rendition {
        enum class Type { audio, video, subtitles, closedCaptions };
        Type type = Type::audio;
        std::string groupID;
        std::string name;
        std::string language;
        bool isDefault = false;
        bool autoselect = false;
        std::optional<URL> url;  // absent when the variant's own segments carry it
        std::string channels;
    };

    bool isMaster = false;

    // Master playlists.
    std::vector<Variant> variants;
    std::vector<Rendition> renditions;
    std::vector<Key> sessionKeys;

    // Media playlists.
    double targetDuration = 0;
    std::uint64_t mediaSequence = 0;
    bool hasEndList = false;
    std::string playlistType;  // "VOD", "EVENT" or empty
    std::vector<Segment> segments;

    // A media playlist without an end: a live stream that grows.
    bool isLive() const { return !isMaster && !hasEndList && playlistType != "VOD"; }
    double totalDuration() const;
    // The DRM-protected error (kind 16) when a key or session key is DRM.
    std::optional<ZRError> drmError() const;

    // Throws ParseError when the text is no playlist, names a link that
    // resolves to no URL, or passes the limits.
    static ZRHLSPlaylist parse(std::string_view text, const URL& playlistURL);
    static ZRHLSPlaylist parse(std::string_view text, const URL& playlistURL, const Limits& limits);
    // Whether the text starts like a playlist ("#EXTM3U").
    static bool looksLikePlaylist(std::string_view text);

    // Quoted and unquoted NAME=VALUE pairs of a tag, in order.
    static std::vector<std::pair<std::string, std::string>> attributes(std::string_view list);
};
