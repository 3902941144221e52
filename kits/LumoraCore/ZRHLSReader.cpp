/*
 * Turns an HLS link into the list of qualities that can be downloaded from it. readQualities
 * drives the work: readPlaylist fetches and parses the link, then a media playlist goes through
 * quality and a master through qualities. For a master, further readPlaylist calls may look into
 * one variant and into subtitle tracks, so one call can cost several blocking requests. Failures
 * travel as the ZRError side of a variant, and extractQualities flattens them to an empty result.
 * The reader holds no state between calls; settings and the cancellation check pass along in
 * Options.
 */
#include "LumoraCore/ZRHLSReader.h"

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRSegmentedDownload.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

#include <algorithm>
#include <set>

namespace {

// 32 MiB, or 33,554,432 bytes. The limit is held against the bytes received so far, so it needs no
// declared length.
constexpr std::size_t kMaximumPlaylistBytes = 32 << 20;

ZRSubtitleQuality subtitleTrack(const URL& url, std::optional<std::string> title) {
    ZRSubtitleQuality track{url};
    track.title = std::move(title);
    track.format = ZRSubtitleQuality::Format::webVTT;
    return track;
}

std::string audioTitle(const ZRHLSPlaylist::Rendition& rendition) {
    if (!rendition.name.empty()) {
        return rendition.name;
    }
    return rendition.language;
}

// Marks in place and recurses into the external audio of each quality, so a live variant's
// separate audio is never left looking like a finished recording. The recursion ends at qualities
// with no external audio.
void markLive(std::vector<ZRVideoQuality>& qualities) {
    for (auto& quality : qualities) {
        quality.isLiveStream = true;
        markLive(quality.externalAudioQualities);
    }
}

}  // namespace

// With audioOnly false the codecs are not looked at. Otherwise the first entry that is not blank
// decides, since every later branch returns: " FLAC" is trimmed and lowercased to "flac" and gives
// flac, while "mp4a.40.2" matches no special case and gives m4a.
ZRVideoQuality::Format ZRHLSReader::formatForCodecs(const std::string& codecs, bool audioOnly) {
    if (!audioOnly) {
        return ZRVideoQuality::Format::mp4;
    }
    for (const auto& piece : ZRString::components(codecs, ",")) {
        const std::string codec = ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(piece));
        if (codec == "mp4a.40.34" || codec == "mp4a.6b" || codec.rfind("mp3", 0) == 0) {
            return ZRVideoQuality::Format::mp3;
        }
        if (codec.rfind("opus", 0) == 0) {
            return ZRVideoQuality::Format::opus;
        }
        if (codec.rfind("flac", 0) == 0) {
            return ZRVideoQuality::Format::flac;
        }
        if (!codec.empty()) {
            return ZRVideoQuality::Format::m4a;
        }
    }
    // Reached when the codec list is empty or holds only blanks, as for a rendition that no
    // variant refers to.
    return ZRVideoQuality::Format::m4a;
}

// Makes at most two attempts, and only a failure that isPassing accepts earns the second. An
// oversized body or a text that does not parse is returned as an error at once.
std::variant<ZRHLSPlaylist, ZRError> ZRHLSReader::readPlaylist(const URL& url, const Options& options) {
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        return ZRError(ZRError::ErrorType::invalidLink,
                       Localized("Only http and https links can be downloaded."));
    }
    ZRHTTPClient& http = options.downloadCenter ? *options.downloadCenter : ZRSegmentedDownload::client();
    constexpr int kAttempts = 2;
    // The loop has no condition of its own: every path returns except the one retry, and that is
    // refused once attempt + 1 reaches kAttempts.
    for (int attempt = 0;; ++attempt) {
        if (options.isCancelled && options.isCancelled()) {
            return ZRError(ZRError::ErrorType::cancelled, Localized("The download was cancelled."), false);
        }
        auto request = ZRHTTPClient::Request::get(url.absoluteString());
        request.headers.set("User-Agent", ZRDownloader::defaultUserAgent());
        request.timeout = std::chrono::seconds(30);
        request.totalTimeout = std::chrono::seconds(120);
        // Runs after the defaults are set, so the modifier can replace the user agent and
        // timeouts. The body sink is assigned afterwards and overrides one set here.
        if (options.requestModifier) {
            options.requestModifier(request);
        }
        // Declared inside the loop so that a retry starts with an empty body; bytes kept from a
        // broken first attempt would otherwise precede the second answer.
        bool tooLarge = false;
        std::string body;
        // Captures locals by reference, which holds only because the request is performed
        // synchronously within their lifetime. The size is tested before appending, so body never
        // grows past the limit.
        request.bodySink = [&](std::string_view bytes) {
            if (body.size() + bytes.size() > kMaximumPlaylistBytes) {
                tooLarge = true;
                return false;
            }
            body.append(bytes);
            return true;
        };
        auto result = http.performSynchronously(std::move(request));
        // Tested before the transfer's own result, so that a body refused by the sink is reported
        // as unsupported content, not as a network failure, and is not fetched again.
        if (tooLarge) {
            return ZRError(ZRError::ErrorType::unsupportedContent,
                           Localized("The link does not lead to an HLS playlist."));
        }
        if (auto error = ZRSegmentedDownload::errorFor(result)) {
            if (ZRSegmentedDownload::isPassing(result) && attempt + 1 < kAttempts) {
                continue;
            }
            return *error;
        }
        // Relative references are resolved against where the playlist was found.
        const URL base = URL::fromString(result.response.url).value_or(url);
        try {
            return ZRHLSPlaylist::parse(body, base);
        } catch (const ZRHLSPlaylist::ParseError& error) {
            ZRDebugLog(std::string("Not a playlist: ") + error.what());
            return error.error();
        }
    }
}

