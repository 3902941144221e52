#include "LumoraCore/ZRDASHManifest.h"

#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using Segment = ZRSegmentedDownload::Segment;
using ByteRange = ZRSegmentedDownload::ByteRange;

std::string_view localName(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (auto item : node.children()) {
        if (item.type() == pugi::node_element && localName(item) == name) {
            return item;
        }
    }
    return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name) {
    std::vector<pugi::xml_node> found;
    for (auto item : node.children()) {
        if (item.type() == pugi::node_element && localName(item) == name) {
            found.push_back(item);
        }
    }
    return found;
}

template <class T>
std::optional<T> number(const pugi::xml_node& node, const char* attribute) {
    const auto value = node.attribute(attribute);
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = value.value();
    T result{};
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (code != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw ZRDASHManifest::ParseError(std::string("invalid number in ") + attribute);
    }
    return result;
}

std::optional<std::string> attributeText(const pugi::xml_node& node, const char* attribute) {
    const auto value = node.attribute(attribute);
    if (!value) {
        return std::nullopt;
    }
    return std::string(value.value());
}

// "100-199"
std::optional<ByteRange> range(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    const auto dash = value->find('-');
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (dash == std::string::npos ||
        std::from_chars(value->data(), value->data() + dash, first).ec != std::errc() ||
        std::from_chars(value->data() + dash + 1, value->data() + value->size(), last).ec != std::errc() ||
        last < first || last - first == std::numeric_limits<std::uint64_t>::max()) {
        throw ZRDASHManifest::ParseError("invalid byte range");
    }
    return ByteRange{first, last - first + 1};
}

// The first BaseURL of a level, resolved against the level above.
URL baseOf(const pugi::xml_node& node, const URL& parent) {
    if (auto base = child(node, "BaseURL")) {
        std::string reference = ZRString::trimmingWhitespaceAndNewlines(base.child_value());
        if (!reference.empty()) {
            if (auto resolved = URL::fromString(reference, parent)) {
                return *resolved;
            }
            throw ZRDASHManifest::ParseError("invalid BaseURL");
        }
    }
    return parent;
}

struct TimelineEntry {
    std::optional<std::uint64_t> t;
    std::uint64_t d = 0;
    std::int64_t r = 0;
};

// SegmentTemplate attributes, the inner level's over the outer's.
struct Template {
    std::optional<std::string> media;
    std::optional<std::string> initialization;
    std::optional<std::uint64_t> startNumber;
    std::optional<std::uint64_t> endNumber;
    std::optional<std::uint64_t> timescale;
    std::optional<std::uint64_t> duration;
    std::optional<std::uint64_t> presentationTimeOffset;
    std::optional<std::vector<TimelineEntry>> timeline;

    void merge(const pugi::xml_node& node) {
        if (auto value = attributeText(node, "media"))
            media = value;
        if (auto value = attributeText(node, "initialization"))
            initialization = value;
        if (auto value = number<std::uint64_t>(node, "startNumber"))
            startNumber = value;
        if (auto value = number<std::uint64_t>(node, "endNumber"))
            endNumber = value;
        if (auto value = number<std::uint64_t>(node, "timescale"))
            timescale = value;
        if (auto value = number<std::uint64_t>(node, "duration"))
            duration = value;
        if (auto value = number<std::uint64_t>(node, "presentationTimeOffset"))
            presentationTimeOffset = value;
        if (auto line = child(node, "SegmentTimeline")) {
            std::vector<TimelineEntry> entries;
            for (const auto& s : children(line, "S")) {
                TimelineEntry entry;
                entry.t = number<std::uint64_t>(s, "t");
                entry.d = number<std::uint64_t>(s, "d").value_or(0);
                entry.r = number<std::int64_t>(s, "r").value_or(0);
                if (entry.d == 0) {
                    throw ZRDASHManifest::ParseError("SegmentTimeline entry without duration");
                }
                entries.push_back(entry);
            }
            timeline = std::move(entries);
        }
    }
};

// SegmentList: its own attributes and the URLs of the innermost level that lists some.
struct List {
    std::optional<std::uint64_t> timescale;
    std::optional<std::uint64_t> duration;
    std::optional<std::string> initialization;
    std::optional<ByteRange> initializationRange;
    bool hasInitialization = false;
    std::vector<std::pair<std::optional<std::string>, std::optional<ByteRange>>> urls;

