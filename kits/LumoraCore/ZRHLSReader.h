#pragma once

#include "LumoraCore/ZRError.h"
#include "LumoraCore/ZRHLSPlaylist.h"
#include "LumoraCore/ZRVideoQuality.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"

#include <functional>
#include <variant>

// Reads what an HLS playlist offers. Blocks the calling worker thread on
// network reads; never call it on the main thread.
//
// A master playlist gives one ZRHLSQuality per variant (its picture size, bit
// rate and codecs, with the audio renditions of its group as
// externalAudioQualities), audio-only variants as audio-only qualities, and
// subtitle renditions as subtitle tracks. A media playlist alone gives one
// quality, live when it has no end.
class ZRHLSReader {
public:
    // Called on every request the reader makes, before it goes out.
    using RequestModifier = std::function<void(ZRHTTPClient::Request&)>;

    struct Options {
        // The client the requests go through; the engine's stream client when absent.
        ZRHTTPClient* downloadCenter = nullptr;
        RequestModifier requestModifier;
        // Skip looking into a variant's playlist (which tells whether the
        // stream is live and whether it is DRM-protected).
        bool disableHEADing = false;
        // Leave the audio renditions out of the audio-only qualities; they
        // stay with their variants.
        bool disableUserAudioSelection = false;
        // Do not read the subtitle renditions' playlists; no subtitle tracks then.
        bool disableSubtitlesCheck = false;
        std::function<bool()> isCancelled;
    };

    // The qualities, or an empty set when the link cannot be read as a playlist.
    static ZRDownloadQualities extractQualities(const URL& url, ZRHTTPClient* downloadCenter = nullptr,
                                                const RequestModifier& requestModifier = {},
                                                bool disableHEADing = false,
                                                bool disableUserAudioSelection = false,
                                                bool disableSubtitlesCheck = false);

    // The same with the reason when it fails (network, status, DRM, no playlist).
    static std::variant<ZRDownloadQualities, ZRError> readQualities(const URL& url, const Options& options);

    // The qualities of a master playlist already read, without requests.
    static ZRDownloadQualities qualities(const ZRHLSPlaylist& master, bool listRenditionsAsAudioOnly = true);
    // The one quality of a media playlist.
    static ZRHLSQuality quality(const ZRHLSPlaylist& media, const URL& url);

    // Fetches and parses a playlist.
    static std::variant<ZRHLSPlaylist, ZRError> readPlaylist(const URL& url, const Options& options);

    // The format a set of codecs gives once downloaded: MP4 for video, the
    // audio codec's own otherwise.
    static ZRVideoQuality::Format formatForCodecs(const std::string& codecs, bool audioOnly);
};
