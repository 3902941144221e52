#pragma once

#include "LumoraCore/ZRStreamDownloader.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Downloads of DASH manifests (.mpd). Its class is a kind of
// HTTPDirectDownloader's (isSubclass), made with the same initialiser; the
// transfer is a stream's.
//
// Link processing reads the manifest's representations as qualities. The
// download picks a video and an audio representation by the quality
// preference (or the quality chosen), fetches the segments of each into its
// own file, several at once (a whole-file representation in ranges), and
// muxes the two with ffmpeg without re-encoding. Manifests with
// ContentProtection end in kind 16; dynamic (live) manifests are refused.
// Pausing keeps the segments; how far each track got is saved with the queue.
class DASHDirectDownloader : public ZRStreamDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities);

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }
    std::string fileNamePathExtension() const override;
    std::optional<ZRVideoQuality> qualityForQuickLook() const override;

protected:
    using ZRStreamDownloader::ZRStreamDownloader;

    void startTransfer() override;
    std::optional<ZRError> prepareLink() override;
    Tracks tracksLocked() const override { return {_stream.video, _stream.audio}; }
    void resetStreamLocked() override { _stream = StreamState(); }
    void encodeStreamLocked(nlohmann::json& record) const override;
    void decodeStreamLocked(const nlohmann::json& record) override;

private:
    class Job;

    // How far the download got; guarded by _mutex, saved with the queue.
    struct StreamState {
        std::optional<std::string> videoID;  // the representations being fetched
        std::optional<std::string> audioID;
        bool chosen = false;
        ZRSegmentedDownload::TrackState video;
        ZRSegmentedDownload::TrackState audio;
    };

    StreamState _stream;
};
