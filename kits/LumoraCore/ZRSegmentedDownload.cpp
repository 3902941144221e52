/*
 * Downloads a track as a list of segments into one file that can be continued later, and turns
 * finished tracks into the file the user gets. openTrack brings the file in line with the saved
 * TrackState, fetch lets several workers fetch segments while the calling thread writes them in
 * list order, and makeFile converts or joins the tracks and moves the result into place. Keys come
 * through a KeyStore that the workers share. Failures travel as ZRError values, and TrackState
 * counts a segment once its bytes are in the file.
 */
#include "LumoraCore/ZRSegmentedDownload.h"

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRLinkProbe.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/BackgroundJob.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ZRSegmentedDownload {

namespace {

ZRError writeError(const fs::path& path, int code) {
    return fileError(Localized("The download could not be written."), path, code);
}

ZRError cancelledError() {
    return ZRError(ZRError::ErrorType::cancelled, Localized("The download was cancelled."), false);
}

// write may take part of the bytes or be interrupted by a signal, so the loop goes on with what is
// left. code is set only on failure, and then some of the bytes may already be in the file.
bool writeAll(int fd, std::string_view bytes, int& code) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            code = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Waits in short steps so that a stop is seen soon.
bool pause(std::chrono::milliseconds duration, const std::function<bool()>& stopped) {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        if (stopped()) {
            return false;
        }
        // The step is at most 50 ms and shorter at the end, so the pause does not overrun by a
        // whole step. If the end has passed meanwhile, the negative duration returns at once.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
    }
    return !stopped();
}

// Doubles from 250 ms: attempts 0 to 4 wait 250, 500, 1000, 2000 and 4000 ms, and later ones stay
// at 4000. Limiting the shift to 4 keeps a large attempt number from overflowing the int.
std::chrono::milliseconds backoff(int attempt) {
    return std::chrono::milliseconds(std::min(4000, 250 << std::min(attempt, 4)));
}

// The bytes of a "data:" URL (RFC 2397).
std::optional<std::string> dataURLBytes(const URL& url) {
    const std::string& text = url.absoluteString();
    const auto comma = text.find(',');
    if (text.rfind("data:", 0) != 0 || comma == std::string::npos) {
        return std::nullopt;
    }
    // For "data:text/plain;base64,..." the header is "text/plain;base64". Its last seven
    // characters decide between base64 and percent-encoding for what follows the comma.
    const std::string header = text.substr(5, comma - 5);
    const std::string payload = text.substr(comma + 1);
    if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(payload.c_str(), &length);
        std::string bytes(reinterpret_cast<const char*>(decoded), length);
        g_free(decoded);
        return bytes;
    }
    return removingPercentEncoding(payload);
}

// The bytes, nothing (left out), a failure, or the count written straight to the file.
using Outcome = std::variant<std::string, std::monostate, ZRError, std::uint64_t>;

// A segment held in memory before it is written; a larger one is no segment.
constexpr std::size_t kMaximumSegmentBytes = std::size_t(1) << 30;

