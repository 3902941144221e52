#include "LumoraCore/HLSDirectDownloader.h"

#include "LumoraCore/FileNameTokenizer.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "LumoraCore/ZRHLSReader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRTrackSelection.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

#include <glib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ZRSegmentedDownload::Segment;
using ZRSegmentedDownload::TrackState;

namespace {

std::optional<URL> jsonURL(const json& record, const char* key) {
    if (auto found = record.find(key); found != record.end() && found->is_string()) {
        return URL::fromString(found->get<std::string>());
    }
    return std::nullopt;
}

std::string mapKey(const ZRHLSPlaylist::Map& map) {
    std::string key = map.url.absoluteString();
    if (map.byteRange) {
        key += "@" + std::to_string(map.byteRange->offset) + "+" + std::to_string(map.byteRange->length);
    }
    return key;
}

// The pieces to fetch for a media playlist's segments: each initialisation
// section once, before the first segment that needs it.
// mapOfPiece, when given, tells for each piece the section it is, if any.
std::vector<Segment> piecesOf(const std::vector<ZRHLSPlaylist::Segment>& segments,
                              std::optional<std::string>& lastMap,
                              std::vector<std::optional<std::string>>* mapOfPiece = nullptr) {
    std::vector<Segment> pieces;
    pieces.reserve(segments.size() + 1);
    for (const auto& segment : segments) {
        if (segment.map && mapKey(*segment.map) != lastMap) {
            Segment init{segment.map->url};
            if (segment.map->byteRange) {
                init.range = ZRSegmentedDownload::ByteRange{segment.map->byteRange->offset,
                                                            segment.map->byteRange->length};
            }
            init.sequence = segment.sequence;
            pieces.push_back(std::move(init));
            lastMap = mapKey(*segment.map);
            if (mapOfPiece) {
                mapOfPiece->push_back(lastMap);
            }
        }
        Segment piece{segment.url};
        if (segment.byteRange) {
            piece.range =
                ZRSegmentedDownload::ByteRange{segment.byteRange->offset, segment.byteRange->length};
        }
        if (segment.key && segment.key->isEncrypted()) {
            piece.keyURL = segment.key->url;
            piece.iv = segment.key->iv.value_or(ZRHLSDecryptor::initialisationVector(segment.sequence));
        }
        piece.sequence = segment.sequence;
        piece.duration = segment.duration;
        pieces.push_back(std::move(piece));
        if (mapOfPiece) {
            mapOfPiece->push_back(std::nullopt);
        }
    }
    return pieces;
}

bool usesFragmentedMP4(const ZRHLSPlaylist& playlist) {
    return std::any_of(playlist.segments.begin(), playlist.segments.end(),
                       [](const ZRHLSPlaylist::Segment& segment) { return segment.map.has_value(); });
}

std::string minutesAndSeconds(double seconds) {
    const auto total = static_cast<long long>(std::max(0.0, seconds));
    const long long minutes = total / 60;
    const long long rest = total % 60;
    return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// The variant's separate sound: the rendition the preferred audio titles
// pick, else the default one (listed first).
std::optional<URL> soundPlaylistURL(const ZRVideoQuality& variant) {
    std::vector<ZRVideoQuality> playable;
    for (const auto& audio : variant.externalAudioQualities) {
        if (audio.url) {
            playable.push_back(audio);
        }
    }
    if (playable.empty()) {
        return std::nullopt;
    }
    const auto preferred = ZRTrackSelection::preferredAudioTracks(playable);
    return playable[preferred.empty() ? 0 : preferred.front()].url;
}

}  // namespace

// ---- The transfer ----

class HLSDirectDownloader::Job : public ZRStreamDownloader::Job {
public:
    explicit Job(URL link) : ZRStreamDownloader::Job("lumora-hls", std::move(link)) {}

    // Set on the main thread before the job runs.
    bool hasQualities = false;
    bool tsForLiveStreams = true;
    bool forceMP4 = false;
    bool native = true;  // usesNativeM3U8Downloads; else ffmpeg fetches the stream
    std::optional<ZRHTTPClient::ProxySettings> proxy;
    std::optional<std::string> cookieHost;
    StreamState stream;  // where the data stands as the job begins

