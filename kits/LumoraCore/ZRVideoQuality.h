#pragma once

#include "LumoraCore/ZRSubtitleQuality.h"
#include "ZRCore/URL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One way of getting a download's media: its format, picture size and bit
// rate. Direct downloads have at most one; streams list several.
struct ZRVideoQuality {
    // Raw values fixed: 1 to 21 are media formats shown to people; audio formats
    // are 2, 3, 4, 6, 8, 11, 15 and 16.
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

    // From a path extension ("mp4") or a MIME type ("video/mp4", parameters
    // ignored); unknown when neither names a format.
    static Format formatFromString(std::string_view formatString);
    // "MP4", "M4A", ...; empty for unknown.
    static std::string stringValue(Format format);
    static bool isAudioFormat(Format format);

    Format format = Format::unknown;
    int width = 0;  // pixels; 0 when unknown
    int height = 0;
    int bitRate = 0;  // kbit/s; 0 when unknown
    std::optional<URL> url;
    bool isLiveStream = false;
    // Header fields that requests for this quality need (name, value).
    std::vector<std::pair<std::string, std::string>> additionalHeaderFields;

    // Pieces of a menu title in order; the flag marks a format badge.
    std::vector<std::pair<std::string, bool>> menuTitleComponents() const;

    // Smaller pictures first, then lower bit rates.
    friend bool operator<(const ZRVideoQuality& a, const ZRVideoQuality& b);
    friend bool operator==(const ZRVideoQuality&, const ZRVideoQuality&) = default;
};

// What a link offers: video qualities, audio-only ones and subtitle tracks.
struct ZRDownloadQualities {
    std::vector<ZRVideoQuality> videoQualities;
    std::vector<ZRVideoQuality> audioOnlyQualities;
    std::vector<ZRSubtitleQuality> subtitleQualities;

    static const ZRDownloadQualities& empty();
    bool isEmpty() const {
        return videoQualities.empty() && audioOnlyQualities.empty() && subtitleQualities.empty();
    }
    friend bool operator==(const ZRDownloadQualities&, const ZRDownloadQualities&) = default;
};