// With a file (fd at least 0), a whole unencrypted segment goes straight into
// it from `offset` on, so that a single large file never sits in memory.
Outcome fetchSegment(const Segment& segment, const FetchOptions& options, KeyStore& keys,
                     const std::atomic<bool>& stop, int fd = -1, std::uint64_t offset = 0) {
    ZRHTTPClient& http = options.client ? *options.client : client();
    // Two signals end a fetch: stop, set inside fetch when another worker fails or the work ends,
    // and the caller's own isCancelled.
    const auto stopped = [&] { return stop.load() || (options.isCancelled && options.isCancelled()); };
    const int attempts = std::max(1, options.attempts);
    // A range may have to be cut out of a larger answer and an encrypted segment has to be
    // decrypted as a whole, so both need the bytes in memory first.
    const bool direct = fd >= 0 && !segment.range && !segment.keyURL;
    for (int attempt = 0;; ++attempt) {
        if (stopped()) {
            return cancelledError();
        }
        std::uint64_t writtenDirectly = 0;
        std::optional<ZRError> writeFailure;
        // Each attempt cuts the file back to offset, so the bytes of an attempt that broke off are
        // not left in front of the new ones.
        if (direct && (::ftruncate(fd, static_cast<off_t>(offset)) != 0 ||
                       ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)) {
            return writeError(options.file, errno);
        }
        auto request = ZRHTTPClient::Request::get(segment.url.absoluteString());
        if (options.headers) {
            request.headers = options.headers(segment.url);
        }
        if (segment.range) {
            // The end of an HTTP range is inclusive, hence the minus one: offset 1000 and length
            // 500 ask for "bytes=1000-1499".
            request.headers.set("Range",
                                "bytes=" + std::to_string(segment.range->offset) + "-" +
                                    std::to_string(segment.range->offset + segment.range->length - 1));
        }
        request.timeout = std::chrono::seconds(30);
        std::string body;
        request.onResponse = [&body](const ZRHTTPClient::Response& response) {
            if (auto length = response.headers.value("Content-Length")) {
                try {
                    const auto expected = std::stoull(*length);
                    // The announced length is only a hint for the reservation, held to 256 MiB. A
                    // header that is no number is ignored, and the body then grows as it comes.
                    body.reserve(std::min<unsigned long long>(expected, 256ULL << 20));
                } catch (const std::exception&) {
                }
            }
            return true;
        };
        bool tooLarge = false;
        request.bodySink = [&](std::string_view bytes) {
            // Lets a failure in one worker end the transfers of the others in the middle instead
            // of after their segments.
            if (stop.load(std::memory_order_relaxed)) {
                return false;
            }
            if (direct) {
                int code = 0;
                if (!writeAll(fd, bytes, code)) {
                    writeFailure = writeError(options.file, code);
                    return false;
                }
                writtenDirectly += bytes.size();
            } else {
                if (body.size() + bytes.size() > kMaximumSegmentBytes) {
                    tooLarge = true;
                    return false;
                }
                body.append(bytes);
            }
            if (options.receivedBytes) {
                // Counted on arrival, before the segment is written to the track. Bytes that a
                // later attempt fetches again are counted again, so this is traffic and not the
                // size of the file.
                options.receivedBytes->fetch_add(bytes.size(), std::memory_order_relaxed);
            }
            return true;
        };
        auto result = http.performSynchronously(std::move(request));
        if (stopped()) {
            return cancelledError();
        }
        // The reasons noted by the sink are looked at before the result, which would otherwise
        // report the broken transfer and not why it was broken off.
        if (writeFailure) {
            return *writeFailure;
        }
        if (tooLarge) {
            return ZRError(ZRError::ErrorType::invalidResponse,
                           Localized("A segment of the stream is far too large."));
        }
        const long status = result.response.statusCode;
        if (direct && result.ok() && status / 100 == 2) {
            return writtenDirectly;
        }
        if (result.ok() && status / 100 == 2) {
            // Status 200 means the server ignored the Range header. For offset 1000 and length 500
            // the body must then hold at least 1500 bytes, of which 1000 to 1499 are kept.
            if (segment.range && status == 200) {
                // The whole resource came: the range is cut out of it here.
                if (body.size() < segment.range->offset + segment.range->length) {
                    return ZRError(ZRError::ErrorType::invalidResponse,
                                   Localized("The server sent less of a stream segment than it lists."));
                }
                body = body.substr(segment.range->offset, segment.range->length);
            } else if (segment.range && body.size() != segment.range->length) {
                // A partial answer of the wrong length would shift everything after it in the
                // track, so it is never used. It is asked for again without a pause until the
                // attempts are used up.
                if (attempt + 1 < attempts) {
                    continue;
                }
                return ZRError(
                    ZRError::ErrorType::invalidResponse,
                    Localized("The server sent another part of a stream segment than was asked for."));
            }
            if (segment.keyURL) {
                // May wait while another worker fetches the key. A key that fails ends the segment
                // at once, since fetchDocument has already made its own attempts.
                auto key = keys.key(*segment.keyURL, options.headers, [&] { return stopped(); });
                if (auto* error = std::get_if<ZRError>(&key)) {
                    return *error;
                }
                auto plain = ZRHLSDecryptor::decrypt(body, std::get<ZRHLSDecryptor::Block>(key), segment.iv);
                if (!plain) {
                    return ZRError(ZRError::ErrorType::invalidResponse,
                                   Localized("A segment of the stream could not be decrypted with its key."));
                }
                return std::move(*plain);
            }
            return body;
        }
        // Segments of a live stream disappear from the server after a while. The gap is reported
        // as monostate, which fetch counts as done without writing anything.
        if (options.skipMissing && result.ok() && (status == 404 || status == 410)) {
            ZRDebugLog("A segment of a live stream was gone before it was fetched; left out");
            return std::monostate();
        }
        // Failures that would only repeat, such as a 403, end here at the first attempt. With
        // three attempts, a passing failure is followed by pauses of 250 and 500 ms, and the third
        // failure is returned.
        if (!isPassing(result) || attempt + 1 >= attempts) {
            return errorFor(result).value_or(
                ZRError(ZRError::ErrorType::unknown, Localized("The download failed.")));
        }
        ZRDebugLog("Segment request failed; trying again");
        if (!pause(backoff(attempt), stopped)) {
            return cancelledError();
        }
    }
}

}  // namespace