    std::atomic<bool> live{false};

protected:
    void run() override;

private:
    std::variant<ZRHLSPlaylist, ZRError> read(const URL& url);
    void publish(bool settings = false);
    bool shouldEnd();
    void reportLive(std::uint64_t bytes, bool force);
    void recordLive(const ZRHLSPlaylist& first, const fs::path& file);
    void finishFile(bool twoTracks, bool fragmented, bool audioOnly, double duration);
    // The extension of the user's file, and whether the data must go through ffmpeg for it.
    std::pair<std::string, bool> output(bool twoTracks, bool fragmented, bool audioOnly) const;
    void runFFmpeg(const ZRHLSPlaylist& media, const std::optional<ZRHLSPlaylist>& audioMedia,
                   bool fragmented, bool audioOnly);
    // A playlist's options and "-i" for ffmpeg; the cookies go through a
    // hand-over kept in `handOvers` while ffmpeg runs, never into the arguments.
    std::variant<std::vector<std::string>, ZRError> ffmpegInput(
        const URL& playlist, std::vector<std::unique_ptr<ZRFFmpeg::CookieHandOver>>& handOvers) const;

    fs::path _folder;
};

std::variant<ZRHLSPlaylist, ZRError> HLSDirectDownloader::Job::read(const URL& url) {
    ZRHLSReader::Options options;
    options.requestModifier = [this](ZRHTTPClient::Request& request) {
        if (auto target = URL::fromString(request.url)) {
            request.headers = headers(*target);
        }
    };
    options.isCancelled = [this] { return isCancelled(); };
    return ZRHLSReader::readPlaylist(url, options);
}

void HLSDirectDownloader::Job::publish(bool settings) {
    auto downloader = this->downloader<HLSDirectDownloader>();
    if (!downloader) {
        return;
    }
    downloader->updateStream(generation, [&downloader, &copy = stream] { downloader->_stream = copy; });
    if (settings) {
        downloader->settingsChanged();
    }
}

bool HLSDirectDownloader::Job::shouldEnd() {
    if (isEndRequested()) {
        return true;
    }
    auto downloader = this->downloader<HLSDirectDownloader>();
    if (!downloader) {
        return true;
    }
    const auto stopDate = downloader->automaticStopDate();
    return live.load() && stopDate && std::chrono::system_clock::now() >= *stopDate;
}

void HLSDirectDownloader::Job::reportLive(std::uint64_t bytes, bool force) {
    if (!reportIsDue(force)) {
        return;
    }
    if (auto downloader = this->downloader<HLSDirectDownloader>()) {
        Progress progress = Progress::make(bytes, std::nullopt, speed());
        progress.text += " - " + minutesAndSeconds(stream.recordedSeconds) + " " + Localized("recorded");
        downloader->reportProgress(operation, progress);
    }
}

void HLSDirectDownloader::Job::run() {
    if (!native) {
        // Before anything is fetched: without the program there is no download.
        auto located = ZRFFmpeg::locate();
        if (auto* error = std::get_if<ZRError>(&located)) {
            fail(*error);
            return;
        }
    }
    auto made = ZRSegmentedDownload::workingDirectory(uuid);
    if (auto* error = std::get_if<ZRError>(&made)) {
        fail(*error);
        return;
    }
    _folder = std::get<fs::path>(made);
    const fs::path videoFile = _folder / "video.part";
    const fs::path audioFile = _folder / "audio.part";
    if (auto downloader = this->downloader<HLSDirectDownloader>()) {
        downloader->reportFileURL(operation, URL::fileURL(videoFile));
    }

    // Another quality than the data on disk is of: that data is of no use.
    const std::optional<URL> wanted = selected && selected->url ? selected->url : std::optional<URL>(link);
    if (stream.variantURL && wanted && !(*stream.variantURL == *wanted)) {
        stream = StreamState();
    }

    // The media playlist: the one saved, else the chosen variant's.
    std::optional<ZRHLSPlaylist> media;
    if (!stream.mediaPlaylistURL && selected && selected->isHLSQuality() && selected->url &&
        !(*selected->url == link)) {
        // A variant chosen from the master playlist: its playlist, and its sound's.
        stream.variantURL = selected->url;
        stream.mediaPlaylistURL = selected->url;
        stream.audioPlaylistURL = soundPlaylistURL(*selected);
        publish(true);
    }
    if (!stream.mediaPlaylistURL) {
        const URL start = wanted.value_or(link);
        auto first = read(start);
        if (auto* error = std::get_if<ZRError>(&first)) {
            fail(*error);
            return;
        }
        auto& playlist = std::get<ZRHLSPlaylist>(first);
        if (auto drm = playlist.drmError()) {
            fail(*drm);
            return;
        }
        stream.variantURL = start;
        if (playlist.isMaster) {
            ZRDownloadQualities offered = ZRHLSReader::qualities(playlist);
            std::optional<ZRVideoQuality> pick;
            for (const auto* list : {&offered.videoQualities, &offered.audioOnlyQualities}) {
                for (const auto& quality : *list) {
                    if (selected && selected->url && quality.url == selected->url) {
                        pick = quality;
                    }
                }
            }
            if (!pick) {
                pick = offered.preferredQuality();
            }
            if (!pick || !pick->url) {
                fail(ZRError(ZRError::ErrorType::unsupportedContent,
                             Localized("The playlist lists no streams.")));
                return;
            }
            if (!hasQualities) {
                // Added without qualities (by the extraction browser): now they
                // are known, and the pick is the download's choice from now on.
                if (auto downloader = this->downloader<HLSDirectDownloader>()) {
                    downloader->setQualities(offered, pick);
                }
                stream.variantURL = pick->url;
            }
            stream.mediaPlaylistURL = pick->url;
            stream.audioPlaylistURL = soundPlaylistURL(*pick);
            selected = pick;
        } else {
            stream.mediaPlaylistURL = start;
            media = std::move(playlist);
        }
        publish(true);
    }
    if (!media) {
        auto read = this->read(*stream.mediaPlaylistURL);
        if (auto* error = std::get_if<ZRError>(&read)) {
            fail(*error);
            return;
        }
        media = std::move(std::get<ZRHLSPlaylist>(read));
    }
    if (media->isMaster) {
        fail(ZRError(ZRError::ErrorType::unsupportedContent,
                     Localized("The stream's playlist lists other playlists instead of segments.")));
        return;
    }
    if (auto drm = media->drmError()) {
        fail(*drm);
        return;
    }
    std::optional<ZRHLSPlaylist> audioMedia;
    if (stream.audioPlaylistURL) {
        auto read = this->read(*stream.audioPlaylistURL);
        if (auto* error = std::get_if<ZRError>(&read)) {
            fail(*error);
            return;
        }
        audioMedia = std::move(std::get<ZRHLSPlaylist>(read));
        if (auto drm = audioMedia->drmError()) {
            fail(*drm);
            return;
        }
    }
    if (!hasQualities && !selected) {
        // A media playlist added without qualities: it is its own one quality.
        ZRVideoQuality only = ZRHLSReader::quality(*media, *stream.mediaPlaylistURL);
        ZRDownloadQualities offered;
        (only.isAudioOnly() ? offered.audioOnlyQualities : offered.videoQualities).push_back(only);
        if (auto downloader = this->downloader<HLSDirectDownloader>()) {
            downloader->setQualities(std::move(offered), only);
        }
        selected = only;
    }
    const bool fragmented = usesFragmentedMP4(*media);
    const bool audioOnly =
        selected ? selected->isAudioOnly() : ZRHLSReader::quality(*media, link).isAudioOnly();

    if (!native) {
        runFFmpeg(*media, audioMedia, fragmented, audioOnly);
        return;
    }
    if (media->isLive()) {
        if (audioMedia) {
            fail(ZRError(ZRError::ErrorType::notSupportedYet,
                         Localized("Live streams with a separate sound track cannot be recorded yet.")));
            return;
        }
        live = true;
        if (!stream.live) {
            stream.live = true;
            publish(true);
        }
        if (selected && !selected->isLiveStream) {
            if (auto downloader = this->downloader<HLSDirectDownloader>()) {
                auto qualities = downloader->qualities();
                auto current = downloader->selectedQuality();
                if (current) {
                    current->isLiveStream = true;
                }
                downloader->setQualities(std::move(qualities), current);
            }
        }
        recordLive(*media, videoFile);
        return;
    }

    // A whole stream: every segment, then the file.
    std::optional<std::string> noMap;
    const auto videoPieces = piecesOf(media->segments, noMap);
    std::optional<std::string> noAudioMap;
    const auto audioPieces = audioMedia ? piecesOf(audioMedia->segments, noAudioMap) : std::vector<Segment>();
    if (stream.video.segments > videoPieces.size() || stream.audio.segments > audioPieces.size()) {
        // The playlist is not the one the data came from.
        stream.video = stream.audio = TrackState();
    }
    const std::size_t total = videoPieces.size() + audioPieces.size();
    reportSegments(stream.video.segments + stream.audio.segments, total,
                   stream.video.bytes + stream.audio.bytes, true);
    if (auto error = fetchTrack(videoPieces, videoFile, stream.video, [&](const TrackState& state) {
            stream.video = state;
            publish();
            reportSegments(state.segments + stream.audio.segments, total, state.bytes + stream.audio.bytes,
                           false);
        })) {
        publish();
        fail(*error);
        return;
    }
    publish();
    if (audioMedia) {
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
    }
    if (isCancelled()) {
        return;
    }
    reportSegments(total, total, stream.video.bytes + stream.audio.bytes, true);
    if (stream.video.bytes == 0) {
        fail(ZRError(ZRError::ErrorType::unsupportedContent, Localized("The stream has no data.")));
        return;
    }
    finishFile(audioMedia.has_value(), fragmented, audioOnly, media->totalDuration());
}

void HLSDirectDownloader::Job::recordLive(const ZRHLSPlaylist& first, const fs::path& file) {
    ZRHLSPlaylist playlist = first;
    const bool fragmented = usesFragmentedMP4(first);
    const bool audioOnly = selected && selected->isAudioOnly();
    TrackState state{0, stream.video.bytes};
    int failedReads = 0;
    reportLive(stream.video.bytes, true);
    while (!isCancelled()) {
        std::vector<ZRHLSPlaylist::Segment> fresh;
        for (const auto& segment : playlist.segments) {
            if (!stream.lastSequence || segment.sequence > *stream.lastSequence) {
                fresh.push_back(segment);
            }
        }
        if (!fresh.empty()) {
            std::optional<std::string> map = stream.lastMap;
            std::vector<std::optional<std::string>> mapOfPiece;
            auto pieces = piecesOf(fresh, map, &mapOfPiece);
            TrackState local{0, state.bytes};
            const auto fetched = [&](const TrackState& written) {
                const std::size_t index = written.segments - 1;
                stream.video.bytes = written.bytes;
                if (mapOfPiece[index]) {
                    stream.lastMap = mapOfPiece[index];
                } else {
                    stream.lastSequence = pieces[index].sequence;
                    stream.recordedSeconds += pieces[index].duration;
                }
                publish();
                reportLive(written.bytes, false);
            };
            const auto error = fetchTrack(pieces, file, local, fetched, [this] { return shouldEnd(); });
            state.bytes = local.bytes;
            stream.video.bytes = local.bytes;
            publish();
            if (error) {
                fail(*error);
                return;
            }
        }
        if (isCancelled()) {
            return;
        }
        if (playlist.hasEndList || shouldEnd()) {
            break;
        }
        // A new look at the playlist every target duration, and at the stop date at the latest.
        auto wait = std::chrono::duration<double>(std::clamp(playlist.targetDuration, 0.5, 10.0));
        if (fresh.empty()) {
            wait /= 2;
        }
        if (auto downloader = this->downloader<HLSDirectDownloader>()) {
            if (auto stopDate = downloader->automaticStopDate()) {
                const auto left = std::chrono::duration<double>(*stopDate - std::chrono::system_clock::now());
                wait = std::max(std::chrono::duration<double>(0), std::min(wait, left));
            }
        }
        if (!sleep(std::chrono::duration_cast<Clock::duration>(wait))) {
            return;
        }
        if (shouldEnd()) {
            break;
        }
        auto again = read(*stream.mediaPlaylistURL);
        if (auto* error = std::get_if<ZRError>(&again)) {
            if (error->isCancellation()) {
                return;
            }
            // A live server may stumble now and then; a few misses in a row end it.
            if (++failedReads >= 5) {
                fail(*error);
                return;
            }
            playlist.segments.clear();
            continue;
        }
        failedReads = 0;
        playlist = std::move(std::get<ZRHLSPlaylist>(again));
        if (auto drm = playlist.drmError()) {
            fail(*drm);
            return;
        }
    }
    if (isCancelled()) {
        return;
    }
    if (stream.video.bytes == 0) {
        fail(ZRError(ZRError::ErrorType::unsupportedContent,
                     Localized("The live stream ended before anything was recorded.")));
        return;
    }
    finishFile(false, fragmented, audioOnly, stream.recordedSeconds);
}

void HLSDirectDownloader::Job::finishFile(bool twoTracks, bool fragmented, bool audioOnly, double duration) {
    ZRSegmentedDownload::Output output;
    std::tie(output.extension, output.convert) = this->output(twoTracks, fragmented, audioOnly);
    output.tracks = {_folder / "video.part"};
    if (twoTracks) {
        output.tracks.push_back(_folder / "audio.part");
    }
    output.reencode = reencode;
    output.duration = duration;
    output.workingFolder = _folder;
    makeUserFile(std::move(output));
}

std::pair<std::string, bool> HLSDirectDownloader::Job::output(bool twoTracks, bool fragmented,
                                                              bool audioOnly) const {
    // What the user gets: MP4 (M4A for sound alone), or the stream as it came.
    std::string extension = fragmented ? (audioOnly ? "m4a" : "mp4") : "ts";
    bool convert = reencode;
    if (!keepStreamsAsTheyAre) {
        const bool keepLiveTS = live.load() && tsForLiveStreams && !forceMP4 && !fragmented;
        if (!keepLiveTS) {
            convert = true;
            extension = audioOnly ? "m4a" : "mp4";
        }
    }
    if (twoTracks && extension == "ts") {
        extension = "mp4";
    }
    return {extension, convert};
}

// ---- The transfer by the ffmpeg program ----

std::variant<std::vector<std::string>, ZRError> HLSDirectDownloader::Job::ffmpegInput(
    const URL& playlist, std::vector<std::unique_ptr<ZRFFmpeg::CookieHandOver>>& handOvers) const {
    // A remote playlist must not make ffmpeg open local files or other protocols.
    std::vector<std::string> options = {"-protocol_whitelist", "http,https,tcp,tls,crypto,data,httpproxy"};
    std::string fields;
    const ZRHTTPHeaders fieldsOfPlaylist = headers(playlist);
    for (const auto& [name, value] : fieldsOfPlaylist.fields()) {
        if (name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        const std::string lower = ZRString::lowercasedASCII(name);
        if (lower == "user-agent") {
            options.insert(options.end(), {"-user_agent", value});
        } else if (lower == "referer") {
            options.insert(options.end(), {"-referer", value});
        } else if (lower != "cookie") {
            fields += name + ": " + value + "\r\n";
        }
    }
    if (!fields.empty()) {
        options.insert(options.end(), {"-headers", fields});
    }
    if (live.load()) {
        options.insert(options.end(), {"-live_start_index", "0"});
    }
    // The cookies of the download's own host, as cookies of that host, so that
    // ffmpeg sends them nowhere else (segments and keys may come from others).
    std::vector<std::string> cookies;
    if (auto value = headers(link).value("Cookie"); value && cookieHost && !cookieHost->empty()) {
        for (const auto& pair : ZRString::components(*value, ";")) {
            const std::string cookie = ZRString::trimmingWhitespaceAndNewlines(pair);
            if (cookie.find('=') != std::string::npos && cookie.find_first_of("\r\n") == std::string::npos) {
                cookies.push_back(cookie);
            }
        }
    }
    std::string input = playlist.absoluteString();
    if (!cookies.empty()) {
        auto opened = ZRFFmpeg::CookieHandOver::open(input, *cookieHost, std::move(cookies));
        if (auto* error = std::get_if<ZRError>(&opened)) {
            return *error;
        }
        auto& handOver = std::get<std::unique_ptr<ZRFFmpeg::CookieHandOver>>(opened);
        input = handOver->link();
        handOvers.push_back(std::move(handOver));
    }
    options.insert(options.end(), {"-i", input});
    return options;
}

void HLSDirectDownloader::Job::runFFmpeg(const ZRHLSPlaylist& media,
                                         const std::optional<ZRHLSPlaylist>& audioMedia, bool fragmented,
                                         bool audioOnly) {
    live = media.isLive();
    if (live.load() && !stream.live) {
        stream.live = true;
        publish(true);
    }
    const std::string extension = output(audioMedia.has_value(), fragmented, audioOnly).first;
    const fs::path file = _folder / ("ffmpeg-output." + extension);
    std::error_code ignored;
    fs::remove(file, ignored);
    if (auto downloader = this->downloader<HLSDirectDownloader>()) {
        downloader->reportFileURL(operation, URL::fileURL(file));
    }

    std::vector<std::unique_ptr<ZRFFmpeg::CookieHandOver>> handOvers;
    std::vector<std::string> arguments;
    for (const auto* playlist : {&stream.mediaPlaylistURL, &stream.audioPlaylistURL}) {
        if (playlist == &stream.audioPlaylistURL && !audioMedia) {
            break;
        }
        auto input = ffmpegInput(**playlist, handOvers);
        if (auto* error = std::get_if<ZRError>(&input)) {
            fail(*error);
            return;
        }
        const auto& words = std::get<std::vector<std::string>>(input);
        arguments.insert(arguments.end(), words.begin(), words.end());
    }
    if (audioMedia) {
        arguments.insert(arguments.end(), {"-map", "0:v?", "-map", "1:a?"});
    }
    if (reencode && extension != "ts") {
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-c:a",
                                           "aac", "-b:a", "160k"});
    } else {
        arguments.insert(arguments.end(), {"-c", "copy"});
    }
    arguments.insert(arguments.end(), {"-y", ZRFFmpeg::fileArgument(file)});

