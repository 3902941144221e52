#include "LumoraCore/DASHDirectDownloader.h"

#include "LumoraCore/ZRDASHManifest.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ZRSegmentedDownload::Segment;
using ZRSegmentedDownload::TrackState;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(150);
constexpr std::uint64_t kRangeLength = 8 << 20;

std::variant<ZRDASHManifest, ZRError> readManifest(const URL& url,
                                                   const ZRSegmentedDownload::HeadersForURL& headers,
                                                   const std::function<bool()>& isCancelled) {
    auto fetched = ZRSegmentedDownload::fetchDocument(url, headers, isCancelled);
    if (auto* error = std::get_if<ZRError>(&fetched)) {
        return *error;
    }
    const auto& response = std::get<ZRHTTPClient::Response>(fetched);
    const URL base = URL::fromString(response.url).value_or(url);
    try {
        return ZRDASHManifest::parse(response.body, base);
    } catch (const ZRDASHManifest::ParseError& error) {
        ZRDebugLog(std::string("Not a DASH manifest: ") + error.what());
        return error.error();
    }
}

// A whole file in ranges, when the server tells its length and takes ranges;
// else as one piece.
std::vector<Segment> piecesOfFile(const Segment& file, const ZRSegmentedDownload::HeadersForURL& headers) {
    auto request = ZRHTTPClient::Request::head(file.url.absoluteString());
    request.headers = headers(file.url);
    request.timeout = std::chrono::seconds(30);
    const auto result = ZRSegmentedDownload::client().performSynchronously(std::move(request));
    std::optional<std::uint64_t> length;
    bool ranges = false;
    if (result.ok() && result.response.statusCode / 100 == 2) {
        if (auto value = result.response.headers.value("Content-Length")) {
            try {
                length = std::stoull(*value);
            } catch (const std::exception&) {
            }
        }
        if (auto value = result.response.headers.value("Accept-Ranges")) {
            ranges = ZRString::lowercasedASCII(*value).find("bytes") != std::string::npos;
        }
    }
    if (!length || !ranges || *length <= kRangeLength) {
        return {file};
    }
    std::vector<Segment> pieces;
    for (std::uint64_t offset = 0; offset < *length; offset += kRangeLength) {
        Segment piece{file.url};
        piece.range = ZRSegmentedDownload::ByteRange{offset, std::min(kRangeLength, *length - offset)};
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::vector<Segment> piecesOf(const ZRDASHManifest::Representation& representation,
                              const ZRSegmentedDownload::HeadersForURL& headers) {
    if (!representation.isSingleFile) {
        return representation.segments;
    }
    std::vector<Segment> pieces;
    for (const auto& segment : representation.segments) {
        if (segment.range) {
            pieces.push_back(segment);
        } else {
            auto parts = piecesOfFile(segment, headers);
            pieces.insert(pieces.end(), parts.begin(), parts.end());
        }
    }
    // An initialisation range inside the same file is part of the whole file already.
    if (pieces.size() > 1 && pieces.front().range && pieces.front().url == pieces.back().url &&
        std::any_of(pieces.begin() + 1, pieces.end(),
                    [](const Segment& s) { return !s.range || s.range->offset == 0; })) {
        pieces.erase(pieces.begin());
    }
    return pieces;
}

}  // namespace

// ---- The transfer ----

class DASHDirectDownloader::Job : public ZRSegmentedDownload::Job {
public:
    explicit Job(URL link) : link(std::move(link)) {}

    std::weak_ptr<DASHDirectDownloader> owner;
    std::uint64_t operation = 0;
    URL link;
    std::string uuid;
    std::optional<ZRVideoQuality> selected;
    ZRSegmentedDownload::HeadersForURL headers;
    int connections = 4;
    bool keepStreamsAsTheyAre = false;
    bool reencode = false;
    fs::path destination;
    StreamState stream;

protected:
    void run() override;

private:
    void fail(const ZRError& error) {
        if (error.isCancellation() && isCancelled()) {
            return;
        }
        if (auto downloader = owner.lock()) {
            downloader->reportFailure(operation, error);
        }
    }
    void publish(bool settings = false) {
        if (auto downloader = owner.lock()) {
            downloader->updateStream(stream.generation, [copy = stream](StreamState& state) {
                const auto generation = state.generation;
                state = copy;
                state.generation = generation;
            });
            if (settings) {
                downloader->settingsChanged();
            }
        }
    }
    void report(std::size_t done, std::size_t total, std::uint64_t bytes, bool force) {
        const auto now = Clock::now();
        if (!force && now - _lastReport < kProgressInterval) {
            return;
        }
        _lastReport = now;
        if (auto downloader = owner.lock(); downloader && total > 0) {
            downloader->reportProgress(
                operation, ZRSegmentedDownload::segmentProgress(done, total, bytes, _meter.sample()));
        }
    }
    std::optional<ZRError> fetchTrack(const std::vector<Segment>& pieces, const fs::path& file,
                                      TrackState& state,
                                      const std::function<void(const TrackState&)>& onWritten);

    ZRSegmentedDownload::KeyStore _keys;
    std::atomic<std::uint64_t> _received{0};
    ZRSegmentedDownload::ProgressMeter _meter{_received};
    Clock::time_point _lastReport{};
};

std::optional<ZRError> DASHDirectDownloader::Job::fetchTrack(
    const std::vector<Segment>& pieces, const fs::path& file, TrackState& state,
    const std::function<void(const TrackState&)>& onWritten) {
    auto opened = ZRSegmentedDownload::openTrack(file, state);
    if (auto* error = std::get_if<ZRError>(&opened)) {
        return *error;
    }
    const int fd = std::get<int>(opened);
    ZRSegmentedDownload::FetchOptions options;
    options.connections = connections;
    options.headers = headers;
    options.isCancelled = [this] { return isCancelled(); };
    options.receivedBytes = &_received;
    options.file = file;
    options.onWritten = [&](std::size_t segments, std::uint64_t bytes) {
        onWritten(TrackState{segments, bytes});
    };
    const auto result = ZRSegmentedDownload::fetch(fd, pieces, state, options, _keys);
    state = result.state;
    if (::close(fd) != 0 && !result.error) {
        return ZRError(ZRError::ErrorType::fileSystem, Localized("The download could not be written."));
    }
    return result.error;
}

void DASHDirectDownloader::Job::run() {
    auto made = ZRSegmentedDownload::workingDirectory(uuid);
    if (auto* error = std::get_if<ZRError>(&made)) {
        fail(*error);
        return;
    }
    const fs::path folder = std::get<fs::path>(made);
    const fs::path videoFile = folder / "video.part";
    const fs::path audioFile = folder / "audio.part";

    auto read = readManifest(link, headers, [this] { return isCancelled(); });
    if (auto* error = std::get_if<ZRError>(&read)) {
        fail(*error);
        return;
    }
    const auto& manifest = std::get<ZRDASHManifest>(read);
    if (auto error = manifest.unsupportedError()) {
        fail(*error);
        return;
    }

    // The representations: those the data on disk is of, else the ones chosen now.
    const ZRDownloadQualities offered = manifest.qualities(link);
    const bool audioChosen = selected && selected->isAudioOnly();
    std::optional<std::string> videoID;
    std::optional<std::string> audioID;
    if (!audioChosen && !offered.videoQualities.empty()) {
        if (selected && manifest.representation(selected->identifier) && !selected->isAudioOnly()) {
            videoID = selected->identifier;
        } else if (auto index = ZRDownloadQualities::preferredIndex(
                       offered.videoQualities, ZRDownloadQualities::SelectionRules::fromPreferences())) {
            videoID = offered.videoQualities[*index].identifier;
        }
    }
    if (audioChosen && manifest.representation(selected->identifier)) {
        audioID = selected->identifier;
    } else if (!offered.audioOnlyQualities.empty()) {
        // The best sound: the highest bit rate.
        audioID = std::max_element(
                      offered.audioOnlyQualities.begin(), offered.audioOnlyQualities.end(),
                      [](const ZRVideoQuality& a, const ZRVideoQuality& b) { return a.bitRate < b.bitRate; })
                      ->identifier;
    }
    if (!videoID && !audioID) {
        fail(ZRError(ZRError::ErrorType::unsupportedContent,
                     Localized("The manifest lists no video or sound.")));
        return;
    }
    if (!stream.chosen || stream.videoID != videoID || stream.audioID != audioID) {
        const auto generation = stream.generation;
        stream = StreamState();
        stream.generation = generation;
        stream.videoID = videoID;
        stream.audioID = audioID;
        stream.chosen = true;
        publish(true);
    }
    if (auto downloader = owner.lock(); downloader && downloader->qualities().isEmpty()) {
        std::optional<ZRVideoQuality> pick;
        for (const auto* list : {&offered.videoQualities, &offered.audioOnlyQualities}) {
            for (const auto& quality : *list) {
                if (quality.identifier == (videoID ? *videoID : *audioID)) {
                    pick = quality;
                }
            }
        }
        downloader->setQualities(offered, pick);
    }
    if (auto downloader = owner.lock()) {
        downloader->reportFileURL(operation, URL::fileURL(videoID ? videoFile : audioFile));
    }

    const auto* video = videoID ? manifest.representation(*videoID) : nullptr;
    const auto* audio = audioID ? manifest.representation(*audioID) : nullptr;
    const auto videoPieces = video ? piecesOf(*video, headers) : std::vector<Segment>();
    const auto audioPieces = audio ? piecesOf(*audio, headers) : std::vector<Segment>();
    if (stream.video.segments > videoPieces.size() || stream.audio.segments > audioPieces.size()) {
        stream.video = stream.audio = TrackState();
    }
    const std::size_t total = videoPieces.size() + audioPieces.size();
    report(stream.video.segments + stream.audio.segments, total, stream.video.bytes + stream.audio.bytes,
           true);
    std::vector<fs::path> tracks;
    if (video) {
        if (auto error = fetchTrack(videoPieces, videoFile, stream.video, [&](const TrackState& state) {
                stream.video = state;
                publish();
                report(state.segments + stream.audio.segments, total, state.bytes + stream.audio.bytes,
                       false);
            })) {
            publish();
            fail(*error);
            return;
        }
        publish();
        tracks.push_back(videoFile);
    }
    if (audio) {
        if (auto error = fetchTrack(audioPieces, audioFile, stream.audio, [&](const TrackState& state) {
                stream.audio = state;
                publish();
                report(stream.video.segments + state.segments, total, stream.video.bytes + state.bytes,
                       false);
            })) {
            publish();
            fail(*error);
            return;
        }
        publish();
        tracks.push_back(audioFile);
    }
    if (isCancelled()) {
        return;
    }
    report(total, total, stream.video.bytes + stream.audio.bytes, true);

    auto downloader = owner.lock();
    if (!downloader) {
        return;
    }
    downloader->reportPostprocessing(operation);
    const auto isWebM = [](const ZRDASHManifest::Representation* r) {
        return r && r->mimeType.find("webm") != std::string::npos;
    };
    ZRSegmentedDownload::Output output;
    output.tracks = tracks;
    if (video) {
        output.extension = isWebM(video) && (!audio || isWebM(audio)) ? "webm"
                           : !isWebM(video) && !isWebM(audio)         ? "mp4"
                                                                      : "mkv";
    } else {
        output.extension = isWebM(audio) ? "webm" : "m4a";
    }
    output.convert = !keepStreamsAsTheyAre || reencode;
    output.reencode = reencode && output.extension == "mp4";
    output.duration = manifest.duration;
    output.workingFolder = folder;
    output.destination = destination;
    const Metadata metadata = downloader->metadata();
    output.title = metadata.title && !metadata.title->empty() ? *metadata.title
                                                              : ZRSegmentedDownload::titleFromURL(link);
    output.isCancelled = [this] { return isCancelled(); };
    output.onProgress = [this](const ZRFFmpeg::Progress& converted) {
        if (auto downloader = owner.lock()) {
            downloader->reportProgress(
                operation, ZRSegmentedDownload::conversionProgress(downloader->progress(), converted));
        }
    };
    auto file = ZRSegmentedDownload::makeFile(output);
    if (auto* error = std::get_if<ZRError>(&file)) {
        fail(*error);
        return;
    }
    downloader->reportFinished(operation, URL::fileURL(std::get<fs::path>(file)));
}

// ---- The download ----

const ZRDownloaderClass& DASHDirectDownloader::classDescriptor() {
    static const ZRDownloaderClass type{"DASHDirectDownloader", "DASH Stream", false,
                                        &HTTPDirectDownloader::classDescriptor(),
                                        &DASHDirectDownloader::make};
    return type;
}

std::shared_ptr<ZRDownloader> DASHDirectDownloader::make(const URL& url,
                                                         const ZRDownloadQualities& qualities) {
    return std::shared_ptr<ZRDownloader>(new DASHDirectDownloader(url, qualities));
}

DASHDirectDownloader::~DASHDirectDownloader() {
    if (_job) {
        _job->cancel();
    }
}

fs::path DASHDirectDownloader::workingDirectory() const {
    return ZRSegmentedDownload::workingDirectoryPath(uuid());
}

std::string DASHDirectDownloader::fileNamePathExtension() const {
    if (auto file = fileURL(); file && state() == State::finished) {
        return ZRString::lowercasedASCII(file->pathExtension());
    }
    const auto quality = selectedQuality();
    if (quality && quality->isAudioOnly()) {
        return "m4a";
    }
    return quality && quality->format == ZRVideoQuality::Format::webm ? "webm" : "mp4";
}

std::optional<ZRVideoQuality> DASHDirectDownloader::qualityForQuickLook() const {
    ZRVideoQuality quality;
    if (auto file = fileURL(); file && state() == State::finished && !error()) {
        quality.format = ZRVideoQuality::formatFromString(file->pathExtension());
        quality.url = *file;
        return quality;
    }
    if (auto selected = selectedQuality()) {
        quality = *selected;
    } else {
        quality.format = ZRVideoQuality::Format::dash;
    }
    quality.url = url();
    return quality;
}

std::string DASHDirectDownloader::downloadDebugInfo() const {
    std::string info = ZRDownloader::downloadDebugInfo();
    std::lock_guard lock(_mutex);
    info +=
        ", segments " + std::to_string(_stream.video.segments) + "+" + std::to_string(_stream.audio.segments);
    return info;
}

void DASHDirectDownloader::updateStream(std::uint64_t generation,
                                        const std::function<void(StreamState&)>& change) {
    std::lock_guard lock(_mutex);
    if (_stream.generation == generation) {
        change(_stream);
    }
}

void DASHDirectDownloader::startTransfer() {
    auto job = std::make_shared<Job>(url());
    job->owner = std::static_pointer_cast<DASHDirectDownloader>(shared_from_this());
    job->operation = currentOperation();
    job->uuid = uuid();
    job->selected = selectedQuality();
    job->headers = ZRSegmentedDownload::headersFor(*this, job->selected);
    const auto& preferences = ZRPreferences::shared();
    job->connections = static_cast<int>(std::clamp<std::int64_t>(
        preferences.get(ZRCorePreferences::maximumNumberOfConnectionsPerDownload), 1, 16));
    job->keepStreamsAsTheyAre = preferences.get(ZRCorePreferences::disableHLSAndDASHPostprocessing);
    job->reencode = preferences.get(ZRCorePreferences::forceHLSAndDASHReencode);
    const auto destination = ZRSegmentedDownload::destinationFolder(*this);
    if (!destination) {
        reportFailure(job->operation, ZRError(ZRError::ErrorType::fileSystem,
                                              Localized("The destination folder is not a local folder.")));
        return;
    }
    job->destination = *destination;
    {
        std::lock_guard lock(_mutex);
        job->stream = _stream;
    }
    auto previous = std::move(_previousJob);
    _job = job;
    job->launch(std::move(previous));
}

void DASHDirectDownloader::stopTransfer() {
    if (_job) {
        _job->cancel();
        _previousJob = std::move(_job);
    }
}

void DASHDirectDownloader::discardPartialData() {
    if (_job) {
        _job->cancel();
        _previousJob = std::move(_job);
    }
    {
        std::lock_guard lock(_mutex);
        const auto generation = _stream.generation + 1;
        _stream = StreamState();
        _stream.generation = generation;
    }
    // After the old transfer ended, and before a new one begins.
    auto removal = std::make_shared<ZRSegmentedDownload::RemovalJob>(workingDirectory());
    removal->launch(std::move(_previousJob));
    _previousJob = std::move(removal);
}

std::vector<ZRDownloader::PartialData> DASHDirectDownloader::partialDataOfFailedTransfer() const {
    const Metadata metadata = this->metadata();
    return ZRSegmentedDownload::partialTracks(workingDirectory(),
                                              metadata.title && !metadata.title->empty()
                                                  ? *metadata.title
                                                  : ZRSegmentedDownload::titleFromURL(url()));
}

bool DASHDirectDownloader::canContinueAfter(const ZRError& error) const {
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

std::optional<ZRError> DASHDirectDownloader::prepareLink() {
    auto read = readManifest(url(), ZRSegmentedDownload::headersFor(*this, selectedQuality()), {});
    if (auto* error = std::get_if<ZRError>(&read)) {
        return *error;
    }
    const auto& manifest = std::get<ZRDASHManifest>(read);
    if (auto error = manifest.unsupportedError()) {
        return error;
    }
    auto found = manifest.qualities(url());
    std::optional<ZRVideoQuality> selected;
    if (auto current = selectedQuality()) {
        for (const auto* list : {&found.videoQualities, &found.audioOnlyQualities}) {
            for (const auto& quality : *list) {
                if (quality.identifier == current->identifier) {
                    selected = quality;
                }
            }
        }
    }
    if (!selected) {
        selected = found.preferredQuality();
    }
    setQualities(std::move(found), std::move(selected));
    Metadata metadata = this->metadata();
    if (!metadata.hasCustomTitle && !metadata.title) {
        metadata.title = ZRSegmentedDownload::titleFromURL(url());
        reportMetadata(currentOperation(), metadata);
    }
    return std::nullopt;
}

void DASHDirectDownloader::encodeTransferState(json& record) const {
    record["qualities"] = ZRSegmentedDownload::encodeQualities(qualities(), selectedQuality());
    std::lock_guard lock(_mutex);
    json transfer = {
        {"video", _stream.video.encoded()}, {"audio", _stream.audio.encoded()}, {"chosen", _stream.chosen}};
    if (_stream.videoID) {
        transfer["videoRepresentation"] = *_stream.videoID;
    }
    if (_stream.audioID) {
        transfer["audioRepresentation"] = *_stream.audioID;
    }
    record["stream"] = std::move(transfer);
}

void DASHDirectDownloader::decodeTransferState(const json& record) {
    if (auto found = record.find("qualities"); found != record.end()) {
        auto [qualities, selected] = ZRSegmentedDownload::decodeQualities(*found);
        setQualities(std::move(qualities), std::move(selected));
    }
    if (auto found = record.find("stream"); found != record.end() && found->is_object()) {
        const json& transfer = *found;
        std::lock_guard lock(_mutex);
        _stream.video = TrackState::decoded(transfer.value("video", json()));
        _stream.audio = TrackState::decoded(transfer.value("audio", json()));
        _stream.chosen = transfer.value("chosen", false);
        if (auto id = transfer.find("videoRepresentation"); id != transfer.end() && id->is_string()) {
            _stream.videoID = id->get<std::string>();
        }
        if (auto id = transfer.find("audioRepresentation"); id != transfer.end() && id->is_string()) {
            _stream.audioID = id->get<std::string>();
        }
    }
}
