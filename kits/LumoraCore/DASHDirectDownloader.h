#pragma once

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRSegmentedDownload.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Downloads of DASH manifests (.mpd). A kind of HTTPDirectDownloader, made
// with the same initialiser.
//
// Link processing reads the manifest's representations as qualities. The
// download picks a video and an audio representation by the quality
// preference (or the quality chosen), fetches the segments of each into its
// own file, several at once (a whole-file representation in ranges), and
// muxes the two with ffmpeg without re-encoding. Manifests with
// ContentProtection end in kind 16; dynamic (live) manifests are refused.
// Pausing keeps the segments; how far each track got is saved with the queue.
class DASHDirectDownloader : public HTTPDirectDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities);

    ~DASHDirectDownloader() override;

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }
    std::string fileNamePathExtension() const override;
    std::optional<ZRVideoQuality> qualityForQuickLook() const override;
    std::string downloadDebugInfo() const override;

    // Where the partial data lives.
    std::filesystem::path workingDirectory() const;

protected:
    using HTTPDirectDownloader::HTTPDirectDownloader;

    void startTransfer() override;
    void stopTransfer() override;
    void discardPartialData() override;
    bool canContinueAfter(const ZRError& error) const override;
    std::optional<ZRError> prepareLink() override;
    void encodeTransferState(nlohmann::json& record) const override;
    void decodeTransferState(const nlohmann::json& record) override;
    std::vector<PartialData> partialDataOfFailedTransfer() const override;

private:
    class Job;

    // How far the download got; guarded by _mutex, saved with the queue.
    struct StreamState {
        std::uint64_t generation = 0;
        std::optional<std::string> videoID;  // the representations being fetched
        std::optional<std::string> audioID;
        bool chosen = false;
        ZRSegmentedDownload::TrackState video;
        ZRSegmentedDownload::TrackState audio;
    };

    void updateStream(std::uint64_t generation, const std::function<void(StreamState&)>& change);

    StreamState _stream;
    std::shared_ptr<Job> _job;
    std::shared_ptr<ZRSegmentedDownload::Job> _previousJob;
};