    void merge(const pugi::xml_node& node) {
        if (auto value = number<std::uint64_t>(node, "timescale"))
            timescale = value;
        if (auto value = number<std::uint64_t>(node, "duration"))
            duration = value;
        if (auto init = child(node, "Initialization")) {
            hasInitialization = true;
            initialization = attributeText(init, "sourceURL");
            initializationRange = range(attributeText(init, "range"));
        }
        auto segmentURLs = children(node, "SegmentURL");
        if (!segmentURLs.empty()) {
            urls.clear();
            for (const auto& item : segmentURLs) {
                urls.emplace_back(attributeText(item, "media"), range(attributeText(item, "mediaRange")));
            }
        }
    }
};

enum class Addressing { none, base, list, templated };

struct Level {
    Template segmentTemplate;
    List segmentList;
    Addressing addressing = Addressing::none;
    std::optional<std::string> baseInitialization;
    std::optional<ByteRange> baseInitializationRange;

    void merge(const pugi::xml_node& node) {
        if (auto element = child(node, "SegmentTemplate")) {
            segmentTemplate.merge(element);
            addressing = Addressing::templated;
        }
        if (auto element = child(node, "SegmentList")) {
            segmentList.merge(element);
            addressing = Addressing::list;
        }
        if (auto element = child(node, "SegmentBase")) {
            if (auto init = child(element, "Initialization")) {
                baseInitialization = attributeText(init, "sourceURL");
                baseInitializationRange = range(attributeText(init, "range"));
            }
            addressing = Addressing::base;
        }
    }
};

URL resolved(const std::string& reference, const URL& base) {
    auto url = URL::fromString(reference, base);
    if (!url) {
        throw ZRDASHManifest::ParseError("invalid segment URL");
    }
    return *url;
}

ZRDASHManifest::ParseError tooLarge(const std::string& what) {
    return ZRDASHManifest::ParseError(
        what, ZRError(ZRError::ErrorType::unsupportedContent,
                      Localized("The DASH manifest lists more segments than can be downloaded.")));
}

// The whole manifest's segments, counted as they are made. A count known
// beforehand is checked before anything is made.
class SegmentBudget {
public:
    explicit SegmentBudget(const ZRDASHManifest::Limits& limits) : _budget(limits) {}

    void expect(std::uint64_t count, std::size_t bytesEach) const {
        if (!_budget.allows(count, bytesEach)) {
            throw tooLarge(_budget.limits().description());
        }
    }

    // Counts whole on a double: anything above the limit is refused before it becomes an integer.
    std::uint64_t count(double exact, const char* what) const {
        if (!(exact <= static_cast<double>(_budget.limits().segments))) {
            throw tooLarge(what);
        }
        return exact > 0 ? static_cast<std::uint64_t>(exact) : 0;
    }

    std::uint64_t maximumCount() const { return _budget.limits().segments; }

    void add(std::vector<Segment>& segments, Segment segment) {
        const std::size_t bytes = cost(segment.url.absoluteString().size());
        expect(1, bytes);
        segments.push_back(std::move(segment));
        _budget.take(bytes);
    }

    // A segment's share: its record and its link's text (with the host kept apart).
    static std::size_t cost(std::size_t urlLength) { return sizeof(Segment) + 2 * urlLength; }

private:
    ZRManifestBudget _budget;
};