// ---- Values ----

ZRError fileError(const std::string& what, const fs::path& path, int code) {
    // A full disk and a used-up quota get an error type of their own, because the user can act on
    // them; other codes are shown with the path and the system's text.
    if (code == ENOSPC || code == EDQUOT) {
        return ZRError(ZRError::ErrorType::diskFull,
                       Localized("There is not enough space on the disk for the download."));
    }
    return ZRError(ZRError::ErrorType::fileSystem,
                   what + " (" + path.string() + ": " + std::strerror(code) + ")");
}

json TrackState::encoded() const {
    return {{"segments", segments}, {"bytes", bytes}};
}

// A damaged record does not fail: an entry that is missing, negative or no integer keeps the
// default of TrackState. openTrack then compares the byte count with the real file.
TrackState TrackState::decoded(const json& record) {
    TrackState state;
    if (record.is_object()) {
        if (auto found = record.find("segments"); found != record.end() && found->is_number_unsigned()) {
            state.segments = found->get<std::size_t>();
        }
        if (auto found = record.find("bytes"); found != record.end() && found->is_number_unsigned()) {
            state.bytes = found->get<std::uint64_t>();
        }
    }
    return state;
}

// ---- Requests ----

std::optional<ZRHTTPClient::ProxySettings> proxySettings() {
    // A proxy without a host or with a port of 0 or less counts as none, so the requests then go
    // out without these settings.
    auto proxy = ZRCorePreferences::proxyWithPassword();
    if (!proxy || proxy->host.empty() || proxy->port <= 0) {
        return std::nullopt;
    }
    ZRHTTPClient::ProxySettings settings;
    settings.url = proxy->proxyURL();
    if (proxy->credentials) {
        settings.username = proxy->credentials->user;
        settings.password = proxy->credentials->password;
    }
    return settings;
}

// One client for all segment and document requests that bring none of their own. It is made at the
// first call and never destroyed, so threads still running at exit can use it. The provider reads
// the preferences whenever it is asked, so the client need not be made again after a change.
ZRHTTPClient& client() {
    static ZRHTTPClient* shared = [] {
        auto* made = new ZRHTTPClient();
        made->setProxyProvider([](const std::string&) { return proxySettings(); });
        return made;
    }();
    return *shared;
}

// Nothing for a 2xx answer. Statuses from 400 on go to ZRLinkProbe, and what is left, such as a
// 304, has no body to download and becomes invalidResponse.
std::optional<ZRError> errorFor(const ZRHTTPClient::Result& result) {
    if (!result.ok()) {
        return ZRLinkProbe::errorForHTTPClientError(*result.error);
    }
    const long status = result.response.statusCode;
    if (status >= 400) {
        return ZRLinkProbe::errorForStatus(status);
    }
    if (status / 100 != 2) {
        return ZRError(ZRError::ErrorType::invalidResponse,
                       Localized("The server gave an answer that cannot be downloaded") + " (" +
                           std::to_string(status) + ").");
    }
    return std::nullopt;
}

// Whether trying again may help: lost or refused connections, timeouts, server errors from 500 on,
// 408 (request timeout) and 429 (too many requests). A 404 or another kind of client error does
// not pass by waiting.
bool isPassing(const ZRHTTPClient::Result& result) {
    if (!result.ok()) {
        using Kind = ZRHTTPClient::Error::Kind;
        switch (result.error->kind) {
            case Kind::timeout:
            case Kind::cannotConnect:
            case Kind::connectionLost:
            case Kind::other:
                return true;
            default:
                return false;
        }
    }
    const long status = result.response.statusCode;
    return status >= 500 || status == 408 || status == 429;
}

