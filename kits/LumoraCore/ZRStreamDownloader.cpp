/*
 * Runs the background transfer of a stream and keeps the download's own state in step with it.
 * launch() fills in a job and hands it the previous one to wait for; the job's fetchTrack() and
 * makeUserFile() then do the work, with fail() as the way out on errors. A job holds its download
 * weakly and reports under the operation number it took at launch. Its changes of stream state go
 * through updateStream(), which compares generations under _mutex, so stopTransfer() and
 * discardPartialData() need not wait for the job to end.
 */
#include "LumoraCore/ZRStreamDownloader.h"

#include "LumoraCore/FileNameTokenizer.h"

#include "ZRCore/Localization.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ZRSegmentedDownload::TrackState;

// ---- The download ----

ZRStreamDownloader::ZRStreamDownloader(const URL& url, const ZRDownloadQualities& qualities)
    : ZRDownloader(url, qualities) {}

ZRStreamDownloader::~ZRStreamDownloader() {
    // The job refers to its download weakly, so once the download is gone its reports find no
    // owner and are dropped.
    if (_job) {
        _job->cancel();
    }
}

fs::path ZRStreamDownloader::workingDirectory() const {
    return ZRSegmentedDownload::workingDirectoryPath(uuid());
}

std::string ZRStreamDownloader::downloadDebugInfo() const {
    std::string info = ZRDownloader::downloadDebugInfo();
    // tracksLocked() must be called with _mutex held; the base class's text is fetched before the
    // lock is taken.
    std::lock_guard lock(_mutex);
    const Tracks tracks = tracksLocked();
    info +=
        ", segments " + std::to_string(tracks.video.segments) + "+" + std::to_string(tracks.audio.segments);
    return info;
}

std::string ZRStreamDownloader::title() const {
    const Metadata metadata = this->metadata();
    return metadata.title && !metadata.title->empty() ? *metadata.title
                                                      : ZRSegmentedDownload::titleFromURL(url());
}

void ZRStreamDownloader::updateStream(std::uint64_t generation, const std::function<void()>& change) {
    std::lock_guard lock(_mutex);
    // A job begun at generation 3 whose data was thrown away since finds 4 here. Its change is
    // dropped, so it can't bring back segment counts for files that were removed.
    if (_generation == generation) {
        change();
    }
}

void ZRStreamDownloader::launch(const std::shared_ptr<Job>& job) {
    job->owner = std::static_pointer_cast<ZRStreamDownloader>(shared_from_this());
    job->operation = currentOperation();
    job->uuid = uuid();
    job->selected = selectedQuality();
    job->headers = ZRSegmentedDownload::headersFor(*this, job->selected);
    const auto& preferences = ZRPreferences::shared();
    // A preference of 0 still gives one connection, and 40 gives 16.
    job->connections = static_cast<int>(std::clamp<std::int64_t>(
        preferences.get(ZRCorePreferences::maximumNumberOfConnectionsPerDownload), 1, 16));
    job->keepStreamsAsTheyAre = preferences.get(ZRCorePreferences::disableHLSAndDASHPostprocessing);
    job->reencode = preferences.get(ZRCorePreferences::forceHLSAndDASHReencode);
    const auto destination = ZRSegmentedDownload::destinationFolder(*this);
    // Leaving here starts nothing: _job and _previousJob stay as they were, so a later launch
    // still waits for the job before.
    if (!destination) {
        reportFailure(job->operation, ZRError(ZRError::ErrorType::fileSystem,
                                              Localized("The destination folder is not a local folder.")));
        return;
    }
    job->destination = *destination;
    {
        // The generation has to be in the job before it runs, because its first updateStream() is
        // already judged by it.
        std::lock_guard lock(_mutex);
        job->generation = _generation;
    }
    auto previous = std::move(_previousJob);
    _job = job;
    job->launch(std::move(previous));
}

void ZRStreamDownloader::stopTransfer() {
    if (_job) {
        // Cancelling does not wait. The job moves to _previousJob so that the next launch or
        // removal can be queued behind it.
        _job->cancel();
        _previousJob = std::move(_job);
    }
}

void ZRStreamDownloader::discardPartialData() {
    stopTransfer();
    {
        std::lock_guard lock(_mutex);
        // The raised generation and the reset share one lock. A cancelled job that is still
        // running can't slip an update in between them, and its later ones no longer match.
        ++_generation;
        resetStreamLocked();
    }
    // After the old transfer ended, and before a new one begins.
    _previousJob = BackgroundJob::start(
        "lumora-remove",
        [folder = workingDirectory()](BackgroundJob&) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        },
        std::move(_previousJob));
}

std::vector<ZRDownloader::PartialData> ZRStreamDownloader::partialDataOfFailedTransfer() const {
    return ZRSegmentedDownload::partialTracks(workingDirectory(), title());
}

bool ZRStreamDownloader::canContinueAfter(const ZRError& error) const {
    // Other types end the download for good, among them the `unknown` that Job::failed() reports.
    switch (error.type()) {
        case ZRError::ErrorType::network:
        case ZRError::ErrorType::retryable:
        case ZRError::ErrorType::retryAdvised:
        case ZRError::ErrorType::diskFull:
        case ZRError::ErrorType::fileSystem:
        case ZRError::ErrorType::postprocessingFailed:
        case ZRError::ErrorType::httpError:
            return true;
        default:
            return false;
    }
}

void ZRStreamDownloader::encodeTransferState(json& record) const {
    record["qualities"] = ZRSegmentedDownload::encodeQualities(qualities(), selectedQuality());
    std::lock_guard lock(_mutex);
    encodeStreamLocked(record);
}