void buildTemplate(ZRDASHManifest::Representation& representation, const Template& t, const URL& base,
                   double periodSeconds, SegmentBudget& budget) {
    if (!t.media) {
        throw ZRDASHManifest::ParseError("SegmentTemplate without media");
    }
    ZRDASHManifest::TemplateValues values{representation.id, representation.bandwidth, std::nullopt,
                                          std::nullopt};
    if (t.initialization) {
        auto init = ZRDASHManifest::expandTemplate(*t.initialization, values);
        if (!init) {
            throw ZRDASHManifest::ParseError("invalid initialization template");
        }
        budget.add(representation.segments, Segment{resolved(*init, base)});
    }
    const std::uint64_t timescale = std::max<std::uint64_t>(1, t.timescale.value_or(1));
    const std::uint64_t startNumber = t.startNumber.value_or(1);
    // Segments named alike take about as much as each other.
    const std::size_t bytesEach = SegmentBudget::cost(base.absoluteString().size() + t.media->size());
    const auto add = [&](std::uint64_t number, std::uint64_t time, std::uint64_t duration) {
        values.number = number;
        values.time = time;
        auto media = ZRDASHManifest::expandTemplate(*t.media, values);
        if (!media) {
            throw ZRDASHManifest::ParseError("invalid media template");
        }
        Segment segment{resolved(*media, base)};
        segment.sequence = number;
        segment.duration = static_cast<double>(duration) / static_cast<double>(timescale);
        budget.add(representation.segments, std::move(segment));
    };
    if (t.timeline) {
        const std::uint64_t offset = t.presentationTimeOffset.value_or(0);
        std::uint64_t time = 0;
        std::uint64_t number = startNumber;
        const auto& entries = *t.timeline;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            if (entry.t) {
                time = *entry.t;
            }
            // How many segments the entry stands for.
            std::uint64_t count = 0;
            if (entry.r >= 0) {
                count = static_cast<std::uint64_t>(entry.r) + 1;
            } else {
                // Up to the next entry's start, or to the end of the period.
                double end = 0;
                if (i + 1 < entries.size() && entries[i + 1].t) {
                    end = static_cast<double>(*entries[i + 1].t);
                } else if (periodSeconds > 0) {
                    end = static_cast<double>(offset) + periodSeconds * static_cast<double>(timescale);
                } else {
                    throw ZRDASHManifest::ParseError("open SegmentTimeline without a period duration");
                }
                count =
                    budget.count(std::ceil((end - static_cast<double>(time)) / static_cast<double>(entry.d)),
                                 "an open SegmentTimeline entry repeats too often");
            }
            budget.expect(count, bytesEach);
            for (std::uint64_t k = 0; k < count; ++k) {
                add(number++, time, entry.d);
                time += entry.d;
            }
        }
        return;
    }
    if (!t.duration || *t.duration == 0) {
        // One segment: the template names the whole media.
        add(startNumber, 0, 0);
        return;
    }
    std::uint64_t count = 0;
    if (t.endNumber && *t.endNumber >= startNumber) {
        if (*t.endNumber - startNumber >= budget.maximumCount()) {
            throw tooLarge("SegmentTemplate numbers too many segments");
        }
        count = *t.endNumber - startNumber + 1;
    } else if (periodSeconds > 0) {
        count = budget.count(
            std::ceil(periodSeconds * static_cast<double>(timescale) / static_cast<double>(*t.duration) -
                      1e-6),
            "SegmentTemplate makes too many segments");
    } else {
        throw ZRDASHManifest::ParseError("SegmentTemplate without a period duration");
    }
    budget.expect(count, bytesEach);
    for (std::uint64_t i = 0; i < count; ++i) {
        add(startNumber + i, i * *t.duration, *t.duration);
    }
}

void buildList(ZRDASHManifest::Representation& representation, const List& list, const URL& base,
               SegmentBudget& budget) {
    if (list.hasInitialization) {
        Segment init{list.initialization ? resolved(*list.initialization, base) : base};
        init.range = list.initializationRange;
        budget.add(representation.segments, std::move(init));
    }
    const std::uint64_t timescale = std::max<std::uint64_t>(1, list.timescale.value_or(1));
    std::uint64_t number = 1;
    for (const auto& [media, mediaRange] : list.urls) {
        Segment segment{media ? resolved(*media, base) : base};
        segment.range = mediaRange;
        segment.sequence = number++;
        segment.duration = static_cast<double>(list.duration.value_or(0)) / static_cast<double>(timescale);
        budget.add(representation.segments, std::move(segment));
    }
    if (list.urls.empty()) {
        throw ZRDASHManifest::ParseError("SegmentList without segments");
    }
}

bool hasProtection(const pugi::xml_node& node) {
    return static_cast<bool>(child(node, "ContentProtection"));
}

}  // namespace

ZRError ZRDASHManifest::ParseError::notOfThisKind() const {
    return ZRError(ZRError::ErrorType::unsupportedContent,
                   Localized("The link does not lead to a DASH manifest."));
}

bool ZRDASHManifest::Representation::isVideo() const {
    return contentType == "video" || mimeType.rfind("video/", 0) == 0 ||
           (contentType.empty() && mimeType.empty() && width > 0);
}

bool ZRDASHManifest::Representation::isAudio() const {
    return contentType == "audio" || mimeType.rfind("audio/", 0) == 0;
}

