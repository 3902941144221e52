/*
 * Names media formats, stores qualities as JSON and chooses the quality to download. Format
 * lookups scan the constant tables below, and what they do not know becomes Format::unknown or an
 * empty string. encoded() and decoded() form a pair that must agree on keys and on what a missing
 * key means. For the choice, SelectionRules takes a copy of the preferences, preferredIndex()
 * applies it to a list of video qualities, and preferredQuality() turns to the audio-only list
 * when there is no video.
 */
#include "LumoraCore/ZRVideoQuality.h"

#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCore/ZRString.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iterator>
#include <tuple>

using json = nlohmann::json;

namespace {

struct FormatName {
    ZRVideoQuality::Format format;
    std::string_view extension;
    std::string_view text;
};

// Format::unknown has no row, so its text and extension come out empty. Text and extension need
// not resemble each other: HLS is saved as "m3u8", DASH as "mpd". A new format needs a row here to
// be named, and to be found by its extension.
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

// Keys are bare lower-case types, as formatFromString() compares them exactly after folding.
// Several types may lead to one format, and the audio and video forms of a container can differ:
// "video/webm" is webm, "audio/webm" is weba.
constexpr std::pair<std::string_view, ZRVideoQuality::Format> kMimeTypes[] = {
    {"video/mp4", ZRVideoQuality::Format::mp4},
    {"audio/mp4", ZRVideoQuality::Format::m4a},
    {"audio/x-m4a", ZRVideoQuality::Format::m4a},
    {"audio/mpeg", ZRVideoQuality::Format::mp3},
    {"audio/mp3", ZRVideoQuality::Format::mp3},
    {"audio/aac", ZRVideoQuality::Format::aac},
    {"audio/x-aac", ZRVideoQuality::Format::aac},
    {"audio/aacp", ZRVideoQuality::Format::aac},
    {"video/webm", ZRVideoQuality::Format::webm},
    {"audio/webm", ZRVideoQuality::Format::weba},
    {"audio/ogg", ZRVideoQuality::Format::ogg},
    {"video/ogg", ZRVideoQuality::Format::ogv},
    {"video/x-flv", ZRVideoQuality::Format::flv},
    {"video/x-f4v", ZRVideoQuality::Format::f4v},
    {"audio/wav", ZRVideoQuality::Format::wav},
    {"audio/x-wav", ZRVideoQuality::Format::wav},
    {"video/quicktime", ZRVideoQuality::Format::mov},
    {"video/x-matroska", ZRVideoQuality::Format::mkv},
    {"audio/flac", ZRVideoQuality::Format::flac},
    {"audio/x-flac", ZRVideoQuality::Format::flac},
    {"video/x-msvideo", ZRVideoQuality::Format::avi},
    {"video/mp2t", ZRVideoQuality::Format::ts},
    {"video/3gpp", ZRVideoQuality::Format::threeGP},
    {"audio/3gpp", ZRVideoQuality::Format::threeGP},
    {"audio/opus", ZRVideoQuality::Format::opus},
    {"video/x-m4v", ZRVideoQuality::Format::m4v},
    {"video/x-ms-wmv", ZRVideoQuality::Format::wmv},
    {"video/mpeg", ZRVideoQuality::Format::mpeg},
    {"application/vnd.apple.mpegurl", ZRVideoQuality::Format::hls},
    {"application/x-mpegurl", ZRVideoQuality::Format::hls},
    {"audio/mpegurl", ZRVideoQuality::Format::hls},
    {"audio/x-mpegurl", ZRVideoQuality::Format::hls},
    {"application/octet-stream-m3u8", ZRVideoQuality::Format::hls},
    {"application/dash+xml", ZRVideoQuality::Format::dash},
    {"image/gif", ZRVideoQuality::Format::gif},
    {"image/jpeg", ZRVideoQuality::Format::jpeg},
    {"image/png", ZRVideoQuality::Format::png},
};

// Aliases are used only for reading. "mpg" is understood as mpeg, but pathExtension() then writes
// "mpeg", the spelling in kFormats.
constexpr std::pair<std::string_view, ZRVideoQuality::Format> kExtensionAliases[] = {
    {"jpeg", ZRVideoQuality::Format::jpeg}, {"mpg", ZRVideoQuality::Format::mpeg},
    {"m2ts", ZRVideoQuality::Format::ts},   {"mts", ZRVideoQuality::Format::ts},
    {"oga", ZRVideoQuality::Format::ogg},   {"3gpp", ZRVideoQuality::Format::threeGP},
    {"m3u", ZRVideoQuality::Format::hls},
};

}  // namespace

