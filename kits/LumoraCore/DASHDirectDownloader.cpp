#include "LumoraCore/DASHDirectDownloader.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRDASHManifest.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRTrackSelection.h"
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

class DASHDirectDownloader::Job : public ZRStreamDownloader::Job {
public:
    explicit Job(URL link) : ZRStreamDownloader::Job("lumora-dash", std::move(link)) {}

    StreamState stream;  // where the data stands as the job begins

protected:
    void run() override;

private:
    void publish(bool settings = false) {
        if (auto downloader = this->downloader<DASHDirectDownloader>()) {
            downloader->updateStream(generation,
                                     [&downloader, &copy = stream] { downloader->_stream = copy; });
            if (settings) {
                downloader->settingsChanged();
            }
        }
    }
};

void DASHDirectDownloader::Job::run() {
    auto made = makeWorkingDirectory();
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
        // The best sound (the highest bit rate) among those in the preferred language, if any.
        const auto& sounds = offered.audioOnlyQualities;
        auto candidates = ZRTrackSelection::preferredAudioTracks(sounds);
        if (candidates.empty()) {
            for (std::size_t i = 0; i < sounds.size(); ++i) {
                candidates.push_back(i);
            }
        }
        audioID =
            sounds[*std::max_element(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
                return sounds[a].bitRate < sounds[b].bitRate;
            })].identifier;
    }
    if (!videoID && !audioID) {
        fail(ZRError(ZRError::ErrorType::unsupportedContent,
                     Localized("The manifest lists no video or sound.")));
        return;
    }
    if (!stream.chosen || stream.videoID != videoID || stream.audioID != audioID) {
        stream = StreamState();
        stream.videoID = videoID;
        stream.audioID = audioID;
        stream.chosen = true;
        publish(true);
    }
    if (auto downloader = this->downloader<DASHDirectDownloader>();
        downloader && downloader->qualities().isEmpty()) {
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
    if (auto downloader = this->downloader<DASHDirectDownloader>()) {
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
    reportSegments(stream.video.segments + stream.audio.segments, total,
                   stream.video.bytes + stream.audio.bytes, true);
    std::vector<fs::path> tracks;
    if (video) {
        if (auto error = fetchTrack(videoPieces, videoFile, stream.video, [&](const TrackState& state) {
                stream.video = state;
                publish();
                reportSegments(state.segments + stream.audio.segments, total,
                               state.bytes + stream.audio.bytes, false);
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
                reportSegments(stream.video.segments + state.segments, total,
                               stream.video.bytes + state.bytes, false);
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
    reportSegments(total, total, stream.video.bytes + stream.audio.bytes, true);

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
    makeUserFile(std::move(output));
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

void DASHDirectDownloader::startTransfer() {
    auto job = std::make_shared<Job>(url());
    {
        std::lock_guard lock(_mutex);
        job->stream = _stream;
    }
    launch(job);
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
    adoptQualities(manifest.qualities(url()),
                   [](const ZRVideoQuality& offered, const ZRVideoQuality& chosen) {
                       return offered.identifier == chosen.identifier;
                   });
    return std::nullopt;
}

void DASHDirectDownloader::encodeStreamLocked(json& record) const {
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

void DASHDirectDownloader::decodeStreamLocked(const json& record) {
    if (auto found = record.find("stream"); found != record.end() && found->is_object()) {
        const json& transfer = *found;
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
