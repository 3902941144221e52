#pragma once

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRLinkProbe.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BackgroundJob;

// A download of one file over HTTP(S), with libcurl on a thread of its own.
//
// The data goes to ZRPathUtilities::partialDownloadsDirectory() (mode 0600)
// and, once every byte is there, is moved into the destination folder (the
// custom one, else the download folder) under a unique, sanitised name.
// Pausing keeps the partial file; going on sends a Range request that the
// server honours only while the file's ETag or Last-Modified date is the same,
// else the download starts again from zero. A connection that breaks is
// continued a few times on its own when the server allows ranges.
//
// A large file (8 MB and more) whose server allows ranges and names a length
// and a validator is fetched in up to ZRMaximumNumberOfConnectionsPerDownload
// ranged parts at once, written in place into the one partial file, while
// ZRAreChunkedDownloadsEnabled is on; pausing keeps what each part has.
class HTTPDirectDownloader : public ZRDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities);

    ~HTTPDirectDownloader() override;

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }
    std::string fileNamePathExtension() const override;
    std::optional<ZRVideoQuality> qualityForQuickLook() const override;
    std::string downloadDebugInfo() const override;

    // Takes over what a probe of the link found, so that it is not asked again.
    void applyProbeResult(const ZRLinkProbe::Result& result);

    // Where the partial data lives.
    std::filesystem::path partialFilePath() const;

protected:
    HTTPDirectDownloader(const URL& url, const ZRDownloadQualities& qualities);

    void startTransfer() override;
    void stopTransfer() override;
    void discardPartialData() override;
    bool canContinueAfter(const ZRError& error) const override;
    std::optional<ZRError> prepareLink() override;
    void encodeTransferState(nlohmann::json& record) const override;
    void decodeTransferState(const nlohmann::json& record) override;
    std::vector<PartialData> partialDataOfFailedTransfer() const override;
    // The partial file is gone and the destination holds the first free name
    // of its scheme, or a later one, with the expected length and the mark
    // this download gave it (its uuid and the server's validator).
    std::optional<URL> fileFinishedByEarlierRun() const override;

private:
    struct Job;
    // What a resumed request must agree with; guarded by _mutex.
    struct ResumeState {
        std::string etag;
        std::string lastModified;
        bool acceptsRanges = false;
        std::optional<std::uint64_t> expectedLength;
        std::optional<std::string> serverFileName;
        std::string contentType;
        // A transfer in ranged parts: each part's first byte, its end (one
        // past its last byte) and how many of its bytes are on disk.
        struct Part {
            std::uint64_t start = 0;
            std::uint64_t end = 0;
            std::uint64_t done = 0;
        };
        std::vector<Part> parts;
    };
    // What the probe of the link answered about the whole file, so that a
    // transfer from zero starts its parts at once instead of asking again.
    struct ProbeAnswer {
        std::optional<std::uint64_t> length;
        bool acceptsRanges = false;
        std::string etag;
        std::string lastModified;
    };

    void applyProbeResultLocked(const ZRLinkProbe::Result& result);
    void updateResumeState(std::uint64_t operation, const ResumeState& state);

    ResumeState _resume;
    ProbeAnswer _probed;  // guarded by _mutex
    // Main thread only: the running job and the one before it, which a new
    // job waits for so that two never write the same file.
    std::shared_ptr<Job> _job;
    std::shared_ptr<BackgroundJob> _previousJob;
};
