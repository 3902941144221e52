#include "LumoraCore/ZRHLSPlaylist.h"

#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Longer segments or targets are taken for unknown (31 years).
constexpr double kMaximumDuration = 1e9;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

template <class T>
std::optional<T> number(std::string_view text) {
    text = trimmed(text);
    T value{};
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> decimal(std::string_view text) {
    auto value = number<double>(text);
    if (!value || !std::isfinite(*value) || *value < 0 || *value > kMaximumDuration) {
        return std::nullopt;
    }
    return value;
}

// "0x1A2B...": up to 32 hex digits, right-aligned in 16 bytes.
std::optional<std::array<std::uint8_t, 16>> initialisationVector(std::string_view text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    text.remove_prefix(2);
    if (text.size() > 32) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    int position = 31;
    for (auto it = text.rbegin(); it != text.rend(); ++it, --position) {
        const char c = *it;
        int nibble = 0;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        bytes[position / 2] |= static_cast<std::uint8_t>(position % 2 ? nibble : nibble << 4);
    }
    return bytes;
}

// "<n>[@<o>]"; the offset is 0 when not given.
std::optional<ZRHLSPlaylist::ByteRange> byteRange(std::string_view text) {
    text = trimmed(text);
    const auto at = text.find('@');
    auto length = number<std::uint64_t>(text.substr(0, at));
    if (!length) {
        return std::nullopt;
    }
    ZRHLSPlaylist::ByteRange range;
    range.length = *length;
    if (at != std::string_view::npos) {
        auto offset = number<std::uint64_t>(text.substr(at + 1));
        if (!offset || *offset > std::numeric_limits<std::uint64_t>::max() - range.length) {
            return std::nullopt;
        }
        range.offset = *offset;
    }
    return range;
}

const std::string* find(const std::vector<std::pair<std::string, std::string>>& attributes,
                        std::string_view name) {
    for (const auto& [key, value] : attributes) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// Absent when not given; a link that resolves to no URL is an error.
std::optional<URL> resolve(const std::string* reference, const URL& base, const char* tag) {
    if (!reference || reference->empty()) {
        return std::nullopt;
    }
    auto url = URL::fromString(*reference, base);
    if (!url) {
        throw ZRHLSPlaylist::ParseError(std::string("invalid URI in ") + tag);
    }
    return url;
}

ZRHLSPlaylist::ParseError tooLarge(const std::string& what) {
    return ZRHLSPlaylist::ParseError(
        what, ZRError(ZRError::ErrorType::unsupportedContent,
                      Localized("The HLS playlist lists more segments than can be downloaded.")));
}

// What a segment takes: its record, its link's text (with the host kept
// apart) and the copies of its key and section.
std::size_t cost(const ZRHLSPlaylist::Segment& segment) {
    std::size_t bytes = sizeof(segment) + 2 * segment.url.absoluteString().size();
    if (segment.key) {
        bytes += segment.key->method.size() + segment.key->keyFormat.size() +
                 (segment.key->url ? sizeof(URL) + 2 * segment.key->url->absoluteString().size() : 0);
    }
    if (segment.map) {
        bytes += 2 * segment.map->url.absoluteString().size();
    }
    return bytes;
}

ZRHLSPlaylist::Key parseKey(std::string_view list, const URL& base, const char* tag) {
    const auto attributes = ZRHLSPlaylist::attributes(list);
    ZRHLSPlaylist::Key key;
    if (const auto* method = find(attributes, "METHOD")) {
        key.method = *method;
    } else {
        key.method = "NONE";
    }
    key.url = resolve(find(attributes, "URI"), base, tag);
    if (const auto* iv = find(attributes, "IV")) {
        key.iv = initialisationVector(*iv);
        if (!key.iv) {
            throw ZRHLSPlaylist::ParseError("invalid IV in EXT-X-KEY");
        }
    }
    if (const auto* format = find(attributes, "KEYFORMAT")) {
        key.keyFormat = *format;
    }
    return key;
}

}  // namespace

ZRError ZRHLSPlaylist::ParseError::notOfThisKind() const {
    return ZRError(ZRError::ErrorType::unsupportedContent,
                   Localized("The link does not lead to an HLS playlist."));
}

bool ZRHLSPlaylist::Key::isDRM() const {
    if (!isEncrypted()) {
        return false;
    }
    return method != "AES-128" || keyFormat != "identity";
}

bool ZRHLSPlaylist::Variant::isAudioOnly() const {
    if (codecs.empty() || width > 0 || height > 0) {
        return false;
    }
    for (const auto& codec : ZRString::components(codecs, ",")) {
        const std::string name = ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(codec));
        const bool audio = name.rfind("mp4a", 0) == 0 || name.rfind("ac-3", 0) == 0 ||
                           name.rfind("ec-3", 0) == 0 || name.rfind("opus", 0) == 0 ||
                           name.rfind("flac", 0) == 0 || name.rfind("mp3", 0) == 0 || name == ".mp3";
        if (!audio) {
            return false;
        }
    }
    return true;
}

