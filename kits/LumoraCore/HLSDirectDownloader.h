#pragma once

#include "LumoraCore/ZRStreamDownloader.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Downloads of HLS playlists (.m3u8).
//
// Link processing reads the playlist's qualities and picks one by the user's
// quality preference. The download fetches the variant's segments, several
// at once (ZRMaximumNumberOfConnectionsPerDownload, 4 by default), each tried
// again a few times when the network fails, decrypts AES-128 segments and
// appends them in order to one file in the engine's folder; a variant with a
// separate sound track gets that track the same way. Transport-stream
// segments are joined as they are, fragmented MP4 with its initialisation
// section first; ffmpeg then makes the user's file (MP4, or M4A for sound
// alone) unless the preferences keep the stream as it is.
//
// A playlist without an end is a live stream: it is read again every target
// duration and recorded until it ends, the user stops it (stop() keeps the
// recording) or the automatic stop date passes. Sample encryption and key
// formats other than plain keys are DRM and end in kind 16.
//
// Pausing keeps the segments on disk; how far each track got is saved with
// the queue, so resuming, also after a restart, fetches only the rest.
//
// With usesNativeM3U8Downloads off, the ffmpeg program fetches the chosen
// playlist (and its separate sound track) instead, with the download's user
// agent, referer and header fields as its options and its cookies (only for
// the download's own host) through a ZRFFmpeg::CookieHandOver, never on its
// command line; its progress is measured against the playlist's duration. Pausing or stopping ends the
// program, and resuming begins again; a live stream is recorded until it is stopped, as above.
class HLSDirectDownloader : public ZRStreamDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities);

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }
    std::string fileNamePathExtension() const override;
    std::optional<ZRVideoQuality> qualityForQuickLook() const override;
    std::string downloadDebugInfo() const override;

protected:
    using ZRStreamDownloader::ZRStreamDownloader;

    void startTransfer() override;
    std::optional<ZRError> prepareLink() override;
    bool endRecording() override;
    Tracks tracksLocked() const override { return {_stream.video, _stream.audio}; }
    void resetStreamLocked() override { _stream = StreamState(); }
    void encodeStreamLocked(nlohmann::json& record) const override;
    void decodeStreamLocked(const nlohmann::json& record) override;

private:
    class Job;

    // How far the download got; guarded by _mutex, saved with the queue.
    struct StreamState {
        std::optional<URL> variantURL;        // what the media playlist was chosen from
        std::optional<URL> mediaPlaylistURL;  // the segments' playlist
        std::optional<URL> audioPlaylistURL;  // a separate sound track's
        ZRSegmentedDownload::TrackState video;
        ZRSegmentedDownload::TrackState audio;
        bool live = false;
        std::optional<std::uint64_t> lastSequence;  // live: the last segment recorded
        std::optional<std::string> lastMap;         // live: the initialisation section written last
        double recordedSeconds = 0;
    };

    StreamState _stream;
};
