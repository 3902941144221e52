#pragma once

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRSegmentedDownload.h"
#include "ZRCore/BackgroundJob.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the downloads of streams (HLS, DASH) share: one job at a time that
// fetches the stream's tracks into the download's working folder and makes
// the user's file from them, and the rules around it.
//
//  - Jobs: pausing or stopping cancels the running job; the next one, or the
//    removal of the data, waits until it has ended, so that two never write
//    the same files.
//  - Stream state: each kind keeps how far its tracks got (saved with the
//    queue) under _mutex. A job's changes carry the generation it began
//    with and are dropped once the data was thrown away meanwhile.
//  - Retries go on from the segments on disk after a network, server, disk
//    or post-processing failure; a failed download keeps its tracks as they
//    are when keepsFilesOfFailedDownloads asks for it.
class ZRStreamDownloader : public ZRDownloader {
public:
    ~ZRStreamDownloader() override;

    // Where the partial data lives.
    std::filesystem::path workingDirectory() const;
    std::string downloadDebugInfo() const override;

protected:
    class Job;

    // The segments on disk of the two tracks, video (or the only one) first.
    struct Tracks {
        ZRSegmentedDownload::TrackState video;
        ZRSegmentedDownload::TrackState audio;
    };

    ZRStreamDownloader(const URL& url, const ZRDownloadQualities& qualities);

    // What every startTransfer() ends with: the job's shared fields are set
    // and it runs once the job before has ended. Without a local destination
    // folder the download fails instead.
    void launch(const std::shared_ptr<Job>& job);
    void stopTransfer() override;
    void discardPartialData() override;
    bool canContinueAfter(const ZRError& error) const override;
    std::vector<PartialData> partialDataOfFailedTransfer() const override;
    // The qualities, then the stream's own record.
    void encodeTransferState(nlohmann::json& record) const override;
    void decodeTransferState(const nlohmann::json& record) override;

    // The end of link processing: the choice made before (a retry) stays
    // when `found` still offers it, else the preferred quality is chosen; a
    // download without a title gets one made from the link.
    void adoptQualities(
        ZRDownloadQualities found,
        const std::function<bool(const ZRVideoQuality& offered, const ZRVideoQuality& chosen)>& isSame);
    // The name of the user's file: the download's title, else one made from the link.
    std::string title() const;

    // The kind's own stream state, all under _mutex.
    virtual Tracks tracksLocked() const = 0;
    // Forgets where the stream stands: the data is thrown away.
    virtual void resetStreamLocked() = 0;
    virtual void encodeStreamLocked(nlohmann::json& record) const = 0;
    virtual void decodeStreamLocked(const nlohmann::json& record) = 0;
    // A job's change of the stream state, under _mutex; dropped when the
    // data was thrown away after the job began.
    void updateStream(std::uint64_t generation, const std::function<void()>& change);

    // Main thread only: the running job.
    std::shared_ptr<Job> _job;

private:
    std::uint64_t _generation = 0;  // guarded by _mutex; one more each time the data is thrown away
    // Main thread only: what a new job waits for.
    std::shared_ptr<BackgroundJob> _previousJob;
};

// A transfer of a stream. The fields are set on the main thread before the
// job is launched; the rest is the job's own.
class ZRStreamDownloader::Job : public BackgroundJob {
public:
    Job(std::string name, URL link) : BackgroundJob(std::move(name)), link(std::move(link)) {}

    std::weak_ptr<ZRStreamDownloader> owner;
    std::uint64_t operation = 0;
    std::uint64_t generation = 0;  // of the stream state the job began with
    URL link;
    std::string uuid;
    std::optional<ZRVideoQuality> selected;
    ZRSegmentedDownload::HeadersForURL headers;
    int connections = 4;
    bool keepStreamsAsTheyAre = false;  // disableHLSAndDASHPostprocessing
    bool reencode = false;              // forceHLSAndDASHReencode
    std::filesystem::path destination;

protected:
    static constexpr auto kProgressInterval = std::chrono::milliseconds(150);

    void failed(const std::string& what) override;
    // Tells the download, unless a cancelled job reports its own
    // cancellation (paused or stopped: nothing to say). False, for returns.
    bool fail(const ZRError& error);

    template <class Downloader>
    std::shared_ptr<Downloader> downloader() const {
        return std::static_pointer_cast<Downloader>(owner.lock());
    }

    // The working folder, made when missing.
    std::variant<std::filesystem::path, ZRError> makeWorkingDirectory() const;
    // Appends the pieces after `state` to the track's file. A live stream's
    // (with shouldEnd) stops when that says so and leaves out segments that
    // are gone already.
    std::optional<ZRError> fetchTrack(
        const std::vector<ZRSegmentedDownload::Segment>& pieces, const std::filesystem::path& file,
        ZRSegmentedDownload::TrackState& state,
        const std::function<void(const ZRSegmentedDownload::TrackState&)>& onWritten,
        const std::function<bool()>& shouldEnd = {});
    // Whether a progress report is due (about seven a second), and the speed for it.
    bool reportIsDue(bool force);
    double speed() { return _meter.sample(); }
    // Progress counted in segments.
    void reportSegments(std::size_t done, std::size_t total, std::uint64_t bytes, bool force);
    // The user's file from the tracks (the output's title, destination,
    // cancellation and progress are the job's), then the download finishes
    // with it or fails.
    void makeUserFile(ZRSegmentedDownload::Output output);

private:
    ZRSegmentedDownload::KeyStore _keys;
    std::atomic<std::uint64_t> _received{0};
    ZRSegmentedDownload::ProgressMeter _meter{_received};
    std::chrono::steady_clock::time_point _lastReport{};
};