double ZRHLSPlaylist::totalDuration() const {
    double total = 0;
    for (const auto& segment : segments) {
        total += segment.duration;
    }
    return total;
}

std::optional<ZRError> ZRHLSPlaylist::drmError() const {
    const auto protectedBy = [](const Key& key) { return key.isDRM(); };
    bool drm = std::any_of(sessionKeys.begin(), sessionKeys.end(), protectedBy);
    for (const auto& segment : segments) {
        drm = drm || (segment.key && segment.key->isDRM());
    }
    if (!drm) {
        return std::nullopt;
    }
    return ZRError(ZRError::ErrorType::drmProtected,
                   Localized("This stream is protected by DRM (digital rights management) and cannot be "
                             "downloaded."));
}

bool ZRHLSPlaylist::looksLikePlaylist(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    return text.substr(0, 7) == "#EXTM3U";
}

std::vector<std::pair<std::string, std::string>> ZRHLSPlaylist::attributes(std::string_view list) {
    std::vector<std::pair<std::string, std::string>> result;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == ',')) {
            ++i;
        }
        const std::size_t nameStart = i;
        while (i < list.size() && list[i] != '=' && list[i] != ',') {
            ++i;
        }
        std::string name(trimmed(list.substr(nameStart, i - nameStart)));
        if (i >= list.size() || list[i] != '=') {
            if (!name.empty()) {
                result.emplace_back(std::move(name), std::string());
            }
            continue;
        }
        ++i;  // "="
        std::string value;
        if (i < list.size() && list[i] == '"') {
            const std::size_t close = list.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? list.size() : close;
            value = std::string(list.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? list.size() : close + 1;
            while (i < list.size() && list[i] != ',') {
                ++i;
            }
        } else {
            const std::size_t comma = list.find(',', i);
            const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
            value = std::string(trimmed(list.substr(i, end - i)));
            i = end;
        }
        if (!name.empty()) {
            result.emplace_back(std::move(name), std::move(value));
        }
    }
    return result;
}

ZRHLSPlaylist ZRHLSPlaylist::parse(std::string_view text, const URL& playlistURL) {
    return parse(text, playlistURL, Limits());
}

