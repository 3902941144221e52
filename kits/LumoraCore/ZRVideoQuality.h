#pragma once

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRSubtitleQuality.h"
#include "ZRCore/URL.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One way of getting a download's media: its format, picture size and bit
// rate. Direct downloads have at most one; streams list several.
//
// A value type: copies compare equal when every field does. The qualities of
// an HLS playlist are ZRHLSQuality values; they keep what makes them so (the
// kind and the external audio renditions) in this type, so a ZRHLSQuality
// stays one when it is kept as a ZRVideoQuality.
struct ZRVideoQuality {
    // Raw values fixed: 0 unknown, 1 to 26 known. 1 to 21 are media formats
    // shown to people; audio formats are 2, 3, 4, 6, 8, 11, 15 and 16.
    enum class Format : int {
        unknown = 0,
        mp4 = 1,
        m4a = 2,
        mp3 = 3,
        aac = 4,
        webm = 5,
        ogg = 6,
        flv = 7,
        wav = 8,
        mov = 9,
        mkv = 10,
        flac = 11,
        avi = 12,
        ts = 13,
        threeGP = 14,
        opus = 15,
        weba = 16,
        m4v = 17,
        wmv = 18,
        mpeg = 19,
        ogv = 20,
        f4v = 21,
        hls = 22,
        dash = 23,
        gif = 24,
        jpeg = 25,
        png = 26,
    };

    enum class Kind : int { plain = 0, hls = 1 };

    // Format(formatString:): from a path extension ("mp4", ".MP4") or a MIME
    // type ("video/mp4", parameters and case ignored); unknown when neither
    // names a format.
    static Format formatFromString(std::string_view formatString);
    // "MP4", "M4A", ...; empty for unknown.
    static std::string stringValue(Format format);
    static bool isAudioFormat(Format format);
    // The path extension files of the format get ("mp4", "3gp"); empty for unknown.
    static std::string pathExtension(Format format);

    Format format = Format::unknown;
    int width = 0;  // pixels; 0 when unknown
    int height = 0;
    int bitRate = 0;  // kbit/s; 0 when unknown
    std::optional<URL> url;
    bool isLiveStream = false;
    // Header fields that requests for this quality need (name, value).
    std::vector<std::pair<std::string, std::string>> additionalHeaderFields;
    // The stream's own name of the quality (an HLS rendition's group and name,
    // a DASH representation's id); empty for direct files.
    std::string identifier;
    // A rendition's name for people ("English"); absent for most.
    std::optional<std::string> title;
    // A sound rendition's language code ("en", "pt-BR"), when the stream names one.
    std::optional<std::string> language;
    // RFC 6381 codecs ("avc1.64001f,mp4a.40.2"); empty when not given.
    std::string codecs;
    Kind kind = Kind::plain;
    // HLS: the audio renditions that play with this variant, the default one
    // first; empty when its own segments carry the sound.
    std::vector<ZRVideoQuality> externalAudioQualities;

    bool isHLSQuality() const { return kind == Kind::hls; }
    bool isAudioOnly() const { return isAudioFormat(format); }

    // Pieces of a menu title in order; the flag marks a format badge.
    std::vector<std::pair<std::string, bool>> menuTitleComponents() const;

    // The record of the saved queue, and back; nothing from a record that is
    // not one.
    nlohmann::json encoded() const;
    static std::optional<ZRVideoQuality> decoded(const nlohmann::json& record);

    // Smaller pictures first, then lower bit rates.
    friend bool operator<(const ZRVideoQuality& a, const ZRVideoQuality& b);
    friend bool operator==(const ZRVideoQuality&, const ZRVideoQuality&);
};

// A variant or a rendition of an HLS playlist: `url` is its media playlist.
struct ZRHLSQuality : ZRVideoQuality {
    ZRHLSQuality() { kind = Kind::hls; }
    explicit ZRHLSQuality(URL playlistURL) : ZRHLSQuality() { url = std::move(playlistURL); }
};

// What a link offers: video qualities, audio-only ones and subtitle tracks.
struct ZRDownloadQualities {
    std::vector<ZRVideoQuality> videoQualities;
    std::vector<ZRVideoQuality> audioOnlyQualities;
    std::vector<ZRSubtitleQuality> subtitleQualities;

    // What picks a download's quality: the user's preferences.
    struct SelectionRules {
        ZRQualitySelectionPreference preference = ZRQualitySelectionPreference::best;
        ZRCustomSizeLimit customSizeLimit;
        bool forceMP4 = false;   // only MP4 qualities, when there are any
        bool preferMP4 = false;  // MP4 before other formats of the same size
        // qualitySelectionPreference, customSizeLimit, forceMP4Downloads, preferMP4Downloads.
        static SelectionRules fromPreferences();
    };

    static const ZRDownloadQualities& empty();
    bool isEmpty() const {
        return videoQualities.empty() && audioOnlyQualities.empty() && subtitleQualities.empty();
    }

    // The quality the rules pick among these: best and worst by the ordering;
    // a height keeps to pictures whose shorter side is at most that many
    // lines; the custom size keeps within its width and height. When nothing
    // fits, the smallest picture. Video first; audio-only qualities (the best
    // bit rate) only when there is no video. Absent when there is nothing.
    std::optional<ZRVideoQuality> preferredQuality(const SelectionRules& rules) const;
    std::optional<ZRVideoQuality> preferredQuality() const {
        return preferredQuality(SelectionRules::fromPreferences());
    }
    // The same choice among any list: an index into it.
    static std::optional<std::size_t> preferredIndex(const std::vector<ZRVideoQuality>& qualities,
                                                     const SelectionRules& rules);

    friend bool operator==(const ZRDownloadQualities&, const ZRDownloadQualities&) = default;
};