// Fetches a small document whole into memory, with up to three attempts for passing failures.
// Links are refused by scheme before a request is made, and a null httpClient means the shared
// client.
std::variant<ZRHTTPClient::Response, ZRError> fetchDocument(const URL& url, const HeadersForURL& headers,
                                                            const std::function<bool()>& isCancelled,
                                                            ZRHTTPClient* httpClient,
                                                            std::size_t maximumBytes) {
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        return ZRError(ZRError::ErrorType::invalidLink,
                       Localized("Only http and https links can be downloaded."));
    }
    ZRHTTPClient& http = httpClient ? *httpClient : client();
    const auto stopped = [&] { return isCancelled && isCancelled(); };
    constexpr int kAttempts = 3;
    for (int attempt = 0;; ++attempt) {
        auto request = ZRHTTPClient::Request::get(url.absoluteString());
        if (headers) {
            request.headers = headers(url);
        }
        request.timeout = std::chrono::seconds(30);
        request.totalTimeout = std::chrono::seconds(120);
        bool tooLarge = false;
        std::string body;
        request.bodySink = [&](std::string_view bytes) {
            if (stopped()) {
                return false;
            }
            // Checked before the append, so body never holds more than maximumBytes even when the
            // server announces no length.
            if (body.size() + bytes.size() > maximumBytes) {
                tooLarge = true;
                return false;
            }
            body.append(bytes);
            return true;
        };
        auto result = http.performSynchronously(std::move(request));
        if (stopped()) {
            return cancelledError();
        }
        if (tooLarge) {
            return ZRError(ZRError::ErrorType::unsupportedContent,
                           Localized("The link leads to a file far too large for a stream's playlist."));
        }
        if (auto error = errorFor(result)) {
            if (isPassing(result) && attempt + 1 < kAttempts && pause(backoff(attempt), stopped)) {
                continue;
            }
            return *error;
        }
        // The sink took the bytes as they came, so they are put into the response here, where
        // callers expect them.
        result.response.body = std::move(body);
        return std::move(result.response);
    }
}

// Gives the key for a URL, fetching it at most once as long as that succeeds. _mutex guards the
// map for short moments, while _fetching is held through the request, so keys already known can be
// read meanwhile. Where both are held, _fetching is taken first; keep that order.
std::variant<ZRHLSDecryptor::Block, ZRError> KeyStore::key(const URL& url, const HeadersForURL& headers,
                                                           const std::function<bool()>& isCancelled) {
    const auto cached = [&]() -> std::optional<ZRHLSDecryptor::Block> {
        std::lock_guard lock(_mutex);
        if (auto found = _keys.find(url.absoluteString()); found != _keys.end()) {
            return found->second;
        }
        return std::nullopt;
    };
    if (auto key = cached()) {
        return *key;
    }
    std::lock_guard fetching(_fetching);
    // Looks again after the wait: when several workers need the same new key, the first fetches it
    // and the others find it here instead of sending their own requests.
    if (auto key = cached()) {
        return *key;
    }
    std::string bytes;
    // Such a URL carries the key itself and needs no request. One that cannot be read ends at the
    // length check below.
    if (url.scheme() == "data") {
        bytes = dataURLBytes(url).value_or("");
    } else {
        auto fetched = fetchDocument(url, headers, isCancelled, nullptr, 4096);
        if (auto* error = std::get_if<ZRError>(&fetched)) {
            return *error;
        }
        bytes = std::move(std::get<ZRHTTPClient::Response>(fetched).body);
    }
    // The block is filled by copying 16 bytes, so a shorter answer would be read past its end. A
    // wrong length often means an error page in place of the key. Nothing is stored then, and a
    // later call asks again.
    if (bytes.size() != 16) {
        return ZRError(ZRError::ErrorType::invalidResponse,
                       Localized("The stream's decryption key is not valid."));
    }
    ZRHLSDecryptor::Block key{};
    std::memcpy(key.data(), bytes.data(), key.size());
    std::lock_guard lock(_mutex);
    _keys.emplace(url.absoluteString(), key);
    return key;
}

// ---- Fetching a track ----