ZRHLSQuality ZRHLSReader::quality(const ZRHLSPlaylist& media, const URL& url) {
    ZRHLSQuality quality(url);
    quality.identifier = "media";
    quality.isLiveStream = media.isLive();
    std::set<std::string> extensions;
    for (const auto& segment : media.segments) {
        extensions.insert(ZRString::lowercasedASCII(segment.url.pathExtension()));
    }
    quality.format = ZRVideoQuality::Format::mp4;
    // Audio is assumed only when all segments share one extension, compared in lower case: "AAC"
    // and "aac" count as one. Mixed extensions or a playlist without segments keep the MP4
    // default.
    if (extensions.size() == 1) {
        const std::string& only = *extensions.begin();
        if (only == "aac" || only == "m4a") {
            quality.format = ZRVideoQuality::Format::m4a;
        } else if (only == "mp3") {
            quality.format = ZRVideoQuality::Format::mp3;
        }
    }
    return quality;
}

ZRDownloadQualities ZRHLSReader::qualities(const ZRHLSPlaylist& master, bool listRenditionsAsAudioOnly) {
    ZRDownloadQualities result;
    // URLs already listed, shared by the variant loop and the rendition loop below, so a rendition
    // that points at a variant's playlist does not appear a second time.
    std::set<std::string> seen;
    // Dereferences the rendition's URL unchecked; both callers filter out renditions without one
    // first.
    const auto renditionQuality = [](const ZRHLSPlaylist::Rendition& rendition, const std::string& codecs) {
        ZRHLSQuality audio(*rendition.url);
        audio.identifier = rendition.groupID + "/" + rendition.name;
        audio.format = formatForCodecs(codecs, true);
        if (auto title = audioTitle(rendition); !title.empty()) {
            audio.title = title;
        }
        if (!rendition.language.empty()) {
            audio.language = rendition.language;
        }
        return audio;
    };
    for (std::size_t i = 0; i < master.variants.size(); ++i) {
        const auto& variant = master.variants[i];
        if (!seen.insert(variant.url.absoluteString()).second) {
            continue;
        }
        ZRHLSQuality quality(variant.url);
        // The position in the master playlist, not in the result, so skipped duplicates leave gaps
        // in the numbering.
        quality.identifier = std::to_string(i);
        quality.width = variant.width;
        quality.height = variant.height;
        const std::int64_t bandwidth =
            variant.averageBandwidth > 0 ? variant.averageBandwidth : variant.bandwidth;
        // Kilobits per second, rounded down: 2,560,000 gives 2560. The cap keeps the value within
        // int before the cast.
        quality.bitRate = static_cast<int>(std::min<std::int64_t>(bandwidth / 1000, 1'000'000'000));
        quality.codecs = variant.codecs;
        const bool audioOnly = variant.isAudioOnly();
        quality.format = formatForCodecs(variant.codecs, audioOnly);
        if (variant.audioGroup) {
            // The default rendition first: the one a player would pick.
            std::vector<const ZRHLSPlaylist::Rendition*> group;
            for (const auto& rendition : master.renditions) {
                if (rendition.type == ZRHLSPlaylist::Rendition::Type::audio &&
                    rendition.groupID == *variant.audioGroup && rendition.url) {
                    group.push_back(&rendition);
                }
            }
            // Stable, so the renditions keep their playlist order within the default and the other
            // group.
            std::stable_partition(group.begin(), group.end(), [](const auto* r) { return r->isDefault; });
            for (const auto* rendition : group) {
                if (rendition->url == variant.url) {
                    continue;  // the variant's own segments
                }
                quality.externalAudioQualities.push_back(renditionQuality(*rendition, variant.codecs));
            }
        }
        (audioOnly ? result.audioOnlyQualities : result.videoQualities).push_back(std::move(quality));
    }
    if (listRenditionsAsAudioOnly) {
        for (const auto& rendition : master.renditions) {
            if (rendition.type != ZRHLSPlaylist::Rendition::Type::audio || !rendition.url ||
                !seen.insert(rendition.url->absoluteString()).second) {
                continue;
            }
            std::string codecs;
            for (const auto& variant : master.variants) {
                // A variant without an audio group never matches. The first variant that uses the
                // group lends its codecs, as a rendition carries none itself.
                if (variant.audioGroup == rendition.groupID) {
                    codecs = variant.codecs;
                    break;
                }
            }
            result.audioOnlyQualities.push_back(renditionQuality(rendition, codecs));
        }
    }
    return result;
}

std::variant<ZRDownloadQualities, ZRError> ZRHLSReader::readQualities(const URL& url,
                                                                      const Options& options) {
    auto read = readPlaylist(url, options);
    if (auto* error = std::get_if<ZRError>(&read)) {
        return *error;
    }
    const auto& playlist = std::get<ZRHLSPlaylist>(read);
    // Comes before anything is listed, so protected content yields the DRM error instead of
    // qualities.
    if (auto drm = playlist.drmError()) {
        return *drm;
    }
    ZRDownloadQualities result;
    if (!playlist.isMaster) {
        ZRHLSQuality only = quality(playlist, url);
        (only.isAudioOnly() ? result.audioOnlyQualities : result.videoQualities).push_back(std::move(only));
        return result;
    }
    result = qualities(playlist, !options.disableUserAudioSelection);
    // Also guards the probe below, which takes front() of whichever list is not empty.
    if (result.videoQualities.empty() && result.audioOnlyQualities.empty()) {
        return ZRError(ZRError::ErrorType::unsupportedContent, Localized("The playlist lists no streams."));
    }

    if (!options.disableHEADing) {
        // One variant tells for all: live or not, protected or not.
        const auto& first = !result.videoQualities.empty() ? result.videoQualities.front()
                                                           : result.audioOnlyQualities.front();
        // This probe can refuse or mark the result but is not required to succeed: apart from
        // cancellation, a failed read leaves the listed qualities as they are.
        auto variant = readPlaylist(*first.url, options);
        if (auto* media = std::get_if<ZRHLSPlaylist>(&variant)) {
            if (auto drm = media->drmError()) {
                return *drm;
            }
            if (!media->isMaster && media->isLive()) {
                markLive(result.videoQualities);
                markLive(result.audioOnlyQualities);
            }
        } else if (std::get<ZRError>(variant).isCancellation()) {
            return std::get<ZRError>(variant);
        }
    }

    if (!options.disableSubtitlesCheck) {
        std::set<std::string> seenTracks;
        for (const auto& rendition : playlist.renditions) {
            if (rendition.type != ZRHLSPlaylist::Rendition::Type::subtitles || !rendition.url ||
                !seenTracks.insert(rendition.url->absoluteString()).second) {
                continue;
            }
            auto title = !rendition.name.empty() ? rendition.name : rendition.language;
            const std::optional<std::string> trackTitle =
                title.empty() ? std::nullopt : std::optional<std::string>(title);
            const std::string extension = ZRString::lowercasedASCII(rendition.url->pathExtension());
            // The extension already shows a single subtitle file, so no request is spent on it.
            if (extension == "vtt" || extension == "webvtt") {
                result.subtitleQualities.push_back(subtitleTrack(*rendition.url, trackTitle));
                continue;
            }
            // A track is one file when its playlist has one segment; longer ones cannot be saved as one.
            auto track = readPlaylist(*rendition.url, options);
            auto* media = std::get_if<ZRHLSPlaylist>(&track);
            // The segment's URL is offered, not the playlist's, because the segment is the file to
            // save. A track whose playlist cannot be read is left out without failing the others.
            if (media && !media->isMaster && media->segments.size() == 1) {
                result.subtitleQualities.push_back(subtitleTrack(media->segments.front().url, trackTitle));
            } else {
                ZRDebugLog("Subtitle rendition left out: it is not one file");
            }
        }
    }
    return result;
}

ZRDownloadQualities ZRHLSReader::extractQualities(const URL& url, ZRHTTPClient* downloadCenter,
                                                  const RequestModifier& requestModifier, bool disableHEADing,
                                                  bool disableUserAudioSelection,
                                                  bool disableSubtitlesCheck) {
    // isCancelled stays unset, so a caller that needs to cancel or to know why reading failed uses
    // readQualities.
    Options options;
    options.downloadCenter = downloadCenter;
    options.requestModifier = requestModifier;
    options.disableHEADing = disableHEADing;
    options.disableUserAudioSelection = disableUserAudioSelection;
    options.disableSubtitlesCheck = disableSubtitlesCheck;
    auto read = readQualities(url, options);
    if (auto* error = std::get_if<ZRError>(&read)) {
        ZRDebugLog("No qualities read from a playlist: " + error->description());
        return {};
    }
    return std::get<ZRDownloadQualities>(std::move(read));
}
