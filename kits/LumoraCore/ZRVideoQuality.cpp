#include "LumoraCore/ZRVideoQuality.h"

#include "ZRCore/ZRString.h"

#include <tuple>

namespace {

struct FormatName {
    ZRVideoQuality::Format format;
    std::string_view extension;
    std::string_view text;
};

constexpr FormatName kFormats[] = {
    {ZRVideoQuality::Format::mp4, "mp4", "MP4"},    {ZRVideoQuality::Format::m4a, "m4a", "M4A"},
    {ZRVideoQuality::Format::mp3, "mp3", "MP3"},    {ZRVideoQuality::Format::aac, "aac", "AAC"},
    {ZRVideoQuality::Format::webm, "webm", "WebM"}, {ZRVideoQuality::Format::ogg, "ogg", "OGG"},
    {ZRVideoQuality::Format::flv, "flv", "FLV"},    {ZRVideoQuality::Format::wav, "wav", "WAV"},
    {ZRVideoQuality::Format::mov, "mov", "MOV"},    {ZRVideoQuality::Format::mkv, "mkv", "MKV"},
    {ZRVideoQuality::Format::flac, "flac", "FLAC"}, {ZRVideoQuality::Format::avi, "avi", "AVI"},
    {ZRVideoQuality::Format::ts, "ts", "TS"},       {ZRVideoQuality::Format::threeGP, "3gp", "3GP"},
    {ZRVideoQuality::Format::opus, "opus", "Opus"}, {ZRVideoQuality::Format::weba, "weba", "WebA"},
    {ZRVideoQuality::Format::m4v, "m4v", "M4V"},    {ZRVideoQuality::Format::wmv, "wmv", "WMV"},
    {ZRVideoQuality::Format::mpeg, "mpeg", "MPEG"}, {ZRVideoQuality::Format::ogv, "ogv", "OGV"},
    {ZRVideoQuality::Format::f4v, "f4v", "F4V"},    {ZRVideoQuality::Format::hls, "m3u8", "HLS"},
    {ZRVideoQuality::Format::dash, "mpd", "DASH"},  {ZRVideoQuality::Format::gif, "gif", "GIF"},
    {ZRVideoQuality::Format::jpeg, "jpg", "JPEG"},  {ZRVideoQuality::Format::png, "png", "PNG"},
};

constexpr std::pair<std::string_view, ZRVideoQuality::Format> kMimeTypes[] = {
    {"video/mp4", ZRVideoQuality::Format::mp4},
    {"audio/mp4", ZRVideoQuality::Format::m4a},
    {"audio/x-m4a", ZRVideoQuality::Format::m4a},
    {"audio/mpeg", ZRVideoQuality::Format::mp3},
    {"audio/mp3", ZRVideoQuality::Format::mp3},
    {"audio/aac", ZRVideoQuality::Format::aac},
    {"video/webm", ZRVideoQuality::Format::webm},
    {"audio/webm", ZRVideoQuality::Format::weba},
    {"audio/ogg", ZRVideoQuality::Format::ogg},
    {"video/ogg", ZRVideoQuality::Format::ogv},
    {"video/x-flv", ZRVideoQuality::Format::flv},
    {"audio/wav", ZRVideoQuality::Format::wav},
    {"audio/x-wav", ZRVideoQuality::Format::wav},
    {"video/quicktime", ZRVideoQuality::Format::mov},
    {"video/x-matroska", ZRVideoQuality::Format::mkv},
    {"audio/flac", ZRVideoQuality::Format::flac},
    {"video/x-msvideo", ZRVideoQuality::Format::avi},
    {"video/mp2t", ZRVideoQuality::Format::ts},
    {"video/3gpp", ZRVideoQuality::Format::threeGP},
    {"audio/opus", ZRVideoQuality::Format::opus},
    {"video/x-m4v", ZRVideoQuality::Format::m4v},
    {"video/x-ms-wmv", ZRVideoQuality::Format::wmv},
    {"video/mpeg", ZRVideoQuality::Format::mpeg},
    {"application/vnd.apple.mpegurl", ZRVideoQuality::Format::hls},
    {"application/x-mpegurl", ZRVideoQuality::Format::hls},
    {"audio/mpegurl", ZRVideoQuality::Format::hls},
    {"application/dash+xml", ZRVideoQuality::Format::dash},
    {"image/gif", ZRVideoQuality::Format::gif},
    {"image/jpeg", ZRVideoQuality::Format::jpeg},
    {"image/png", ZRVideoQuality::Format::png},
};

}  // namespace

ZRVideoQuality::Format ZRVideoQuality::formatFromString(std::string_view formatString) {
    std::string text = ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(formatString));
    if (const auto semicolon = text.find(';'); semicolon != std::string::npos) {
        text = ZRString::trimmingWhitespaceAndNewlines(text.substr(0, semicolon));
    }
    if (text.find('/') != std::string::npos) {
        for (const auto& [mime, format] : kMimeTypes) {
            if (text == mime) {
                return format;
            }
        }
        return Format::unknown;
    }
    if (!text.empty() && text.front() == '.') {
        text.erase(0, 1);
    }
    if (text == "jpeg") {
        return Format::jpeg;
    }
    if (text == "mpg") {
        return Format::mpeg;
    }
    for (const auto& entry : kFormats) {
        if (text == entry.extension) {
            return entry.format;
        }
    }
    return Format::unknown;
}

std::string ZRVideoQuality::stringValue(Format format) {
    for (const auto& entry : kFormats) {
        if (entry.format == format) {
            return std::string(entry.text);
        }
    }
    return {};
}

bool ZRVideoQuality::isAudioFormat(Format format) {
    const int raw = static_cast<int>(format);
    return raw >= 0 && raw <= 16 && ((0x1895c >> raw) & 1) != 0;
}

std::vector<std::pair<std::string, bool>> ZRVideoQuality::menuTitleComponents() const {
    std::vector<std::pair<std::string, bool>> pieces;
    if (format != Format::unknown) {
        pieces.emplace_back(stringValue(format), true);
    }
    if (width > 0 && height > 0) {
        pieces.emplace_back(std::to_string(width) + "x" + std::to_string(height), false);
    }
    if (bitRate > 0) {
        pieces.emplace_back(std::to_string(bitRate) + " kbit/s", false);
    }
    if (isLiveStream) {
        pieces.emplace_back("LIVE", true);
    }
    return pieces;
}

bool operator<(const ZRVideoQuality& a, const ZRVideoQuality& b) {
    return std::tie(a.height, a.width, a.bitRate) < std::tie(b.height, b.width, b.bitRate);
}

const ZRDownloadQualities& ZRDownloadQualities::empty() {
    static const ZRDownloadQualities qualities;
    return qualities;
}