std::optional<double> ZRDASHManifest::parseDuration(std::string_view text) {
    text = std::string_view(text.data(), text.size());
    if (text.empty() || text.front() != 'P') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    double total = 0;
    bool inTime = false;
    bool any = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            inTime = true;
            text.remove_prefix(1);
            continue;
        }
        std::size_t length = 0;
        while (length < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[length])) || text[length] == '.')) {
            ++length;
        }
        if (length == 0 || length == text.size()) {
            return std::nullopt;
        }
        double value = 0;
        const auto [end, code] = std::from_chars(text.data(), text.data() + length, value);
        if (code != std::errc() || end != text.data() + length) {
            return std::nullopt;
        }
        const char unit = text[length];
        text.remove_prefix(length + 1);
        if (!inTime && unit == 'Y') {
            total += value * 365 * 86400;
        } else if (!inTime && unit == 'M') {
            total += value * 30 * 86400;
        } else if (!inTime && unit == 'W') {
            total += value * 7 * 86400;
        } else if (!inTime && unit == 'D') {
            total += value * 86400;
        } else if (inTime && unit == 'H') {
            total += value * 3600;
        } else if (inTime && unit == 'M') {
            total += value * 60;
        } else if (inTime && unit == 'S') {
            total += value;
        } else {
            return std::nullopt;
        }
        any = true;
    }
    if (!any || !std::isfinite(total) || total > kMaximumDuration) {
        return std::nullopt;
    }
    return total;
}

std::optional<std::string> ZRDASHManifest::expandTemplate(std::string_view pattern,
                                                          const TemplateValues& values) {
    std::string result;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c != '$') {
            result.push_back(c);
            ++i;
            continue;
        }
        const auto close = pattern.find('$', i + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view tag = pattern.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag.empty()) {
            result.push_back('$');  // "$$"
            continue;
        }
        const auto percent = tag.find('%');
        const std::string_view name = tag.substr(0, percent);
        std::string_view format =
            percent == std::string_view::npos ? std::string_view() : tag.substr(percent);
        if (name == "RepresentationID") {
            if (!format.empty()) {
                return std::nullopt;
            }
            result += values.representationID;
            continue;
        }
        std::optional<std::uint64_t> value;
        if (name == "Number") {
            value = values.number;
        } else if (name == "Time") {
            value = values.time;
        } else if (name == "Bandwidth") {
            value = static_cast<std::uint64_t>(std::max<std::int64_t>(0, values.bandwidth));
        } else {
            return std::nullopt;
        }
        if (!value) {
            return std::nullopt;
        }
        int width = 0;
        if (!format.empty()) {
            // Only "%0<width>d" (and the forms without the 0 or the width): a number.
            std::string_view widthAndType = format.substr(1);
            if (widthAndType.empty() || (widthAndType.back() != 'd' && widthAndType.back() != 'u' &&
                                         widthAndType.back() != 'x' && widthAndType.back() != 'X')) {
                return std::nullopt;
            }
            const char conversion = widthAndType.back();
            widthAndType.remove_suffix(1);
            if (!widthAndType.empty() && widthAndType.front() == '0') {
                widthAndType.remove_prefix(1);
            }
            if (!widthAndType.empty()) {
                const auto [end, code] =
                    std::from_chars(widthAndType.data(), widthAndType.data() + widthAndType.size(), width);
                if (code != std::errc() || end != widthAndType.data() + widthAndType.size() || width > 32) {
                    return std::nullopt;
                }
            }
            char digits[64];
            const char* form = conversion == 'x' ? "%0*llx" : conversion == 'X' ? "%0*llX" : "%0*llu";
            std::snprintf(digits, sizeof digits, form, width, static_cast<unsigned long long>(*value));
            result += digits;
            continue;
        }
        result += std::to_string(*value);
    }
    return result;
}

ZRDASHManifest ZRDASHManifest::parse(std::string_view text, const URL& manifestURL) {
    return parse(text, manifestURL, Limits());
}