void ZRStreamDownloader::decodeTransferState(const json& record) {
    // A record without qualities leaves the present ones and the selection untouched.
    if (auto found = record.find("qualities"); found != record.end()) {
        auto [qualities, selected] = ZRSegmentedDownload::decodeQualities(*found);
        setQualities(std::move(qualities), std::move(selected));
    }
    std::lock_guard lock(_mutex);
    decodeStreamLocked(record);
}

void ZRStreamDownloader::adoptQualities(
    ZRDownloadQualities found,
    const std::function<bool(const ZRVideoQuality& offered, const ZRVideoQuality& chosen)>& isSame) {
    std::optional<ZRVideoQuality> selected;
    if (auto current = selectedQuality()) {
        for (const auto* list : {&found.videoQualities, &found.audioOnlyQualities}) {
            for (const auto& quality : *list) {
                // The search goes on after a match, so the last one wins: a match in the
                // audio-only list replaces one from the video list.
                if (isSame(quality, *current)) {
                    selected = quality;
                }
            }
        }
    }
    if (!selected) {
        // This must be asked before `found` is moved away below.
        selected = found.preferredQuality();
    }
    setQualities(std::move(found), std::move(selected));
    Metadata metadata = this->metadata();
    if (!metadata.hasCustomTitle && !metadata.title) {
        metadata.title = ZRSegmentedDownload::titleFromURL(url());
        reportMetadata(currentOperation(), metadata);
    }
}

// ---- The job ----

void ZRStreamDownloader::Job::failed(const std::string& what) {
    fail(ZRError(ZRError::ErrorType::unknown, what));
}

bool ZRStreamDownloader::Job::fail(const ZRError& error) {
    // Both halves are needed: a cancellation error in a job that nobody cancelled is still
    // reported as a failure.
    if (error.isCancellation() && isCancelled()) {
        return false;
    }
    if (auto owner = this->owner.lock()) {
        owner->reportFailure(operation, error);
    }
    return false;
}

std::variant<fs::path, ZRError> ZRStreamDownloader::Job::makeWorkingDirectory() const {
    return ZRSegmentedDownload::workingDirectory(uuid);
}

std::optional<ZRError> ZRStreamDownloader::Job::fetchTrack(
    const std::vector<ZRSegmentedDownload::Segment>& pieces, const fs::path& file, TrackState& state,
    const std::function<void(const TrackState&)>& onWritten, const std::function<bool()>& shouldEnd) {
    auto opened = ZRSegmentedDownload::openTrack(file, state);
    if (auto* error = std::get_if<ZRError>(&opened)) {
        return *error;
    }
    const int fd = std::get<int>(opened);
    ZRSegmentedDownload::FetchOptions options;
    options.connections = connections;
    options.headers = headers;
    options.isCancelled = [this] { return isCancelled(); };
    if (shouldEnd) {
        options.shouldEnd = shouldEnd;
        options.skipMissing = true;
    }
    options.receivedBytes = &_received;
    options.file = file;
    options.onWritten = [&](std::size_t segments, std::uint64_t bytes) {
        onWritten(TrackState{segments, bytes});
    };
    const auto result = ZRSegmentedDownload::fetch(fd, pieces, state, options, _keys);
    // The state is taken over even when the fetch failed, so the caller can go on after the
    // segments that did arrive.
    state = result.state;
    // Closing can bring up a late write error. It is reported when the fetch itself gave none, so
    // the first cause is not hidden.
    if (::close(fd) != 0 && !result.error) {
        return ZRError(ZRError::ErrorType::fileSystem, Localized("The download could not be written."));
    }
    return result.error;
}

bool ZRStreamDownloader::Job::reportIsDue(bool force) {
    const auto now = Clock::now();
    // With a report at 0 ms, one at 100 ms is dropped and one at 160 ms passes. A forced report
    // passes too and restarts the interval.
    if (!force && now - _lastReport < kProgressInterval) {
        return false;
    }
    _lastReport = now;
    return true;
}

void ZRStreamDownloader::Job::reportSegments(std::size_t done, std::size_t total, std::uint64_t bytes,
                                             bool force) {
    if (!reportIsDue(force)) {
        return;
    }
    // A total of 0 has no meaningful share done, so nothing is reported for it.
    if (auto owner = this->owner.lock(); owner && total > 0) {
        owner->reportProgress(operation, ZRSegmentedDownload::segmentProgress(done, total, bytes, speed()));
    }
}

void ZRStreamDownloader::Job::makeUserFile(ZRSegmentedDownload::Output output) {
    auto owner = this->owner.lock();
    if (!owner) {
        return;
    }
    owner->reportPostprocessing(operation);
    output.destination = destination;
    output.title = FileNameTokenizer::baseName(*owner, owner->title(), {});
    output.isCancelled = [this] { return isCancelled(); };
    output.onProgress = [this](const ZRFFmpeg::Progress& converted) {
        if (auto owner = this->owner.lock()) {
            owner->reportProgress(operation,
                                  ZRSegmentedDownload::conversionProgress(owner->progress(), converted));
        }
    };
    auto made = ZRSegmentedDownload::makeFile(output);
    if (auto* error = std::get_if<ZRError>(&made)) {
        // A conversion ended by the user's cancellation comes through here as well; fail() then
        // keeps quiet.
        fail(*error);
        return;
    }
    owner->reportFinished(operation, URL::fileURL(std::get<fs::path>(made)));
}
