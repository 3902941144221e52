#pragma once

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRError.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "LumoraCore/ZRHLSDecryptor.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the HLS and DASH downloaders share: fetching a stream's segments with
// several connections into one file in order, the keys of encrypted
// segments, and putting the finished file into its folder.
namespace ZRSegmentedDownload {

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One piece of a track: a whole resource or a range of one.
struct Segment {
    URL url;
    std::optional<ByteRange> range;
    // AES-128 (HLS): where the key is, and the IV.
    std::optional<URL> keyURL;
    ZRHLSDecryptor::Block iv{};
    std::uint64_t sequence = 0;
    double duration = 0;  // seconds; 0 when not known
};

// How much of a track is on disk: its first `segments` pieces, `bytes` long.
// Saved with the queue so that a download goes on after a restart.
struct TrackState {
    std::size_t segments = 0;
    std::uint64_t bytes = 0;

    nlohmann::json encoded() const;
    static TrackState decoded(const nlohmann::json& record);
    friend bool operator==(const TrackState&, const TrackState&) = default;
};

// The proxy setting, with this run's password, as every transfer of the
// engine takes it; nothing when no proxy is set.
std::optional<ZRHTTPClient::ProxySettings> proxySettings();

// The engine's HTTP client for streams, on which the proxy setting applies.
// It lives as long as the process.
ZRHTTPClient& client();

// What a file operation that failed with errno `code` says: diskFull when
// the disk or the user's quota is full, else a fileSystem error naming what
// failed (`what`) and where.
ZRError fileError(const std::string& what, const std::filesystem::path& path, int code);

// The error of a finished request: the client's, or the status's (400 and up,
// and anything that is no 2xx); nothing for a success.
std::optional<ZRError> errorFor(const ZRHTTPClient::Result& result);
// Whether trying the same request again may help.
bool isPassing(const ZRHTTPClient::Result& result);

// A small document (playlist, manifest), tried a few times when the network
// fails; at most maximumBytes long.
using HeadersForURL = std::function<ZRHTTPHeaders(const URL&)>;
std::variant<ZRHTTPClient::Response, ZRError> fetchDocument(const URL& url, const HeadersForURL& headers,
                                                            const std::function<bool()>& isCancelled = {},
                                                            ZRHTTPClient* client = nullptr,
                                                            std::size_t maximumBytes = 32 << 20);

// AES keys by URL, each fetched once; secret: never logged, never written.
class KeyStore {
public:
    std::variant<ZRHLSDecryptor::Block, ZRError> key(const URL& url, const HeadersForURL& headers,
                                                     const std::function<bool()>& isCancelled);

private:
    std::mutex _mutex;
    std::mutex _fetching;  // one fetch at a time, so that each key is fetched once
    std::map<std::string, ZRHLSDecryptor::Block> _keys;
};

struct FetchOptions {
    int connections = 4;
    int attempts = 5;  // per segment, for passing failures
    HeadersForURL headers;
    // Both are asked from several threads. Cancelled: stop at once, the
    // result is a cancelled error. End: stop after the segments written so far.
    std::function<bool()> isCancelled;
    std::function<bool()> shouldEnd;
    // On the calling thread, after each segment written.
    std::function<void(std::size_t segments, std::uint64_t bytes)> onWritten;
    // Body bytes as they arrive, for the speed.
    std::atomic<std::uint64_t>* receivedBytes = nullptr;
    // A live stream's segment that is gone (404, 410) is left out, not an error.
    bool skipMissing = false;
    ZRHTTPClient* client = nullptr;  // client() when absent
    std::filesystem::path file;      // the track's file, for what an error says
};

struct FetchResult {
    TrackState state;  // where the file stands now
    std::optional<ZRError> error;
    bool ended = false;  // stopped by shouldEnd
};

// Appends segments[state.segments...] in order to the file at fd, which holds
// state.bytes bytes of the earlier ones, at most `connections` at a time.
FetchResult fetch(int fd, const std::vector<Segment>& segments, TrackState state, const FetchOptions& options,
                  KeyStore& keys);

// Opens a track's file for going on after `state`: cut back to state.bytes,
// or emptied (and the state reset) when it is shorter. Mode 0600.
std::variant<int, ZRError> openTrack(const std::filesystem::path& path, TrackState& state);

// Moves a finished file into the folder under a free name made from the
// wanted one, never over another file (also across file systems).
std::variant<std::filesystem::path, ZRError> moveIntoPlace(const std::filesystem::path& file,
                                                           const std::filesystem::path& folder,
                                                           const std::string& wantedName);

// The video and audio qualities of a download and its choice, for the saved
// queue (subtitle tracks are read again by link processing).
nlohmann::json encodeQualities(const ZRDownloadQualities& qualities,
                               const std::optional<ZRVideoQuality>& selected);
std::pair<ZRDownloadQualities, std::optional<ZRVideoQuality>> decodeQualities(const nlohmann::json& record);

// The headers of a download's requests for a URL: the user agent, its
// referer, its cookies (for its own host only) and the header fields the
// quality asks for. A copy of the values: it may be called from any thread.
HeadersForURL headersFor(const ZRDownloader& download, const std::optional<ZRVideoQuality>& quality);

// A title for a stream known by its link only: the playlist's name, or the
// folder's (or the host's) when the name says nothing ("index", "master"...).
std::string titleFromURL(const URL& url);

// Where the download's finished file goes: its own folder, else the download folder.
std::optional<std::filesystem::path> destinationFolder(const ZRDownloader& download);

// Progress counted in segments, with the bytes so far and the total they promise.
ZRDownloader::Progress segmentProgress(std::size_t done, std::size_t total, std::uint64_t bytes,
                                       double speed);
// What converting shows: "Converting... 40%".
ZRDownloader::Progress conversionProgress(ZRDownloader::Progress base, const ZRFFmpeg::Progress& converted);

// The user's file from the tracks on disk: converted by ffmpeg into
// workingFolder/output.<extension> when asked to (and always for more than
// one track), then moved into the destination under the title's name.
struct Output {
    std::vector<std::filesystem::path> tracks;  // video (or the only one) first
    bool convert = false;
    bool reencode = false;
    std::string extension;
    double duration = 0;  // seconds, for the conversion's progress; 0 when not known
    std::filesystem::path workingFolder;
    std::filesystem::path destination;
    std::string title;
    std::function<bool()> isCancelled;
    std::function<void(const ZRFFmpeg::Progress&)> onProgress;
};
std::variant<std::filesystem::path, ZRError> makeFile(const Output& output);

// The tracks in a working folder (video.part, audio.part) as the data a
// failed download keeps: named after the title, the second with " (audio)",
// each with the extension its first bytes show (mp4, m4a alone, webm, ts).
std::vector<ZRDownloader::PartialData> partialTracks(const std::filesystem::path& workingFolder,
                                                     const std::string& title);

// The folder for a download's partial data (created, mode 0700).
std::variant<std::filesystem::path, ZRError> workingDirectory(const std::string& uuid);
std::filesystem::path workingDirectoryPath(const std::string& uuid);

// Turns the bytes of a stream so far into what a row shows.
class ProgressMeter {
public:
    explicit ProgressMeter(std::atomic<std::uint64_t>& received) : _received(received) {}
    // Bytes per second, smoothed; call it at most a few times a second.
    double sample();

private:
    std::atomic<std::uint64_t>& _received;
    std::chrono::steady_clock::time_point _last = std::chrono::steady_clock::now();
    std::uint64_t _lastBytes = 0;
    double _speed = 0;
};

}  // namespace ZRSegmentedDownload