    ZRFFmpeg::Options options;
    options.isCancelled = [this] { return isCancelled(); };
    options.shouldEnd = [this] { return live.load() && shouldEnd(); };
    // The proxy's password stays out of the arguments, which every user can read.
    std::optional<std::string> proxyURL;
    if (proxy && !proxy->url.empty()) {
        constexpr std::string_view kHTTP = "http://";
        if (!proxy->url.starts_with(kHTTP)) {
            fail(ZRError(ZRError::ErrorType::notSupportedYet,
                         Localized("FFmpeg can only use HTTP proxies. Use Lumora's own stream downloads with "
                                   "this proxy.")));
            return;
        }
        proxyURL = proxy->url;
        if (!proxy->username.empty()) {
            gchar* user = g_uri_escape_string(proxy->username.c_str(), nullptr, FALSE);
            gchar* password = g_uri_escape_string(proxy->password.c_str(), nullptr, FALSE);
            proxyURL = std::string(kHTTP) + user + ":" + password + "@" + proxyURL->substr(kHTTP.size());
            g_free(user);
            g_free(password);
        }
    }
    // The engine's proxy setting, not whatever the environment says; the
    // cookies' hand-over is reached directly.
    options.environment = {
        {"http_proxy", proxyURL},
        {"HTTP_PROXY", std::nullopt},
        {"no_proxy", handOvers.empty() ? std::nullopt : std::optional<std::string>("127.0.0.1")},
        {"NO_PROXY", std::nullopt}};
    const double duration = media.totalDuration();
    if (!live.load() && duration > 0) {
        options.expectedSeconds = duration;
    }
    const auto started = Clock::now();
    options.onProgress = [this, started](const ZRFFmpeg::Progress& progress) {
        if (!reportIsDue(false)) {
            return;
        }
        auto downloader = this->downloader<HLSDirectDownloader>();
        if (!downloader) {
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double rate = seconds > 0 ? static_cast<double>(progress.outputBytes) / seconds : 0;
        std::optional<std::uint64_t> expected;
        if (progress.fraction > 0) {
            expected =
                static_cast<std::uint64_t>(static_cast<double>(progress.outputBytes) / progress.fraction);
        }
        Progress shown = Progress::make(progress.outputBytes, live.load() ? std::nullopt : expected, rate);
        if (live.load()) {
            shown.text += " - " + minutesAndSeconds(progress.outputSeconds) + " " + Localized("recorded");
        } else {
            shown.fraction = progress.fraction;
        }
        downloader->reportProgress(operation, shown);
    };
    auto error = ZRFFmpeg::run(arguments, options);
    if (isCancelled()) {
        fs::remove(file, ignored);  // ffmpeg cannot go on from a part of its output
        return;
    }
    if (error) {
        fs::remove(file, ignored);
        fail(*error);
        return;
    }
    if (fs::file_size(file, ignored) == 0 || ignored) {
        fail(ZRError(ZRError::ErrorType::unsupportedContent,
                     live.load() ? Localized("The live stream ended before anything was recorded.")
                                 : Localized("The stream has no data.")));
        return;
    }
    auto downloader = this->downloader<HLSDirectDownloader>();
    if (!downloader) {
        return;
    }
    downloader->reportPostprocessing(operation);
    const Metadata metadata = downloader->metadata();
    const std::string title = metadata.title && !metadata.title->empty()
                                  ? *metadata.title
                                  : ZRSegmentedDownload::titleFromURL(link);
    auto placed = ZRSegmentedDownload::moveIntoPlace(
        file, destination,
        ZRPathUtilities::sanitizedFileName(FileNameTokenizer::baseName(*downloader, title, {}), extension));
    if (auto* failure = std::get_if<ZRError>(&placed)) {
        fail(*failure);
        return;
    }
    fs::remove_all(_folder, ignored);
    downloader->reportFinished(operation, URL::fileURL(std::get<fs::path>(placed)));
}

// ---- The download ----

const ZRDownloaderClass& HLSDirectDownloader::classDescriptor() {
    static const ZRDownloaderClass type{"HLSDirectDownloader", "HLS Stream", false, nullptr,
                                        &HLSDirectDownloader::make};
    return type;
}

std::shared_ptr<ZRDownloader> HLSDirectDownloader::make(const URL& url,
                                                        const ZRDownloadQualities& qualities) {
    return std::shared_ptr<ZRDownloader>(new HLSDirectDownloader(url, qualities));
}

std::string HLSDirectDownloader::fileNamePathExtension() const {
    if (auto file = fileURL(); file && state() == State::finished) {
        return ZRString::lowercasedASCII(file->pathExtension());
    }
    const auto quality = selectedQuality();
    if (quality && quality->isAudioOnly()) {
        return "m4a";
    }
    const bool live = (quality && quality->isLiveStream) || [this] {
        std::lock_guard lock(_mutex);
        return _stream.live;
    }();
    if (live && ZRPreferences::shared().get(ZRCorePreferences::usesTSForLiveStreams) &&
        !ZRPreferences::shared().get(ZRCorePreferences::forceMP4Downloads)) {
        return "ts";
    }
    return "mp4";
}

std::optional<ZRVideoQuality> HLSDirectDownloader::qualityForQuickLook() const {
    if (auto file = fileURL(); file && state() == State::finished && !error()) {
        ZRVideoQuality quality;
        quality.format = ZRVideoQuality::formatFromString(file->pathExtension());
        quality.url = *file;
        return quality;
    }
    if (auto selected = selectedQuality(); selected && selected->url) {
        return selected;
    }
    ZRVideoQuality quality;
    quality.format = ZRVideoQuality::Format::hls;
    quality.url = url();
    return quality;
}

std::string HLSDirectDownloader::downloadDebugInfo() const {
    std::string info = ZRStreamDownloader::downloadDebugInfo();
    std::lock_guard lock(_mutex);
    if (_stream.live) {
        info += ", live";
    }
    return info;
}

void HLSDirectDownloader::startTransfer() {
    auto job = std::make_shared<Job>(url());
    job->hasQualities = !qualities().isEmpty();
    const auto& preferences = ZRPreferences::shared();
    job->tsForLiveStreams = preferences.get(ZRCorePreferences::usesTSForLiveStreams);
    job->forceMP4 = preferences.get(ZRCorePreferences::forceMP4Downloads);
    job->native = preferences.get(ZRCorePreferences::usesNativeM3U8Downloads);
    job->proxy = ZRSegmentedDownload::proxySettings();
    // ffmpeg compares a cookie's domain with the host and the port the link names.
    job->cookieHost = url().host();
    if (job->cookieHost && url().port()) {
        *job->cookieHost += ":" + std::to_string(*url().port());
    }
    {
        std::lock_guard lock(_mutex);
        job->stream = _stream;
    }
    launch(job);
}

bool HLSDirectDownloader::endRecording() {
    auto job = std::static_pointer_cast<Job>(_job);
    if (!job || !job->live.load() || job->hasEnded()) {
        return false;
    }
    job->requestEnd();
    return true;
}

std::optional<ZRError> HLSDirectDownloader::prepareLink() {
    // The header fields the chosen quality needs (a page's Origin, say) open the playlist too.
    const auto headers = ZRSegmentedDownload::headersFor(*this, selectedQuality());
    ZRHLSReader::Options options;
    options.requestModifier = [headers](ZRHTTPClient::Request& request) {
        if (auto target = URL::fromString(request.url)) {
            request.headers = headers(*target);
        }
    };
    auto read = ZRHLSReader::readQualities(url(), options);
    if (auto* error = std::get_if<ZRError>(&read)) {
        return *error;
    }
    adoptQualities(std::get<ZRDownloadQualities>(std::move(read)),
                   [](const ZRVideoQuality& offered, const ZRVideoQuality& chosen) {
                       return offered.url == chosen.url;
                   });
    return std::nullopt;
}

void HLSDirectDownloader::encodeStreamLocked(json& record) const {
    json transfer = {{"video", _stream.video.encoded()},
                     {"audio", _stream.audio.encoded()},
                     {"live", _stream.live},
                     {"recordedSeconds", _stream.recordedSeconds}};
    if (_stream.variantURL) {
        transfer["variantURL"] = _stream.variantURL->absoluteString();
    }
    if (_stream.mediaPlaylistURL) {
        transfer["mediaPlaylistURL"] = _stream.mediaPlaylistURL->absoluteString();
    }
    if (_stream.audioPlaylistURL) {
        transfer["audioPlaylistURL"] = _stream.audioPlaylistURL->absoluteString();
    }
    if (_stream.lastSequence) {
        transfer["lastSequence"] = *_stream.lastSequence;
    }
    if (_stream.lastMap) {
        transfer["lastMap"] = *_stream.lastMap;
    }
    record["transfer"] = std::move(transfer);
}

void HLSDirectDownloader::decodeStreamLocked(const json& record) {
    if (auto found = record.find("transfer"); found != record.end() && found->is_object()) {
        const json& transfer = *found;
        _stream.variantURL = jsonURL(transfer, "variantURL");
        _stream.mediaPlaylistURL = jsonURL(transfer, "mediaPlaylistURL");
        _stream.audioPlaylistURL = jsonURL(transfer, "audioPlaylistURL");
        _stream.video = TrackState::decoded(transfer.value("video", json()));
        _stream.audio = TrackState::decoded(transfer.value("audio", json()));
        _stream.live = transfer.value("live", false);
        if (auto seconds = transfer.find("recordedSeconds");
            seconds != transfer.end() && seconds->is_number()) {
            _stream.recordedSeconds = seconds->get<double>();
        }
        if (auto sequence = transfer.find("lastSequence");
            sequence != transfer.end() && sequence->is_number_unsigned()) {
            _stream.lastSequence = sequence->get<std::uint64_t>();
        }
        if (auto map = transfer.find("lastMap"); map != transfer.end() && map->is_string()) {
            _stream.lastMap = map->get<std::string>();
        }
    }
}