FetchResult fetch(int fd, const std::vector<Segment>& segments, TrackState state, const FetchOptions& options,
                  KeyStore& keys) {
    // Starts from the state given, so every early return still tells what is in the file.
    FetchResult result{state, std::nullopt, false};
    const std::size_t count = segments.size();
    if (state.segments >= count) {
        return result;
    }
    // This path runs on the calling thread without workers or window. fetchSegment positions the
    // file at state.bytes itself and cuts off what lies behind.
    if (count - state.segments == 1 && !segments.back().range && !segments.back().keyURL) {
        // One whole file left: straight into the track.
        std::atomic<bool> stop{false};
        Outcome outcome = fetchSegment(segments.back(), options, keys, stop, fd, state.bytes);
        if (auto* error = std::get_if<ZRError>(&outcome)) {
            result.error = *error;
            return result;
        }
        if (auto* written = std::get_if<std::uint64_t>(&outcome)) {
            result.state.bytes += *written;
        }
        // A segment that was left out counts as done too, with the bytes unchanged; otherwise a
        // resumed download would ask for it again.
        result.state.segments = count;
        if (options.onWritten) {
            options.onWritten(result.state.segments, result.state.bytes);
        }
        return result;
    }
    // Held between 1 and 16, whatever the options say. With one connection the window below is 4
    // segments, with six it is 12.
    const std::size_t connections = static_cast<std::size_t>(std::clamp(options.connections, 1, 16));
    // Segments fetched ahead of the one written wait in memory; this bounds them.
    const std::size_t window = std::max<std::size_t>(2 * connections, 4);

    // This mutex guards next, written, ready and failure. changed is signalled when a segment
    // arrives, when the window moves and when the work stops.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = state.segments;
    std::size_t written = state.segments;
    std::map<std::size_t, std::optional<std::string>> ready;  // nothing: left out
    std::optional<ZRError> failure;
    std::atomic<bool> stop{false};

    const auto worker = [&] {
        while (true) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex);
                // With 20 segments written and a window of 12, segments up to index 31 may be
                // started. A worker beyond that waits until the writer advances, so a slow disk or
                // one slow segment cannot fill the memory.
                changed.wait(lock, [&] { return stop.load() || next >= count || next < written + window; });
                if (stop.load() || next >= count) {
                    return;
                }
                index = next++;
            }
            // Runs without the lock, so that the other workers and the writer go on during the
            // transfer.
            Outcome outcome = fetchSegment(segments[index], options, keys, stop);
            std::lock_guard lock(mutex);
            if (auto* error = std::get_if<ZRError>(&outcome)) {
                // The first failure is kept. Workers broken off by stop return a cancelled error
                // of their own, which must not replace the real reason.
                if (!failure && !stop.load()) {
                    failure = *error;
                }
                stop = true;
            } else if (auto* bytes = std::get_if<std::string>(&outcome)) {
                ready.emplace(index, std::move(*bytes));
            } else {  // left out
                ready.emplace(index, std::nullopt);
            }
            changed.notify_all();
        }
    };
    // Declared after the state its workers use by reference, so it is destroyed before that state.
    // The callback wakes waiting workers and, through stop, breaks off transfers.
    BackgroundJob::Group workers("lumora-segments", [&] {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    });
    // No more workers than segments are left: with 3 remaining and 8 connections, 3 are started.
    for (std::size_t i = 0; i < std::min(connections, count - state.segments); ++i) {
        workers.add(worker);
    }

    // The calling thread is the one that writes, strictly in list order, while segments may arrive
    // in any order. It alone changes written, so it can read it here without the lock.
    while (written < count) {
        std::optional<std::string> bytes;
        {
            std::unique_lock lock(mutex);
            // The wait ends after 100 ms at the latest, so isCancelled and shouldEnd are asked
            // even when no segment arrives.
            changed.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return failure.has_value() || ready.count(written) > 0; });
            if (failure) {
                break;
            }
            if (options.isCancelled && options.isCancelled()) {
                failure = cancelledError();
                break;
            }
            auto found = ready.find(written);
            if (found == ready.end()) {
                // Asked here only while the next segment is still missing; one that is ready is
                // written first. ended tells the caller that the list was cut short on purpose and
                // not by a failure.
                if (options.shouldEnd && options.shouldEnd()) {
                    result.ended = true;
                    break;
                }
                continue;
            }
            // Taken out of the map under the lock and written without it, so workers can hand in
            // segments during a slow write.
            bytes = std::move(found->second);
            ready.erase(found);
        }
        if (bytes) {
            int code = 0;
            // On failure the state does not count this segment, though part of it may be in the
            // file. openTrack cuts that part off when the download is continued.
            if (!writeAll(fd, *bytes, code)) {
                std::lock_guard lock(mutex);
                failure = writeError(options.file, code);
                break;
            }
            result.state.bytes += bytes->size();
        }
        {
            std::lock_guard lock(mutex);
            // Moves the window on by one and wakes the workers waiting for room.
            ++written;
            changed.notify_all();
        }
        result.state.segments = written;
        // Called after the bytes are written, so a state saved from here does not count more than
        // was handed to the file.
        if (options.onWritten) {
            options.onWritten(result.state.segments, result.state.bytes);
        }
        // The check for written < count keeps a list that was finished from being marked as ended
        // early.
        if (written < count && options.shouldEnd && options.shouldEnd()) {
            result.ended = true;
            break;
        }
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        result.error = failure;
        changed.notify_all();
    }
    // The workers use the locals of this function by reference, so it must not return before the
    // last one has left.
    workers.wait();
    return result;
}