// Accepts a MIME type or an extension; a slash decides which. " Video/MP4; codecs=x" is cut to
// "video/mp4" and looked up among the types, while ".M2TS" becomes "m2ts" and is found among the
// aliases as ts. Text with a slash is not tried as an extension, so an unlisted type is unknown.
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
    for (const auto& [alias, format] : kExtensionAliases) {
        if (text == alias) {
            return format;
        }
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
    // Bit n of the mask answers for raw value n; 2, 3, 4, 6, 8, 11, 15 and 16 are set. For 2, the
    // shifted mask is 0x6257, whose lowest bit is 1; for 5 it is 0xc4a, whose lowest bit is 0. The
    // range test must come first, because shifting by a negative or too large amount is undefined.
    // Renumbering Format requires a new mask, and the compiler will not point that out.
    return raw >= 0 && raw <= 16 && ((0x1895c >> raw) & 1) != 0;
}

std::string ZRVideoQuality::pathExtension(Format format) {
    for (const auto& entry : kFormats) {
        if (entry.format == format) {
            return std::string(entry.extension);
        }
    }
    return {};
}

// Pieces appear in a fixed order and unknown ones are left out. The flag is true for the format
// name and "LIVE", and false for the title, size and bit rate. An MP4 of 1920x1080 at 2500 gives
// "MP4", "1920x1080" and "2500 kbit/s"; the rate is printed without conversion.
std::vector<std::pair<std::string, bool>> ZRVideoQuality::menuTitleComponents() const {
    std::vector<std::pair<std::string, bool>> pieces;
    if (format != Format::unknown) {
        pieces.emplace_back(stringValue(format), true);
    }
    if (title && !title->empty()) {
        pieces.emplace_back(*title, false);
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

// Format and kind are written in every record, the rest only when there is something to say, which
// keeps records short. Both are stored as numbers, so renumbering either enumeration changes what
// stored records mean.
json ZRVideoQuality::encoded() const {
    json record = {{"format", static_cast<int>(format)}, {"kind", static_cast<int>(kind)}};
    const auto putNumber = [&record](const char* key, int value) {
        // Zero can be left out because decoded() reads a missing number as 0.
        if (value != 0) {
            record[key] = value;
        }
    };
    putNumber("width", width);
    putNumber("height", height);
    putNumber("bitRate", bitRate);
    if (url) {
        record["url"] = url->absoluteString();
    }
    if (isLiveStream) {
        record["live"] = true;
    }
    if (!additionalHeaderFields.empty()) {
        // An array of pairs, not an object: a JSON object would lose the order of the fields and
        // merge repeated names.
        json fields = json::array();
        for (const auto& [name, value] : additionalHeaderFields) {
            fields.push_back(json::array({name, value}));
        }
        record["headers"] = std::move(fields);
    }
    if (!identifier.empty()) {
        record["identifier"] = identifier;
    }
    // Title and language are optional, so an empty one is still written and stays distinct from a
    // missing one. The identifier and codecs are plain strings, where empty and missing read back
    // the same.
    if (title) {
        record["title"] = *title;
    }
    if (language) {
        record["language"] = *language;
    }
    if (!codecs.empty()) {
        record["codecs"] = codecs;
    }
    if (!externalAudioQualities.empty()) {
        json audio = json::array();
        // Each external audio quality is a full record of its own, written by the same method and
        // nested as deep as the data is.
        for (const auto& quality : externalAudioQualities) {
            audio.push_back(quality.encoded());
        }
        record["externalAudio"] = std::move(audio);
    }
    return record;
}

// Lenient by design of its helpers: only a record that is no object is refused, while a missing or
// mistyped field falls back on its own and leaves the others intact.
std::optional<ZRVideoQuality> ZRVideoQuality::decoded(const json& record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto integer = [&record](const char* key) -> int {
        auto found = record.find(key);
        if (found == record.end() || !found->is_number_integer()) {
            return 0;
        }
        // Read as 64 bits and checked before narrowing, so 4294967297 becomes 0 and does not wrap
        // round to 1. Negative numbers, numbers above one billion and fractions such as 720.0 also
        // read as 0.
        const auto value = found->get<std::int64_t>();
        return value >= 0 && value <= 1'000'000'000 ? static_cast<int>(value) : 0;
    };
    const auto text = [&record](const char* key) -> std::optional<std::string> {
        auto found = record.find(key);
        if (found == record.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    ZRVideoQuality quality;
    const int format = integer("format");
    // integer() never gives a negative number, so the upper bound is enough. Values beyond png are
    // read as unknown; a format numbered after png needs this bound moved.
    quality.format = format <= static_cast<int>(Format::png) ? static_cast<Format>(format) : Format::unknown;
    // Any number other than that of hls, or none at all, means plain.
    quality.kind = integer("kind") == static_cast<int>(Kind::hls) ? Kind::hls : Kind::plain;
    quality.width = integer("width");
    quality.height = integer("height");
    quality.bitRate = integer("bitRate");
    if (auto link = text("url")) {
        quality.url = URL::fromString(*link);
    }
    if (auto live = record.find("live"); live != record.end() && live->is_boolean()) {
        quality.isLiveStream = live->get<bool>();
    }
    if (auto fields = record.find("headers"); fields != record.end() && fields->is_array()) {
        for (const auto& field : *fields) {
            // Only pairs of strings are taken; a malformed field is dropped without losing the
            // rest.
            if (field.is_array() && field.size() == 2 && field[0].is_string() && field[1].is_string()) {
                quality.additionalHeaderFields.emplace_back(field[0].get<std::string>(),
                                                            field[1].get<std::string>());
            }
        }
    }
    quality.identifier = text("identifier").value_or("");
    quality.title = text("title");
    quality.language = text("language");
    quality.codecs = text("codecs").value_or("");
    if (auto audio = record.find("externalAudio"); audio != record.end() && audio->is_array()) {
        for (const auto& entry : *audio) {
            // The same rules apply to nested records, and entries that are no objects are dropped.
            if (auto rendition = decoded(entry)) {
                quality.externalAudioQualities.push_back(std::move(*rendition));
            }
        }
    }
    return quality;
}

// Orders by height, then width, then bit rate, and nothing else. Two qualities that differ only in
// format or link are neither less than each other nor equal by operator==, so an ordered set would
// keep just one of them.
bool operator<(const ZRVideoQuality& a, const ZRVideoQuality& b) {
    return std::tie(a.height, a.width, a.bitRate) < std::tie(b.height, b.width, b.bitRate);
}

// Written out by hand: a new field has to be added here, and in encoded() and decoded() if it is
// to be stored.
bool operator==(const ZRVideoQuality& a, const ZRVideoQuality& b) {
    return a.format == b.format && a.width == b.width && a.height == b.height && a.bitRate == b.bitRate &&
           a.url == b.url && a.isLiveStream == b.isLiveStream &&
           a.additionalHeaderFields == b.additionalHeaderFields && a.identifier == b.identifier &&
           a.title == b.title && a.language == b.language && a.codecs == b.codecs && a.kind == b.kind &&
           a.externalAudioQualities == b.externalAudioQualities;
}

// ---- Choosing a quality ----

ZRDownloadQualities::SelectionRules ZRDownloadQualities::SelectionRules::fromPreferences() {
    const auto& preferences = ZRPreferences::shared();
    // A copy of the settings, so preferredIndex() depends on its arguments alone and one choice is
    // made under one set of rules.
    SelectionRules rules;
    rules.preference = preferences.get(ZRCorePreferences::qualitySelectionPreference);
    rules.customSizeLimit = preferences.get(ZRCorePreferences::customSizeLimit);
    rules.forceMP4 = preferences.get(ZRCorePreferences::forceMP4Downloads);
    rules.preferMP4 = preferences.get(ZRCorePreferences::preferMP4Downloads);
    return rules;
}

namespace {

bool hasPicture(const ZRVideoQuality& quality) {
    return quality.width > 0 && quality.height > 0;
}

// The lines of the picture as people count them: a portrait 1080x1920 video is "1080p".
int lines(const ZRVideoQuality& quality) {
    // With only a height known, the minimum would be 0, so the height stands by itself.
    return hasPicture(quality) ? std::min(quality.width, quality.height) : quality.height;
}

}  // namespace

std::optional<std::size_t> ZRDownloadQualities::preferredIndex(const std::vector<ZRVideoQuality>& qualities,
                                                               const SelectionRules& rules) {
    // Everything below works on positions in `qualities`, so the result can be used directly as an
    // index into it. There is no result only when that list is empty.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < qualities.size(); ++i) {
        candidates.push_back(i);
    }
    if (rules.forceMP4) {
        std::vector<std::size_t> mp4;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(mp4),
                     [&](std::size_t i) { return qualities[i].format == ZRVideoQuality::Format::mp4; });
        // Forcing MP4 narrows the choice only if there is an MP4; otherwise all qualities stay in
        // play.
        if (!mp4.empty()) {
            candidates = std::move(mp4);
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    // Larger is better: the size, then MP4 when preferred, then the bit rate.
    const auto key = [&](std::size_t i) {
        // A 1920x1080 MP4 at 2500 has the key (1080, 1920, 1, 2500) when MP4 is preferred. The
        // longer side separates pictures with equal lines, so 2560x1080 beats 1920x1080 before
        // format or bit rate is looked at.
        const ZRVideoQuality& q = qualities[i];
        const int mp4 = rules.preferMP4 && q.format == ZRVideoQuality::Format::mp4 ? 1 : 0;
        return std::make_tuple(lines(q), std::max(q.width, q.height), mp4, q.bitRate);
    };
    const auto best = [&](const std::vector<std::size_t>& among) {
        // The list must not be empty, as the iterator is dereferenced at once. Among equal keys
        // max_element keeps the first, so the earlier quality wins.
        return *std::max_element(among.begin(), among.end(),
                                 [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    };
    const auto smallest = [&](const std::vector<std::size_t>& among) {
        return *std::min_element(among.begin(), among.end(), [&](std::size_t a, std::size_t b) {
            // The smallest picture; of equal ones the one preferred, so the reverse of the rest.
            const auto ka = key(a);
            const auto kb = key(b);
            // Take 640x360 as WebM at 500 and as MP4 at 400, with MP4 preferred: the sizes tie,
            // the reversed comparison puts the larger key first, and the MP4 is chosen.
            if (std::get<0>(ka) != std::get<0>(kb) || std::get<1>(ka) != std::get<1>(kb)) {
                return ka < kb;
            }
            return kb < ka;
        });
    };

    // A height alone is enough to count as sized, a width alone is not. Candidates are not empty
    // at this point, so at least one of the two lists has an entry; the fallbacks below rely on
    // that.
    std::vector<std::size_t> sized;
    std::vector<std::size_t> unsized;
    for (std::size_t i : candidates) {
        (hasPicture(qualities[i]) || qualities[i].height > 0 ? sized : unsized).push_back(i);
    }
    const auto within = [&](const std::function<bool(const ZRVideoQuality&)>& fits) -> std::size_t {
        std::vector<std::size_t> fitting;
        // Only sized candidates are tested. With 1080, 720 and 480 lines and a limit of 720, the
        // 720 is taken. With a limit of 360 none fits, so a candidate of unknown size is taken if
        // there is one, else the 480.
        std::copy_if(sized.begin(), sized.end(), std::back_inserter(fitting),
                     [&](std::size_t i) { return fits(qualities[i]); });
        if (!fitting.empty()) {
            return best(fitting);
        }
        // Nothing known to fit: one of unknown size may, else the smallest there is.
        return !unsized.empty() ? best(unsized) : smallest(sized);
    };

    switch (rules.preference) {
        case ZRQualitySelectionPreference::best:
            // Candidates of unknown size have no lines and lose to any sized one, so they need no
            // separate treatment here.
            return best(candidates);
        case ZRQualitySelectionPreference::worst: {
            // Without this split a candidate of unknown size would count as the smallest and win
            // over real small pictures.
            const auto& among = !sized.empty() ? sized : unsized;
            return *std::min_element(among.begin(), among.end(), [&](std::size_t a, std::size_t b) {
                const auto ka = key(a);
                const auto kb = key(b);
                // Only the MP4 mark is negated, so a preferred MP4 still wins among equal
                // pictures. The bit rate is not, so the lowest is taken, where smallest() would
                // take the highest.
                return std::make_tuple(std::get<0>(ka), std::get<1>(ka), -std::get<2>(ka), std::get<3>(ka)) <
                       std::make_tuple(std::get<0>(kb), std::get<1>(kb), -std::get<2>(kb), std::get<3>(kb));
            });
        }
        case ZRQualitySelectionPreference::customSize: {
            const ZRCustomSizeLimit limit = rules.customSizeLimit;
            return within([&](const ZRVideoQuality& q) {
                // A side of zero or less sets no limit. Width and height are compared as they
                // stand, not as lines: a 1080x1920 portrait does not fit into 1920x1080.
                return (limit.width <= 0 || q.width <= limit.width) &&
                       (limit.height <= 0 || q.height <= limit.height);
            });
        }
        default: {
            // The remaining preferences serve as line counts through their numeric value, so those
            // values must be the limits themselves. At 720, both 1280x720 and 720x1280 fit.
            const int limit = static_cast<int>(rules.preference);
            return within([&](const ZRVideoQuality& q) { return lines(q) <= limit; });
        }
    }
}

std::optional<ZRVideoQuality> ZRDownloadQualities::preferredQuality(const SelectionRules& rules) const {
    if (auto index = preferredIndex(videoQualities, rules)) {
        return videoQualities[*index];
    }
    // Reached only when there is no video quality at all. The rules do not apply to audio: the
    // highest bit rate wins, and the first of equals.
    if (audioOnlyQualities.empty()) {
        return std::nullopt;
    }
    return *std::max_element(
        audioOnlyQualities.begin(), audioOnlyQualities.end(),
        [](const ZRVideoQuality& a, const ZRVideoQuality& b) { return a.bitRate < b.bitRate; });
}

const ZRDownloadQualities& ZRDownloadQualities::empty() {
    // One shared constant object, built on the first call and kept until the program ends, so the
    // reference may be held.
    static const ZRDownloadQualities qualities;
    return qualities;
}