ZRDASHManifest ZRDASHManifest::parse(std::string_view text, const URL& manifestURL, const Limits& limits) {
    pugi::xml_document document;
    const auto parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        throw ParseError(std::string("not XML: ") + parsed.description());
    }
    pugi::xml_node mpd;
    for (auto node : document.children()) {
        if (node.type() == pugi::node_element && localName(node) == "MPD") {
            mpd = node;
        }
    }
    if (!mpd) {
        throw ParseError("not a DASH manifest (no MPD element)");
    }
    ZRDASHManifest manifest;
    manifest.isDynamic = std::string_view(mpd.attribute("type").value()) == "dynamic";
    if (auto duration = attributeText(mpd, "mediaPresentationDuration")) {
        manifest.duration = parseDuration(*duration).value_or(0);
    }
    const auto periods = children(mpd, "Period");
    manifest.periodCount = static_cast<int>(periods.size());
    if (periods.empty() || manifest.isDynamic) {
        return manifest;
    }
    const pugi::xml_node period = periods.front();
    double periodSeconds = 0;
    if (auto duration = attributeText(period, "duration")) {
        periodSeconds = parseDuration(*duration).value_or(0);
    }
    if (periodSeconds <= 0 && manifest.duration > 0) {
        const double start =
            attributeText(period, "start") ? parseDuration(*attributeText(period, "start")).value_or(0) : 0;
        periodSeconds = manifest.duration - start;
    }
    if (manifest.duration <= 0) {
        manifest.duration = periodSeconds;
    }

    const URL mpdBase = baseOf(mpd, manifestURL);
    const URL periodBase = baseOf(period, mpdBase);
    Level periodLevel;
    periodLevel.merge(period);
    SegmentBudget budget(limits);
    for (const auto& set : children(period, "AdaptationSet")) {
        const URL setBase = baseOf(set, periodBase);
        Level setLevel = periodLevel;
        setLevel.merge(set);
        const bool setProtected = hasProtection(set);
        for (const auto& item : children(set, "Representation")) {
            Representation representation;
            representation.id = attributeText(item, "id").value_or("");
            representation.mimeType =
                attributeText(item, "mimeType").value_or(attributeText(set, "mimeType").value_or(""));
            representation.contentType =
                attributeText(item, "contentType").value_or(attributeText(set, "contentType").value_or(""));
            representation.codecs =
                attributeText(item, "codecs").value_or(attributeText(set, "codecs").value_or(""));
            representation.bandwidth = number<std::int64_t>(item, "bandwidth").value_or(0);
            representation.width = number<int>(item, "width").value_or(number<int>(set, "width").value_or(0));
            representation.height =
                number<int>(item, "height").value_or(number<int>(set, "height").value_or(0));
            representation.language = attributeText(set, "lang").value_or("");
            representation.isProtected = setProtected || hasProtection(item);
            const URL base = baseOf(item, setBase);
            Level level = setLevel;
            level.merge(item);
            switch (level.addressing) {
                case Addressing::templated:
                    buildTemplate(representation, level.segmentTemplate, base, periodSeconds, budget);
                    break;
                case Addressing::list:
                    buildList(representation, level.segmentList, base, budget);
                    break;
                case Addressing::base:
                case Addressing::none:
                    if (level.baseInitialization) {
                        Segment init{resolved(*level.baseInitialization, base)};
                        init.range = level.baseInitializationRange;
                        budget.add(representation.segments, std::move(init));
                    }
                    budget.add(representation.segments, Segment{base});
                    representation.isSingleFile = true;
                    break;
            }
            manifest.representations.push_back(std::move(representation));
        }
    }
    return manifest;
}

std::optional<ZRError> ZRDASHManifest::unsupportedError() const {
    if (isDynamic) {
        return ZRError(ZRError::ErrorType::notSupportedYet,
                       Localized("Live DASH streams (dynamic manifests) are not supported."));
    }
    for (const auto& representation : representations) {
        if (representation.isProtected) {
            return ZRError(
                ZRError::ErrorType::drmProtected,
                Localized("This stream is protected by DRM (digital rights management) and cannot be "
                          "downloaded."));
        }
    }
    if (periodCount > 1) {
        return ZRError(ZRError::ErrorType::notSupportedYet,
                       Localized("DASH manifests with several periods are not supported."));
    }
    const bool any = std::any_of(representations.begin(), representations.end(),
                                 [](const Representation& r) { return r.isVideo() || r.isAudio(); });
    if (!any) {
        return ZRError(ZRError::ErrorType::unsupportedContent,
                       Localized("The manifest lists no video or sound."));
    }
    return std::nullopt;
}

const ZRDASHManifest::Representation* ZRDASHManifest::representation(std::string_view id) const {
    for (const auto& item : representations) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

ZRDownloadQualities ZRDASHManifest::qualities(const URL& manifestURL) const {
    ZRDownloadQualities result;
    for (const auto& representation : representations) {
        ZRVideoQuality quality;
        quality.url = manifestURL;
        quality.identifier = representation.id;
        quality.codecs = representation.codecs;
        quality.bitRate =
            static_cast<int>(std::min<std::int64_t>(representation.bandwidth / 1000, 1'000'000'000));
        const bool webm = representation.mimeType.find("webm") != std::string::npos;
        if (representation.isVideo()) {
            quality.format = webm ? ZRVideoQuality::Format::webm : ZRVideoQuality::Format::mp4;
            quality.width = representation.width;
            quality.height = representation.height;
            result.videoQualities.push_back(std::move(quality));
        } else if (representation.isAudio()) {
            quality.format = webm ? ZRVideoQuality::Format::weba : ZRVideoQuality::Format::m4a;
            if (!representation.language.empty() && representation.language != "und") {
                quality.title = representation.language;
                quality.language = representation.language;
            }
            result.audioOnlyQualities.push_back(std::move(quality));
        }
    }
    return result;
}