ZRHLSPlaylist ZRHLSPlaylist::parse(std::string_view text, const URL& playlistURL, const Limits& limits) {
    if (!looksLikePlaylist(text)) {
        throw ParseError("not an HLS playlist (no #EXTM3U)");
    }
    ZRHLSPlaylist playlist;
    std::optional<Variant> pendingVariant;
    std::optional<Key> currentKey;
    std::optional<Map> currentMap;
    std::optional<ByteRange> pendingRange;
    bool pendingRangeFollows = false;
    std::optional<ByteRange> lastRange;
    std::optional<URL> lastRangeURL;
    double pendingDuration = -1;
    bool pendingDiscontinuity = false;
    bool sawSequence = false;
    std::uint64_t nextSequence = 0;
    ZRManifestBudget budget(limits);

    std::size_t position = 0;
    while (position <= text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = trimmed(text.substr(position, end - position));
        position = end + 1;
        if (line.empty()) {
            continue;
        }
        if (line.front() == '#') {
            if (line.substr(0, 4) != "#EXT") {
                continue;  // a comment
            }
            const auto colon = line.find(':');
            const std::string_view tag = line.substr(0, colon);
            const std::string_view value =
                colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
            if (tag == "#EXT-X-STREAM-INF") {
                playlist.isMaster = true;
                const auto attributes = ZRHLSPlaylist::attributes(value);
                Variant variant{playlistURL};
                if (const auto* bandwidth = find(attributes, "BANDWIDTH")) {
                    variant.bandwidth = number<std::int64_t>(*bandwidth).value_or(0);
                }
                if (const auto* average = find(attributes, "AVERAGE-BANDWIDTH")) {
                    variant.averageBandwidth = number<std::int64_t>(*average).value_or(0);
                }
                if (const auto* resolution = find(attributes, "RESOLUTION")) {
                    const auto x = resolution->find_first_of("xX");
                    if (x != std::string::npos) {
                        variant.width = number<int>(std::string_view(*resolution).substr(0, x)).value_or(0);
                        variant.height = number<int>(std::string_view(*resolution).substr(x + 1)).value_or(0);
                        if (variant.width <= 0 || variant.height <= 0) {
                            variant.width = variant.height = 0;
                        }
                    }
                }
                if (const auto* codecs = find(attributes, "CODECS")) {
                    variant.codecs = *codecs;
                }
                if (const auto* rate = find(attributes, "FRAME-RATE")) {
                    variant.frameRate = decimal(*rate).value_or(0);
                }
                if (const auto* audio = find(attributes, "AUDIO")) {
                    variant.audioGroup = *audio;
                }
                if (const auto* subtitles = find(attributes, "SUBTITLES")) {
                    variant.subtitlesGroup = *subtitles;
                }
                pendingVariant = std::move(variant);
            } else if (tag == "#EXT-X-MEDIA") {
                playlist.isMaster = true;
                const auto attributes = ZRHLSPlaylist::attributes(value);
                Rendition rendition;
                const std::string* type = find(attributes, "TYPE");
                if (!type) {
                    continue;
                }
                if (*type == "AUDIO") {
                    rendition.type = Rendition::Type::audio;
                } else if (*type == "VIDEO") {
                    rendition.type = Rendition::Type::video;
                } else if (*type == "SUBTITLES") {
                    rendition.type = Rendition::Type::subtitles;
                } else if (*type == "CLOSED-CAPTIONS") {
                    rendition.type = Rendition::Type::closedCaptions;
                } else {
                    continue;
                }
                if (const auto* group = find(attributes, "GROUP-ID")) {
                    rendition.groupID = *group;
                }
                if (const auto* name = find(attributes, "NAME")) {
                    rendition.name = *name;
                }
                if (const auto* language = find(attributes, "LANGUAGE")) {
                    rendition.language = *language;
                }
                if (const auto* isDefault = find(attributes, "DEFAULT")) {
                    rendition.isDefault = *isDefault == "YES";
                }
                if (const auto* autoselect = find(attributes, "AUTOSELECT")) {
                    rendition.autoselect = *autoselect == "YES";
                }
                if (const auto* channels = find(attributes, "CHANNELS")) {
                    rendition.channels = *channels;
                }
                rendition.url = resolve(find(attributes, "URI"), playlistURL, "EXT-X-MEDIA");
                playlist.renditions.push_back(std::move(rendition));
            } else if (tag == "#EXT-X-SESSION-KEY") {
                playlist.sessionKeys.push_back(parseKey(value, playlistURL, "EXT-X-SESSION-KEY"));
            } else if (tag == "#EXT-X-TARGETDURATION") {
                playlist.targetDuration = decimal(value).value_or(0);
            } else if (tag == "#EXT-X-MEDIA-SEQUENCE") {
                if (auto sequence = number<std::uint64_t>(value)) {
                    playlist.mediaSequence = *sequence;
                    if (!sawSequence && playlist.segments.empty()) {
                        nextSequence = *sequence;
                    }
                    sawSequence = true;
                }
            } else if (tag == "#EXT-X-PLAYLIST-TYPE") {
                playlist.playlistType = std::string(trimmed(value));
            } else if (tag == "#EXT-X-ENDLIST") {
                playlist.hasEndList = true;
            } else if (tag == "#EXTINF") {
                const auto comma = value.find(',');
                pendingDuration = decimal(value.substr(0, comma)).value_or(0);
            } else if (tag == "#EXT-X-BYTERANGE") {
                pendingRange = byteRange(value);
                if (!pendingRange) {
                    throw ParseError("invalid EXT-X-BYTERANGE");
                }
                pendingRangeFollows = value.find('@') == std::string_view::npos;
            } else if (tag == "#EXT-X-KEY") {
                Key key = parseKey(value, playlistURL, "EXT-X-KEY");
                if (key.isEncrypted()) {
                    if (!key.url && !key.isDRM()) {
                        throw ParseError("EXT-X-KEY without URI");
                    }
                    currentKey = std::move(key);
                } else {
                    currentKey.reset();
                }
            } else if (tag == "#EXT-X-MAP") {
                const auto attributes = ZRHLSPlaylist::attributes(value);
                auto url = resolve(find(attributes, "URI"), playlistURL, "EXT-X-MAP");
                if (!url) {
                    throw ParseError("EXT-X-MAP without URI");
                }
                Map map{*url};
                if (const auto* range = find(attributes, "BYTERANGE")) {
                    map.byteRange = byteRange(*range);
                    if (!map.byteRange) {
                        throw ParseError("invalid BYTERANGE in EXT-X-MAP");
                    }
                }
                currentMap = std::move(map);
            } else if (tag == "#EXT-X-DISCONTINUITY") {
                pendingDiscontinuity = true;
            }
            continue;
        }

        // A URI line.
        auto url = URL::fromString(std::string(line), playlistURL);
        if (!url) {
            throw ParseError(pendingVariant ? "invalid variant URI" : "invalid segment URI");
        }
        if (pendingVariant) {
            pendingVariant->url = *url;
            playlist.variants.push_back(std::move(*pendingVariant));
            pendingVariant.reset();
            continue;
        }

        Segment segment{*url};
        segment.duration = pendingDuration < 0 ? 0 : pendingDuration;
        segment.sequence = nextSequence++;
        if (pendingRange) {
            if (pendingRangeFollows) {
                // Without an offset a range follows the one before in the same resource.
                pendingRange->offset =
                    lastRange && lastRangeURL == *url ? lastRange->offset + lastRange->length : 0;
                if (pendingRange->offset > std::numeric_limits<std::uint64_t>::max() - pendingRange->length) {
                    throw ParseError("EXT-X-BYTERANGE beyond any resource");
                }
            }
            segment.byteRange = pendingRange;
            lastRange = pendingRange;
            lastRangeURL = *url;
        } else {
            lastRange.reset();
            lastRangeURL.reset();
        }
        segment.key = currentKey;
        segment.map = currentMap;
        segment.discontinuity = pendingDiscontinuity;
        const std::size_t bytes = cost(segment);
        if (!budget.allows(1, bytes)) {
            throw tooLarge(limits.description());
        }
        budget.take(bytes);
        playlist.segments.push_back(std::move(segment));
        pendingDuration = -1;
        pendingRange.reset();
        pendingDiscontinuity = false;
    }
    if (playlist.isMaster) {
        playlist.segments.clear();
    }
    return playlist;
}