// Opens the track for reading and writing without emptying it and leaves the position where fetch
// goes on. The state may be reset through the reference, so use it as it is after the call. On
// success the caller owns the descriptor and has to close it.
std::variant<int, ZRError> openTrack(const fs::path& path, TrackState& state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return writeError(path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may change errno.
        const int code = errno;
        ::close(fd);
        return writeError(path, code);
    }
    if (static_cast<std::uint64_t>(info.st_size) < state.bytes) {
        state = TrackState();  // less than was counted: start over
    }
    // Cuts off what was written but not counted. With 1000 bytes counted, a file of 1200 is cut to
    // 1000, while a file of 900 was reset above and starts again from 0.
    if (::ftruncate(fd, static_cast<off_t>(state.bytes)) != 0 ||
        ::lseek(fd, static_cast<off_t>(state.bytes), SEEK_SET) < 0) {
        const int code = errno;
        ::close(fd);
        return writeError(path, code);
    }
    return fd;
}

// ---- Downloads ----

json encodeQualities(const ZRDownloadQualities& qualities, const std::optional<ZRVideoQuality>& selected) {
    json record = json::object();
    const auto list = [](const std::vector<ZRVideoQuality>& qualities) {
        json array = json::array();
        for (const auto& quality : qualities) {
            array.push_back(quality.encoded());
        }
        return array;
    };
    record["video"] = list(qualities.videoQualities);
    record["audio"] = list(qualities.audioOnlyQualities);
    if (selected) {
        record["selected"] = selected->encoded();
    }
    return record;
}

// Reads what encodeQualities wrote. A record that is no object gives empty lists, and an entry
// that cannot be read is left out without losing the others.
std::pair<ZRDownloadQualities, std::optional<ZRVideoQuality>> decodeQualities(const json& record) {
    std::pair<ZRDownloadQualities, std::optional<ZRVideoQuality>> decoded;
    if (!record.is_object()) {
        return decoded;
    }
    const auto list = [&record](const char* key, std::vector<ZRVideoQuality>& into) {
        if (auto found = record.find(key); found != record.end() && found->is_array()) {
            for (const auto& entry : *found) {
                if (auto quality = ZRVideoQuality::decoded(entry)) {
                    into.push_back(std::move(*quality));
                }
            }
        }
    };
    list("video", decoded.first.videoQualities);
    list("audio", decoded.first.audioOnlyQualities);
    if (auto found = record.find("selected"); found != record.end()) {
        decoded.second = ZRVideoQuality::decoded(*found);
    }
    return decoded;
}

// The returned function holds copies of all it needs, so fetch's workers can call it on their own
// threads without touching the download.
HeadersForURL headersFor(const ZRDownloader& download, const std::optional<ZRVideoQuality>& quality) {
    const auto referer = download.refererURL();
    const auto cookies = download.cookies();
    const auto host = download.url().host();
    std::vector<std::pair<std::string, std::string>> extra;
    if (quality) {
        extra = quality->additionalHeaderFields;
    }
    return [referer, cookies, host, extra](const URL& url) {
        ZRHTTPHeaders headers = ZRLinkProbe::requestHeaders(url, referer, cookies, host);
        for (const auto& [name, value] : extra) {
            // A line break in a value, or a colon in a name, would change the structure of the
            // request's header lines, so such a field is left out.
            if (name.find_first_of(":\r\n") == std::string::npos &&
                value.find_first_of("\r\n") == std::string::npos) {
                headers.set(name, value);
            }
        }
        return headers;
    };
}

