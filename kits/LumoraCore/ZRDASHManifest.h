#pragma once

#include "LumoraCore/ZRError.h"
#include "LumoraCore/ZRManifestLimits.h"
#include "LumoraCore/ZRSegmentedDownload.h"
#include "LumoraCore/ZRVideoQuality.h"
#include "ZRCore/URL.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A DASH manifest (MPD, ISO/IEC 23009-1) as far as downloading needs it:
// the representations of its period with the segments each is made of.
//
// Segment addressing: SegmentTemplate ($Number$, $Time$ with a
// SegmentTimeline, $RepresentationID$, $Bandwidth$, width tags such as
// $Number%05d$), SegmentList, and SegmentBase or a bare BaseURL (one file).
// BaseURL elements are resolved level by level (MPD, Period, AdaptationSet,
// Representation); templates and lists are inherited from the levels above.
struct ZRDASHManifest {
    // The text is no manifest, or one too large to download.
    class ParseError : public ZRManifestError {
    public:
        explicit ParseError(const std::string& what, std::optional<ZRError> reason = std::nullopt)
            : ZRManifestError(what, std::move(reason)) {}

    private:
        ZRError notOfThisKind() const override;
    };

    // All representations together stay within these.
    using Limits = ZRManifestLimits;

    struct Representation {
        std::string id;
        std::string mimeType;
        std::string contentType;  // "video", "audio", "text" or empty
        std::string codecs;
        std::int64_t bandwidth = 0;  // bits per second
        int width = 0;
        int height = 0;
        std::string language;
        bool isProtected = false;  // ContentProtection on it or its adaptation set

        // The initialisation section first when there is one.
        std::vector<ZRSegmentedDownload::Segment> segments;
        // SegmentBase or BaseURL alone: the whole file is the representation.
        bool isSingleFile = false;

        bool isVideo() const;
        bool isAudio() const;
    };

    bool isDynamic = false;
    double duration = 0;  // seconds; 0 when not given
    int periodCount = 0;
    std::vector<Representation> representations;  // of the first period

    // What keeps the manifest from being downloaded: a live (dynamic)
    // manifest, DRM (kind 16), several periods, nothing to download.
    std::optional<ZRError> unsupportedError() const;

    // Video representations as video qualities, audio ones as audio-only
    // qualities; `identifier` is the representation's id.
    ZRDownloadQualities qualities(const URL& manifestURL) const;
    const Representation* representation(std::string_view id) const;

    // Throws ParseError when the text is no MPD, or when its segments pass
    // the limits.
    static ZRDASHManifest parse(std::string_view text, const URL& manifestURL);
    static ZRDASHManifest parse(std::string_view text, const URL& manifestURL, const Limits& limits);

    // A template with its identifiers filled in; nothing when it is malformed.
    struct TemplateValues {
        std::string representationID;
        std::int64_t bandwidth = 0;
        std::optional<std::uint64_t> number;
        std::optional<std::uint64_t> time;
    };
    static std::optional<std::string> expandTemplate(std::string_view pattern, const TemplateValues& values);
    // "PT1H2M3.5S", "P1DT2H": seconds; nothing when it is no duration or
    // more than kMaximumDuration.
    static std::optional<double> parseDuration(std::string_view text);
    static constexpr double kMaximumDuration = 1e10;
};