std::string titleFromURL(const URL& url) {
    static const char* const kGenericNames[] = {"index",     "master",     "playlist", "manifest", "stream",
                                                "chunklist", "prog_index", "media",    "video",    "main"};
    const auto baseName = [](const std::string& component) {
        const auto dot = component.rfind('.');
        // A dot in first place does not start an extension, so ".hidden" stays whole.
        return dot == std::string::npos || dot == 0 ? component : component.substr(0, dot);
    };
    URL current = url;
    for (int depth = 0; depth < 3; ++depth) {
        const std::string component = current.lastPathComponent();
        if (component.empty() || component == "/") {
            break;
        }
        const std::string name = baseName(component);
        const std::string lower = ZRString::lowercasedASCII(name);
        const bool generic = std::any_of(std::begin(kGenericNames), std::end(kGenericNames),
                                         [&](const char* word) { return lower == word; }) ||
                             std::all_of(lower.begin(), lower.end(),
                                         [](char c) { return (c >= '0' && c <= '9') || c == '_'; });
        if (!generic && !name.empty()) {
            return name;
        }
        current = current.deletingLastPathComponent();
    }
    return url.host().value_or(Localized("Stream"));
}

std::optional<fs::path> destinationFolder(const ZRDownloader& download) {
    fs::path path = download.destinationFolder();
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

// Estimates the whole size from the segments done: 3 of 12 segments with 6,000,000 bytes give
// 24,000,000 expected and a fraction of 0.25. Before the first segment there is no estimate.
ZRDownloader::Progress segmentProgress(std::size_t done, std::size_t total, std::uint64_t bytes,
                                       double speed) {
    std::optional<std::uint64_t> expected;
    if (done > 0 && total > 0) {
        // When all segments are done the real count is used. Before that, double keeps the product
        // of bytes and total from overflowing.
        expected = done >= total
                       ? bytes
                       : static_cast<std::uint64_t>(static_cast<double>(bytes) * static_cast<double>(total) /
                                                    static_cast<double>(done));
    }
    ZRDownloader::Progress progress = ZRDownloader::Progress::make(bytes, expected, speed);
    // Set after make, so the bar follows the count of segments and not the estimated size, which
    // changes with each segment.
    progress.fraction = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0;
    return progress;
}

// Keeps the byte counts of the finished download but clears speed and remaining time, which do not
// apply to the conversion. The percentage is cut, not rounded: 0.429 shows as 42%.
ZRDownloader::Progress conversionProgress(ZRDownloader::Progress base, const ZRFFmpeg::Progress& converted) {
    base.fraction = converted.fraction;
    base.bytesPerSecond = 0;
    base.remainingSeconds.reset();
    base.text = Localized("Converting...");
    if (converted.fraction > 0) {
        base.text += ' ';
        base.text += std::to_string(static_cast<int>(converted.fraction * 100));
        base.text += '%';
    }
    return base;
}

// Makes the finished file from the tracks. A single track that needs no conversion is moved as it
// is, so output.extension must then fit its content. On an error or a cancel the tracks stay in
// the working folder.
std::variant<fs::path, ZRError> makeFile(const Output& output) {
    if (output.tracks.empty()) {
        return ZRError(ZRError::ErrorType::unsupportedContent, Localized("The stream has no data."));
    }
    fs::path finished = output.tracks.front();
    if (output.convert || output.tracks.size() > 1) {
        const fs::path converted = output.workingFolder / ("output." + output.extension);
        std::error_code ignored;
        // Clears what an earlier run that broke off may have left under this name.
        fs::remove(converted, ignored);
        ZRFFmpeg::Options options;
        options.isCancelled = output.isCancelled;
        options.onProgress = output.onProgress;
        if (output.duration > 0) {
            options.expectedSeconds = output.duration;
        }
        if (auto error = ZRFFmpeg::remux(output.tracks, converted, options, output.reencode)) {
            fs::remove(converted, ignored);
            return *error;
        }
        finished = converted;
    }
    // The last chance to cancel: after this the file appears in the user's folder.
    if (output.isCancelled && output.isCancelled()) {
        return cancelledError();
    }
    const std::string name = ZRPathUtilities::sanitizedFileName(output.title, output.extension);
    auto placed = moveIntoPlace(finished, output.destination, name);
    // The working folder, with its tracks, is deleted only after the move succeeded. Until then it
    // holds the only copy of the data.
    if (std::holds_alternative<fs::path>(placed)) {
        std::error_code ignored;
        fs::remove_all(output.workingFolder, ignored);
    }
    return placed;
}

// ---- Files ----

std::vector<ZRDownloader::PartialData> partialTracks(const fs::path& workingFolder,
                                                     const std::string& title) {
    // Tells the container from the first bytes, as the names end in ".part". "ftyp" stands at byte
    // 4, after the four bytes of the box's size. A file that is unknown, too short or unreadable
    // is called "ts".
    const auto extensionOf = [](const fs::path& file, bool alone) -> std::string {
        char head[8] = {};
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t count = fd >= 0 ? ::read(fd, head, sizeof head) : -1;
        if (fd >= 0) {
            ::close(fd);
        }
        if (count == 8 && std::memcmp(head + 4, "ftyp", 4) == 0) {
            return alone ? "m4a" : "mp4";
        }
        if (count >= 4 && std::memcmp(head, "\x1A\x45\xDF\xA3", 4) == 0) {
            return "webm";
        }
        return "ts";
    };
    std::vector<ZRDownloader::PartialData> tracks;
    std::error_code code;
    const fs::path video = workingFolder / "video.part";
    const fs::path audio = workingFolder / "audio.part";
    // On failure file_size returns the largest possible number, which is above 0, so a missing
    // file is told by the code alone. Each call sets the code anew.
    const bool hasVideo = fs::file_size(video, code) > 0 && !code;
    const bool hasAudio = fs::file_size(audio, code) > 0 && !code;
    if (hasVideo) {
        tracks.push_back({video, title, extensionOf(video, false)});
    }
    if (hasAudio) {
        // The addition to the title keeps the two names apart when both tracks are offered.
        tracks.push_back(
            {audio, hasVideo ? title + " (" + Localized("audio") + ")" : title, extensionOf(audio, true)});
    }
    return tracks;
}

// Builds the path without touching the disk; workingDirectory makes the folder.
fs::path workingDirectoryPath(const std::string& uuid) {
    return ZRPathUtilities::partialDownloadsDirectory() / (uuid + ".stream");
}

std::variant<fs::path, ZRError> workingDirectory(const std::string& uuid) {
    const fs::path folder = workingDirectoryPath(uuid);
    try {
        // Mode 0700 keeps the unfinished download readable by the user alone.
        ZRFileUtilities::createDirectories(folder, 0700);
    } catch (const ZRFileUtilities::Error& error) {
        return ZRError(ZRError::ErrorType::fileSystem,
                       Localized("The engine's folder cannot be made.") + " (" + error.path().string() + ")");
    }
    return folder;
}

std::variant<fs::path, ZRError> moveIntoPlace(const fs::path& file, const fs::path& folder,
                                              const std::string& wantedName) {
    try {
        ZRFileUtilities::createDirectories(folder, 0755);
    } catch (const ZRFileUtilities::Error& error) {
        return ZRError(ZRError::ErrorType::fileSystem, Localized("The destination folder cannot be made.") +
                                                           " (" + error.path().string() + ")");
    }
    try {
        // The tracks were created with mode 0600; the finished file gets the usual 0644 on its way
        // out of the working folder.
        return ZRFileUtilities::moveIntoFolder(file, folder, wantedName, 0644);
    } catch (const ZRFileUtilities::Error& error) {
        // Passes on the system's code, so a disk that fills up during the move is reported as
        // diskFull here too.
        return fileError(Localized("The file could not be moved into place."), error.path(),
                         error.code().value());
    }
}

// ---- Progress ----

double ProgressMeter::sample() {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - _last).count();
    // Over a very short span the division would give wild or infinite speeds, so the last value is
    // returned and the span goes on growing.
    if (seconds < 0.05) {
        return _speed;
    }
    const std::uint64_t bytes = _received.load(std::memory_order_relaxed);
    // Should the count have gone back, the difference is 0 instead of a huge unsigned number.
    const double current = static_cast<double>(bytes - std::min(bytes, _lastBytes)) / seconds;
    // The first measurement is taken whole. After that a new one weighs 30%: from 1000 and a
    // measured 2000 comes 1300.
    _speed = _speed == 0 ? current : _speed * 0.7 + current * 0.3;
    _last = now;
    _lastBytes = bytes;
    return _speed;
}

}  // namespace ZRSegmentedDownload
