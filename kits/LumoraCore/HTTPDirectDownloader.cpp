/*
 * Fetches one file over HTTP or HTTPS with libcurl into a partial file and then moves it into the
 * destination folder under its final name. startTransfer() copies the settings and the resume
 * state into a Job, whose run() works on a background thread, either with single requests through
 * attempt() or with several ranged requests through runParts(), and ends in finalize() or a
 * reported failure. The job reaches the downloader through a weak pointer and sends its operation
 * number with what it reports. What both sides share is _resume, guarded by _mutex: the job
 * publishes its copy there, and encodeTransferState() writes it to the queue record. A stopped job
 * is kept as _previousJob, and the next job is launched behind it, so that two do not write to the
 * same partial file.
 */
#include "LumoraCore/HTTPDirectDownloader.h"

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/FileNameTokenizer.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRSegmentedDownload.h"
#include "ZRCore/BackgroundJob.h"
#include "ZRCore/CurlSetup.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);  // about ten events a second
// A transfer cut off is continued while it gets somewhere: it ends after two
// attempts in a row, or twenty in all, that brought no new bytes.
constexpr int kMaximumFruitlessAttemptsInARow = 2;
// Unlike the count in a row, this one is not set back by progress: a part that gains bytes on one
// attempt and none on the next, over and over, ends at its twentieth empty attempt.
constexpr int kMaximumFruitlessAttempts = 20;
// Files from this size on are fetched in parts when the server allows it.
constexpr std::uint64_t kChunkedDownloadThreshold = 8'000'000;
// Bounds how many parts a small file is cut into. At the threshold, 8,000,000 / 1,048,576 gives 7,
// so such a file gets at most seven parts even when sixteen connections are allowed.
constexpr std::uint64_t kMinimumPartLength = 1 << 20;

// Reads a whole field as an unsigned decimal number, blanks around it allowed. Anything left over
// makes it empty rather than a partial value: "200" gives 200, while "12a", "-1", "*", an empty
// text and a number too large for 64 bits give nullopt. Callers treat that as "the server did not
// say".
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    text = std::string_view(text.data(), text.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The position of the first byte sent and the length of the whole file. The total stays empty when
// the server writes "*" for it.
struct ContentRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> total;
};

// "bytes 100-199/200"
std::optional<ContentRange> parseContentRange(std::string_view value) {
    const auto space = value.find(' ');
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (space == std::string_view::npos || dash == std::string_view::npos ||
        slash == std::string_view::npos || dash < space) {
        return std::nullopt;
    }
    auto first = parseNumber(value.substr(space + 1, dash - space - 1));
    if (!first) {
        return std::nullopt;
    }
    return ContentRange{*first, parseNumber(value.substr(slash + 1))};
}

// The code is an errno value that the caller takes at the failing call, because building the
// message may itself change errno.
ZRError fileError(ZRError::ErrorType type, const std::string& what, const fs::path& path, int code) {
    return ZRError(type, what + " (" + path.string() + ": " + std::strerror(code) + ")");
}

ZRError writeError(const fs::path& path, int code) {
    return ZRSegmentedDownload::fileError(Localized("The download could not be written."), path, code);
}

// Takes what follows the last dot as an extension only if it is one to five characters long.
// "archive.tar.gz" gives "gz"; ".profile", "name." and "Part 1. The beginning" give nothing, the
// last because the text after the dot is too long for an extension.
std::string fileNameExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 6) {
        return {};
    }
    return name.substr(dot + 1);
}

// Cuts only what fileNameExtension() recognises, together with its dot: "movie.mp4" has 9
// characters, less 3 and 1, which leaves "movie". A name without a recognised extension comes back
// whole.
std::string withoutExtension(const std::string& name) {
    const std::string extension = fileNameExtension(name);
    return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

// The cases listed are the formats whose extension is spelled out here; the others use their own
// name in lower case. An unknown type gives an empty text, and the file is then left without an
// extension from this source.
std::string extensionForContentType(const std::string& type) {
    const auto format = ZRVideoQuality::formatFromString(type);
    switch (format) {
        case ZRVideoQuality::Format::unknown:
            return {};
        case ZRVideoQuality::Format::hls:
            return "m3u8";
        case ZRVideoQuality::Format::dash:
            return "mpd";
        case ZRVideoQuality::Format::threeGP:
            return "3gp";
        case ZRVideoQuality::Format::jpeg:
            return "jpg";
        default:
            return ZRString::lowercasedASCII(ZRVideoQuality::stringValue(format));
    }
}

// The mark a finished file carries from its download: the one way to tell it,
// after a crash, from a file of the same name and size.
constexpr const char* kFinishedMarkAttribute = "user.lumora.download";

// The download's identifier, a line break and the validator, the entity tag before the date as in
// the requests. finalize() writes this text and fileFinishedByEarlierRun() compares it byte for
// byte, so a change of its form makes files marked earlier unrecognisable.
template <class Resume>
std::string finishedMark(const std::string& uuid, const Resume& resume) {
    return uuid + "\n" + (!resume.etag.empty() ? resume.etag : resume.lastModified);
}

// The finished file's name (through the file-name template) and extension:
// the title is one the user gave, else the server's name, else the title,
// else the link's.
std::pair<std::string, std::string> finishedFileName(const ZRDownloader& download,
                                                     const std::optional<std::string>& serverFileName,
                                                     const std::string& contentType, const URL& link) {
    // Used when the file is finished, when a failed transfer's partial data is described and when
    // a file from an earlier run is searched for. The search depends on getting the same name
    // again from the same metadata and server answers.
    const ZRDownloader::Metadata metadata = download.metadata();
    const std::string urlName = link.lastPathComponent();
    std::string name;
    bool nameIsTitle = false;
    if (metadata.hasCustomTitle && metadata.title && !metadata.title->empty()) {
        name = *metadata.title;
        nameIsTitle = true;
    } else if (serverFileName) {
        name = *serverFileName;
    } else if (metadata.title && !metadata.title->empty()) {
        name = *metadata.title;
        nameIsTitle = true;
    } else if (!urlName.empty() && urlName != "/") {
        name = urlName;
    } else {
        name = Localized("Download");
        nameIsTitle = true;
    }
    // A title gets the file's extension; a file's own name keeps its own.
    std::string extension;
    // A title may contain a dot that begins no extension: in "Vol. 2" the text after the dot would
    // pass as one. So a title is kept whole and its extension is looked for elsewhere.
    if (nameIsTitle || fileNameExtension(name).empty()) {
        // The server's own name is asked first, then the link's, then the content type. If none of
        // them helps, the extension stays empty.
        if (serverFileName) {
            extension = fileNameExtension(*serverFileName);
        }
        if (extension.empty()) {
            extension = fileNameExtension(urlName);
        }
        if (extension.empty()) {
            extension = extensionForContentType(contentType);
        }
    } else {
        // The extension is read before the name is shortened, since afterwards it is gone.
        // "movie.mp4" is passed on as "movie" and "mp4", so the template works on the bare name.
        extension = fileNameExtension(name);
        name = withoutExtension(name);
    }
    return {FileNameTokenizer::baseName(download, name, serverFileName.value_or(urlName)), extension};
}

// Turns a failed request's code into the engine's error. The two codes handled here become
// invalidLink, which run() does not try again; the others go through the shared mapping, whose
// network type is what lets run() continue a transfer.
ZRError errorForCurl(CURLcode code, const char* errorBuffer = nullptr) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The link itself is http or https: only a redirect leads elsewhere.
            return ZRError(ZRError::ErrorType::invalidLink,
                           Localized("The server redirected to an address that is not http or https."));
        case CURLE_URL_MALFORMAT:
            return ZRError(ZRError::ErrorType::invalidLink, Localized("The link is not a valid address."));
        default:
            break;
    }
    auto failure = CurlSetup::error(code, errorBuffer);
    return failure ? ZRLinkProbe::errorForHTTPClientError(*failure)
                   : ZRError(ZRError::ErrorType::unknown, Localized("The download failed."));
}

// Only declared here, while Job already holds a unique_ptr to PartsInFlight. For that reason Job's
// destructor is defined further down, where the full type is known.
struct PartTransfer;
// The parts of a transfer under way, and their workers.
struct PartsInFlight;

}  // namespace

// ---- The transfer ----

struct HTTPDirectDownloader::Job : BackgroundJob {
    Job() : BackgroundJob("lumora-http") {}
    ~Job() override;

    // Set on the main thread before the job is launched.
    std::weak_ptr<HTTPDirectDownloader> owner;
    // The number of the transfer this job belongs to. It goes with each report, so that
    // updateResumeState() can drop, on the main thread, the changes of a transfer that has since
    // been replaced.
    std::uint64_t operation = 0;
    std::string url;
    std::string cookieHost;
    std::optional<std::string> cookies;
    std::optional<std::string> referer;
    std::optional<ZRHTTPClient::ProxySettings> proxy;
    // Counted in units of 1024 bytes per second. Unset, zero or negative means no limit.
    std::optional<std::int64_t> throttleKilobytes;
    bool chunkedDownloads = true;  // areChunkedDownloadsEnabled
    // startTransfer() keeps this between 1 and 16; with 1, canUseParts() refuses a transfer in
    // parts.
    int connections = 4;
    fs::path partialPath;
    fs::path destinationFolder;
    // The job's own copy, changed without a lock on the job's thread and handed over whole by
    // publishResume(). Part workers read its validators while they run, so those must not change
    // until the workers have ended.
    ResumeState resume;
    ProbeAnswer probed;
    // A job ran before this one: what it got to is read again when this one begins.
    bool refreshResume = false;

    // The worker's own.
    int fd = -1;
    std::uint64_t offset = 0;    // bytes on disk when the request went out
    std::uint64_t received = 0;  // body bytes of this request written
    // Zero until a status line has been read.
    long status = 0;
    // Set once acceptResponse() has agreed to the response. Until then nothing may be written to
    // the file.
    bool bodyAccepted = false;
    // The length of this response's body, not of the file: for a request that continues from byte
    // 5,000 of 8,000 it is 3,000.
    std::optional<std::uint64_t> contentLength;
    std::optional<std::string> contentRange;
    std::optional<std::string> contentDisposition;
    std::string contentType;
    std::string etag;
    std::string lastModified;
    bool acceptRanges = false;
    // The length of the whole file, empty while the server has not told it. finalize() compares
    // the file on disk with it.
    std::optional<std::uint64_t> total;
    // The callbacks can tell libcurl only that they stop, not why, so they leave the reason here.
    // attempt() looks at it before libcurl's own code, which would just say that writing failed.
    std::optional<ZRError> failure;
    Clock::time_point lastReport;
    std::uint64_t bytesAtLastReport = 0;
    // Bytes per second, smoothed by report(); zero stands for "not measured yet".
    double speed = 0;
    // The transfer in parts: set when a whole-file answer shows it can be done.
    bool switchToParts = false;
    // Once set, the size of the partial file says nothing about progress, because the file has its
    // full length from the start. onDisk() then counts partBytes instead.
    bool inParts = false;
    bool partsRefused = false;  // the server answered a part with the whole file
    // The sum of all parts' bytes. The workers add to it while the job's thread reads it for the
    // progress reports.
    std::atomic<std::uint64_t> partBytes{0};
    // Begun while the first request still runs: it goes on as the first part.
    std::unique_ptr<PartsInFlight> parts;

    void run() override;
    void failed(const std::string& what) override {
        closeFile();
        fail(ZRError(ZRError::ErrorType::unknown, what));
    }
    void closeFile() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    bool attempt(CURL* easy, bool& madeProgress, bool& retryFromZero);
    // Every request's settings; the header list is the caller's to free.
    curl_slist* configure(CURL* easy, const std::string& range, char* errorBuffer, curl_off_t maximumSpeed);
    bool canUseParts(std::uint64_t length) const;
    // Takes the probe's answer for a transfer from zero when it allows parts.
    bool adoptProbedParts();
    // The parts' transfer; false with `failure` set, or when cancelled, or
    // with retryFromZero when the file changed meanwhile.
    bool runParts(bool& retryFromZero);
    // Lays out the parts and starts the workers of all but the first
    // `skipped`; false with `failure` set.
    bool beginParts(std::size_t skipped);
    void runPart(PartsInFlight& run, PartTransfer* part);
    // The downloader may already be gone, since the job holds it only weakly; then there is nobody
    // left to tell and nothing happens.
    void publishResume() {
        if (auto downloader = owner.lock()) {
            downloader->updateResumeState(operation, resume);
        }
    }
    void finalize();
    void report(bool force);
    void fail(const ZRError& error) {
        if (auto downloader = owner.lock()) {
            downloader->reportFailure(operation, error);
        }
    }
    std::uint64_t onDisk() const { return inParts ? partBytes.load() : offset + received; }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    // libcurl takes any return value other than the block's length as the wish to end the request.
    // Returning 0 is how these methods refuse a response, stop after a failed write or react to
    // cancelling.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static int onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    bool acceptResponse();
    // The first request's body once it became the first part; 0 at its end.
    std::size_t onFirstPartBody(char* data, std::size_t length);
};

// libcurl hands over one header line at a time, for each response on the way including redirects.
// What remains in the fields when the body begins therefore belongs to the last response.
std::size_t HTTPDirectDownloader::Job::onHeader(char* data, std::size_t size, std::size_t count,
                                                void* pointer) {
    auto* job = static_cast<Job*>(pointer);
    const std::size_t length = size * count;
    // The data has no terminating null character, so its length has to be carried along.
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or a 100): forget the last one's fields.
        job->status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // The code is the three characters after the first space, which suits both "HTTP/1.1
            // 206 Partial Content" and "HTTP/2 200". Anything that is no number there becomes 0,
            // which acceptResponse() refuses.
            job->status = static_cast<long>(parseNumber(line.substr(space + 1, 3)).value_or(0));
        }
        job->contentLength.reset();
        job->contentRange.reset();
        job->contentDisposition.reset();
        job->contentType.clear();
        job->etag.clear();
        job->lastModified.clear();
        job->acceptRanges = false;
        return length;
    }
    const auto colon = line.find(':');
    // The blank line that ends the header fields comes through here too.
    if (colon == std::string_view::npos) {
        return length;
    }
    // Header names are compared in lower case because servers spell them differently, and HTTP/2
    // sends them in lower case anyway.
    const std::string name = ZRString::lowercasedASCII(line.substr(0, colon));
    std::string value = ZRString::trimmingWhitespaceAndNewlines(line.substr(colon + 1));
    if (name == "content-length") {
        job->contentLength = parseNumber(value);
    } else if (name == "content-range") {
        job->contentRange = value;
    } else if (name == "content-disposition") {
        job->contentDisposition = value;
    } else if (name == "content-type") {
        // Parameters are cut off: "Text/HTML; charset=utf-8" becomes "text/html". Without a
        // semicolon the search gives npos and the whole value is taken.
        job->contentType = ZRString::lowercasedASCII(value.substr(0, value.find(';')));
        job->contentType = ZRString::trimmingWhitespaceAndNewlines(job->contentType);
    } else if (name == "etag") {
        job->etag = value;
    } else if (name == "last-modified") {
        job->lastModified = value;
    } else if (name == "accept-ranges") {
        // A server that says "none" is thereby taken as one without ranges.
        job->acceptRanges = ZRString::lowercasedASCII(value).find("bytes") != std::string::npos;
    }
    return length;
}

// Decides, at the first byte of the final response, where its body goes.
bool HTTPDirectDownloader::Job::acceptResponse() {
    // Called by onBody() at the first block, or by attempt() when a response had no body. On
    // false, either failure holds the reason or switchToParts is set and the request was ended on
    // purpose.
    if (status >= 400) {
        failure = ZRLinkProbe::errorForStatus(status);
        return false;
    }
    // The answer must begin exactly where the file on disk ends. With 5,000 bytes there, the
    // request was "5000-" and only a range starting at 5000 fits; any other would put bytes in the
    // wrong place.
    if (status == 206) {
        const auto range = contentRange ? parseContentRange(*contentRange) : std::nullopt;
        if (!range || range->first != offset) {
            failure = ZRError(ZRError::ErrorType::invalidResponse,
                              Localized("The server sent another part of the file than was asked for."));
            return false;
        }
        total = range->total;
        // The answer itself proves that ranges work, whether or not the server announced them.
        resume.acceptsRanges = true;
    } else if (status / 100 == 2) {
        if (offset > 0) {
            // The server sends the whole file (no ranges, or the file changed):
            // what we have is of no use.
            if (::ftruncate(fd, 0) != 0) {
                failure = writeError(partialPath, errno);
                return false;
            }
            // The position is set back as well, since the lseek() below and onDisk() both start
            // from it.
            offset = 0;
        }
        total = contentLength;
        resume.acceptsRanges = acceptRanges;
        // Parts need a known length to divide and a validator for If-Range, without which a file
        // that changed between two parts would go unnoticed.
        if (offset == 0 && acceptRanges && contentLength && (!etag.empty() || !lastModified.empty()) &&
            canUseParts(*contentLength)) {
            // These are set before beginParts() is called: it reads the length from resume, and
            // the requests of its workers read the validators there.
            resume.etag = etag;
            resume.lastModified = lastModified;
            resume.expectedLength = contentLength;
            if (throttleKilobytes && *throttleKilobytes > 0) {
                // This request's speed cannot become a part's share: the parts start afresh.
                switchToParts = true;
                return false;
            }
            // This request goes on as the first part; the others start beside it.
            resume.parts.clear();
            // The argument leaves out the first part, whose bytes this very request is already
            // delivering from position 0.
            if (!beginParts(1)) {
                return false;
            }
            // Here the flag does not end the request. It tells attempt() and run(), once the
            // request is over, that runParts() has to see the transfer through.
            switchToParts = true;
            bodyAccepted = true;
            return true;
        }
    } else {
        failure = ZRError(ZRError::ErrorType::invalidResponse,
                          Localized("The server gave an answer that cannot be downloaded") + " (" +
                              std::to_string(status) + ").");
        return false;
    }
    // Neither a truncation nor a new request moves the file position. Without this step, a restart
    // from zero would go on writing at the old position and leave a gap of zeros before it.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        failure = writeError(partialPath, errno);
        return false;
    }
    // The two validators are replaced together, so that they describe the same answer. A partial
    // answer without any keeps the known ones, as the server has just matched them; a whole file
    // without any clears them, since the old ones belong to other content.
    if (!etag.empty() || !lastModified.empty()) {
        resume.etag = etag;
        resume.lastModified = lastModified;
    } else if (status == 200) {
        resume.etag.clear();
        resume.lastModified.clear();
    }
    resume.expectedLength = total;
    if (contentDisposition) {
        resume.serverFileName = ZRPathUtilities::fileNameFromContentDisposition(*contentDisposition);
    }
    if (!contentType.empty()) {
        resume.contentType = contentType;
    }
    // Published before the first block is written, so that the downloader knows the validator by
    // the time there is data that could be continued.
    if (auto downloader = owner.lock()) {
        downloader->updateResumeState(operation, resume);
    }
    bodyAccepted = true;
    return true;
}

std::size_t HTTPDirectDownloader::Job::onBody(char* data, std::size_t size, std::size_t count,
                                              void* pointer) {
    auto* job = static_cast<Job*>(pointer);
    const std::size_t length = size * count;
    // Checked for each block, so that cancelling takes effect without waiting for the request's
    // end.
    if (job->isCancelled()) {
        return 0;
    }
    if (!job->bodyAccepted) {
        if (job->status / 100 == 3) {
            return length;  // a redirect's own body
        }
        if (!job->acceptResponse()) {
            return 0;
        }
    }
    // Asked after acceptResponse(), which may just have created the parts: the block in hand is
    // then already the first part's. From here on this request must not use write(), whose file
    // position is not meant for parts.
    if (job->parts) {
        return job->onFirstPartBody(data, length);
    }
    std::size_t done = 0;
    // write() may take fewer bytes than offered, so the rest is offered again until the block is
    // on its way. An interruption by a signal is no failure and is simply repeated.
    while (done < length) {
        const ssize_t written = ::write(job->fd, data + done, length - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            job->failure = writeError(job->partialPath, errno);
            return 0;
        }
        done += static_cast<std::size_t>(written);
    }
    const bool first = job->received == 0;
    job->received += length;
    if (first) {
        job->report(true);  // the first bytes are news at once
    }
    return length;
}

// libcurl calls this about once a second even when no data arrives, so a silent connection can be
// cancelled too. A value other than 0 ends the request.
int HTTPDirectDownloader::Job::onTick(void* pointer, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<Job*>(pointer);
    if (job->isCancelled()) {
        return 1;
    }
    job->report(false);
    return 0;
}

void HTTPDirectDownloader::Job::report(bool force) {
    const auto now = Clock::now();
    const auto elapsed = now - lastReport;
    if (!force && elapsed < kProgressInterval) {
        return;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const std::uint64_t bytes = onDisk();
    // After a restart from zero there are fewer bytes than at the last report; the unsigned
    // difference would then wrap round to a huge speed. The check on the time keeps a division by
    // zero out.
    if (seconds > 0 && bytes >= bytesAtLastReport) {
        const double current = static_cast<double>(bytes - bytesAtLastReport) / seconds;
        // The first measurement counts as it is, later ones by three tenths: with 1,000,000 so far
        // and 2,000,000 now, the result is 700,000 + 600,000 = 1,300,000 bytes a second. The
        // figure thus follows changes without jumping.
        speed = speed == 0 ? current : speed * 0.7 + current * 0.3;
    }
    lastReport = now;
    bytesAtLastReport = bytes;
    if (auto downloader = owner.lock()) {
        downloader->reportProgress(operation, Progress::make(bytes, total, speed));
    }
}

// Shared by attempt() and the part workers, which may call it at the same time, so it only reads
// the job's fields. libcurl does not copy the header list or the error buffer: both must last
// until the request is over, and the caller frees the list.
curl_slist* HTTPDirectDownloader::Job::configure(CURL* easy, const std::string& range, char* errorBuffer,
                                                 curl_off_t maximumSpeed) {
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("User-Agent: " + ZRDownloader::defaultUserAgent()).c_str());
    if (referer) {
        headers = curl_slist_append(headers, ("Referer: " + *referer).c_str());
    }
    if (cookies) {
        // libcurl keeps a custom Cookie header from hosts a redirect leads to.
        headers = curl_slist_append(headers, ("Cookie: " + *cookies).c_str());
    }
    if (!range.empty()) {
        // If-Range asks for the range only while the file still matches the validator; otherwise
        // the server sends the whole file with status 200. Both acceptResponse() and
        // PartTransfer::onBody() read a 200 in that sense.
        const std::string& validator = !resume.etag.empty() ? resume.etag : resume.lastModified;
        headers = curl_slist_append(headers, ("If-Range: " + validator).c_str());
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    CurlSetup::apply(easy,
                     {.connectTimeout = std::chrono::seconds(30),
                      .stallTimeout = std::chrono::seconds(60),
                      .proxy = proxy},
                     errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (!range.empty()) {
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
    if (maximumSpeed > 0) {
        curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, maximumSpeed);
    }
    return headers;
}

// Makes one request that continues the partial file from its end. True means that all bytes are
// there. On false, failure holds the reason unless the job was cancelled, switchToParts is set or
// retryFromZero asks for a new start.
bool HTTPDirectDownloader::Job::attempt(CURL* easy, bool& madeProgress, bool& retryFromZero) {
    // Clears the options of the request before but keeps the handle's open connections, so that a
    // further request to the same server can use them again.
    curl_easy_reset(easy);
    status = 0;
    received = 0;
    bodyAccepted = false;
    failure.reset();
    retryFromZero = false;

    // The size of the file, not a saved count, decides where to go on: it also covers bytes
    // written shortly before a crash. With 5,000 bytes there, the request becomes "5000-".
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = writeError(partialPath, errno);
        return false;
    }
    offset = static_cast<std::uint64_t>(info.st_size);
    const bool validated = !resume.etag.empty() || !resume.lastModified.empty();
    if (offset > 0 && (!resume.acceptsRanges || !validated)) {
        // Nothing tells whether the data on disk still belongs to this file.
        if (::ftruncate(fd, 0) != 0) {
            failure = writeError(partialPath, errno);
            return false;
        }
        offset = 0;
    }
    // A request starting right at the file's end would be answered with 416, so none is made. This
    // rests on the file having grown from its beginning, which is why a file filled in parts is
    // not brought here while resume.parts still lists them.
    if (resume.expectedLength && offset > 0 && offset == *resume.expectedLength) {
        total = resume.expectedLength;
        return true;  // every byte is already there
    }

    std::string range;
    if (offset > 0) {
        range = std::to_string(offset) + "-";
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = configure(
        easy, range, errorBuffer,
        throttleKilobytes && *throttleKilobytes > 0 ? static_cast<curl_off_t>(*throttleKilobytes * 1024) : 0);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Job::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Job::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Job::onTick);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // libcurl leaves the progress callback alone unless this option is turned off, and with it
    // cancelling on a silent connection would be lost.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Large blocks: a fast link otherwise costs a write and a callback per 16 KiB.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);

    const CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    madeProgress = received > 0;
    // libcurl's code is passed over here, because the callbacks may have ended the request
    // themselves, to begin afresh in parts or because the first part was full. run() goes on with
    // runParts().
    if (switchToParts) {
        return false;
    }
    report(true);

    if (isCancelled()) {
        return false;
    }
    if (failure) {
        return false;
    }
    if (code == CURLE_OK) {
        if (!bodyAccepted) {
            // No body at all: an empty file, a 416 or an error status.
            if (status == 416 && offset > 0) {
                retryFromZero = true;
                return false;
            }
            // An empty file has no body and so has not been through onBody(): its answer is judged
            // here and its length and validators are recorded.
            if (!acceptResponse()) {
                return false;
            }
        }
        // Two separate checks: this response against its own length, and the file against its
        // total. Continuing at 5,000 of 8,000, the first compares 3,000 with 3,000, the second
        // 5,000 + 3,000 with 8,000.
        if (contentLength && received != *contentLength) {
            failure = ZRError(ZRError::ErrorType::invalidResponse,
                              Localized("The server sent a different amount of data than it announced."));
            return false;
        }
        if (total && onDisk() != *total) {
            failure = ZRError(ZRError::ErrorType::invalidResponse,
                              Localized("The file ended before all of it arrived."));
            return false;
        }
        return true;
    }
    const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    ZRDebugLog("Transfer failed: " + detail);
    failure = errorForCurl(code, errorBuffer);
    return false;
}

// partsRefused stays set for the rest of the job, so that after a file changed under its parts the
// new start does not divide it again.
bool HTTPDirectDownloader::Job::canUseParts(std::uint64_t length) const {
    return chunkedDownloads && !partsRefused && connections > 1 && length >= kChunkedDownloadThreshold;
}

// Takes over the length and validator that the probe saw, which saves the request that would find
// them out. It needs an empty partial file and no recorded parts, as existing bytes may come from
// another version. When it returns false, resume is unchanged.
bool HTTPDirectDownloader::Job::adoptProbedParts() {
    struct stat info {};
    if (!resume.parts.empty() || !probed.acceptsRanges || !probed.length || !canUseParts(*probed.length) ||
        (probed.etag.empty() && probed.lastModified.empty()) || ::fstat(fd, &info) != 0 ||
        info.st_size != 0) {
        return false;
    }
    // Each part asks If-Range with the probe's validator: a file changed since
    // is answered whole, and the transfer starts again on one connection.
    resume.etag = probed.etag;
    resume.lastModified = probed.lastModified;
    resume.expectedLength = probed.length;
    resume.acceptsRanges = true;
    return true;
}

namespace {

// One ranged part on a thread of its own.
struct PartTransfer {
    // A part covers the bytes from start up to but not including end, and its next byte belongs at
    // start + done. The file is shared with the other parts and closed by the job; the pointers
    // lead into the Job and its PartsInFlight, which both have to outlive the worker.
    int fd = -1;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // Counts from the part's start. The worker raises it while the job's thread reads it to save
    // how far the part got.
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t>* totalDone = nullptr;
    std::atomic<bool>* stop = nullptr;
    std::atomic<bool>* fileChanged = nullptr;
    const BackgroundJob* job = nullptr;
    const fs::path* partialPath = nullptr;

    // This request's.
    long status = 0;
    std::optional<std::string> contentRange;
    bool accepted = false;
    std::optional<ZRError> failure;

    // Either the whole job was cancelled, or another part failed or found the file changed and
    // asked the rest to end.
    bool stopped() const { return job->isCancelled() || stop->load(std::memory_order_relaxed); }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* pointer) {
        auto* part = static_cast<PartTransfer*>(pointer);
        const std::size_t length = size * count;
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.rfind("HTTP/", 0) == 0) {
            const auto space = line.find(' ');
            part->status = space == std::string_view::npos
                               ? 0
                               : static_cast<long>(parseNumber(line.substr(space + 1, 3)).value_or(0));
            // A redirect's fields must not be taken for those of the answer that follows it.
            part->contentRange.reset();
        } else if (const auto colon = line.find(':');
                   colon != std::string_view::npos &&
                   ZRString::lowercasedASCII(line.substr(0, colon)) == "content-range") {
            part->contentRange = ZRString::trimmingWhitespaceAndNewlines(line.substr(colon + 1));
        }
        return length;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* pointer) {
        auto* part = static_cast<PartTransfer*>(pointer);
        const std::size_t length = size * count;
        if (part->stopped()) {
            return 0;
        }
        if (!part->accepted) {
            if (part->status / 100 == 3) {
                return length;
            }
            if (part->status == 200) {
                // The whole file instead of the range: it changed since the parts began.
                part->fileChanged->store(true);
                part->stop->store(true);
                return 0;
            }
            if (part->status >= 400) {
                part->failure = ZRLinkProbe::errorForStatus(part->status);
                return 0;
            }
            // A repeated request starts at start + done, so the answer is checked against that and
            // not against the part's beginning.
            const auto range = part->contentRange ? parseContentRange(*part->contentRange) : std::nullopt;
            if (part->status != 206 || !range || range->first != part->start + part->done.load()) {
                part->failure =
                    ZRError(ZRError::ErrorType::invalidResponse,
                            Localized("The server sent another part of the file than was asked for."));
                return 0;
            }
            part->accepted = true;
        }
        const std::uint64_t at = part->start + part->done.load();
        // Bytes beyond the part's end belong to the next part and must not be written from here.
        // If a part of 2,000,000 bytes has 1,999,000 and a block of 16,384 arrives, only 1,000 are
        // used.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, part->end - at));
        std::size_t written = 0;
        while (written < wanted) {
            // pwrite() carries its own position and leaves the shared one alone; that is what
            // allows several threads to fill one open file at the same time.
            const ssize_t count =
                ::pwrite(part->fd, data + written, wanted - written, static_cast<off_t>(at + written));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                part->failure = writeError(*part->partialPath, errno);
                return 0;
            }
            written += static_cast<std::size_t>(count);
        }
        // Raised only after the bytes were written, so a saved count does not claim data that the
        // file had not been given.
        part->done.fetch_add(wanted);
        part->totalDone->fetch_add(wanted);
        return length;  // more than the range asked for is ignored
    }
};

struct PartsInFlight {
    // Set to end all parts: by a failed part, by one that found the file changed, or by the worker
    // group when it is taken down.
    std::atomic<bool> stop{false};
    std::atomic<bool> fileChanged{false};
    // Workers that have not ended yet; runParts() waits until this is 0.
    std::atomic<int> running{0};
    std::vector<std::unique_ptr<PartTransfer>> transfers;
    // In bytes per second, where 0 means no limit.
    curl_off_t speedPerPart = 0;
    // Guards failure, which the workers and the first request's callback may set at the same time.
    // The first one stays, since later ones may only follow from it.
    std::mutex failureMutex;
    std::optional<ZRError> failure;
    // One entry for each part, so that runPart() can be called again for all of them without
    // giving a part two workers. Only the job's thread touches it, so it needs no lock.
    std::vector<bool> started;
    // Last: its end stops and joins the workers while the rest still stands.
    BackgroundJob::Group workers{"lumora-http-part", [this] { stop = true; }};
};

}  // namespace

// The order matters: the workers write to the file and read this job's fields, so they are ended
// and joined before the file is closed.
HTTPDirectDownloader::Job::~Job() {
    parts.reset();
    closeFile();
}

// Uses the recorded parts if the partial file still has the full length, otherwise lays out new
// ones and empties the file. It needs resume.expectedLength and the validators to be set already.
bool HTTPDirectDownloader::Job::beginParts(std::size_t skipped) {
    const std::uint64_t length = resume.expectedLength.value_or(0);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = writeError(partialPath, errno);
        return false;
    }
    if (!resume.parts.empty() && static_cast<std::uint64_t>(info.st_size) != length) {
        resume.parts.clear();  // the file is not the one the parts were written into
    }
    if (resume.parts.empty()) {
        // One part for each full mebibyte, but at least 1 and at most the number of connections.
        // For 8,000,000 bytes and 4 connections, 7 is lowered to 4 and each part gets 2,000,000
        // bytes.
        const std::uint64_t count = std::clamp<std::uint64_t>(length / kMinimumPartLength, 1,
                                                              static_cast<std::uint64_t>(connections));
        for (std::uint64_t i = 0; i < count; ++i) {
            // Each part ends with the very expression the next one begins with, so rounding leaves
            // neither gap nor overlap: 10 bytes in 3 parts become 0 to 3, 3 to 6 and 6 to 10.
            resume.parts.push_back({length * i / count, length * (i + 1) / count, 0});
        }
        // The blocks are taken at once: parts that fill a sparse file at four places are slow to place.
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(length)) != 0 ||
            (::fallocate(fd, 0, 0, static_cast<off_t>(length)) != 0 && errno != EOPNOTSUPP)) {
            // A disk without room for the whole file shows up here, before any part is fetched.
            // EOPNOTSUPP does not lead here: on a file system that cannot reserve blocks, the file
            // is just given its length.
            failure = writeError(partialPath, errno);
            resume.parts.clear();
            return false;
        }
    }
    total = length;
    inParts = true;
    std::uint64_t already = 0;
    for (const auto& part : resume.parts) {
        already += part.done;
    }
    partBytes = already;
    // Bytes from an earlier run must not count as received since the last report; otherwise
    // 3,000,000 bytes already there would show up as a burst of speed on resuming.
    bytesAtLastReport = already;
    // Published before any worker starts. The file now has its full length, and without recorded
    // parts attempt() would take such a file for a complete one.
    publishResume();

    parts = std::make_unique<PartsInFlight>();
    for (const auto& part : resume.parts) {
        auto transfer = std::make_unique<PartTransfer>();
        transfer->fd = fd;
        transfer->start = part.start;
        transfer->end = part.end;
        transfer->done = part.done;
        transfer->totalDone = &partBytes;
        transfer->stop = &parts->stop;
        transfer->fileChanged = &parts->fileChanged;
        transfer->job = this;
        transfer->partialPath = &partialPath;
        parts->transfers.push_back(std::move(transfer));
    }
    parts->started.assign(parts->transfers.size(), false);
    // The limit is for the whole download, so the parts share it: 1,000 units and 4 parts give
    // 1,024,000 / 4 = 256,000 bytes a second each.
    parts->speedPerPart = throttleKilobytes && *throttleKilobytes > 0
                              ? static_cast<curl_off_t>(*throttleKilobytes * 1024 /
                                                        static_cast<std::int64_t>(parts->transfers.size()))
                              : 0;
    for (std::size_t i = skipped; i < parts->transfers.size(); ++i) {
        runPart(*parts, parts->transfers[i].get());
    }
    return true;
}

// Runs inside the first request's body callback, on the job's thread, and lets
// PartTransfer::onBody() do the writing. A return of 0 without a failure means that the part is
// full or that the parts were told to stop; attempt() accepts either, as switchToParts is set.
std::size_t HTTPDirectDownloader::Job::onFirstPartBody(char* data, std::size_t length) {
    PartTransfer& first = *parts->transfers.front();
    first.accepted = true;  // this request's answer was checked as a whole
    if (PartTransfer::onBody(data, 1, length, &first) != length) {
        if (first.failure) {
            // The other parts' workers are already running and may be recording a failure of their
            // own.
            std::lock_guard lock(parts->failureMutex);
            if (!parts->failure) {
                parts->failure = first.failure;
            }
            parts->stop = true;
        }
        return 0;
    }
    const bool firstBytes = received == 0;
    // Still counted although onDisk() now uses partBytes: attempt() judges by it whether the
    // request brought anything.
    received += length;
    if (firstBytes) {
        report(true);  // the first bytes are news at once
    }
    // At the first part's end this request stops; the next part is under way.
    return first.done.load() >= first.end - first.start ? 0 : length;
}

// Gives a part its worker. Called from the job's thread only, possibly more than once for the same
// part.
void HTTPDirectDownloader::Job::runPart(PartsInFlight& run, PartTransfer* part) {
    const auto index =
        static_cast<std::size_t>(std::find_if(run.transfers.begin(), run.transfers.end(),
                                              [&](const auto& each) { return each.get() == part; }) -
                                 run.transfers.begin());
    // A part completed in an earlier run needs no worker, nor does one that already had its own.
    if (run.started[index] || part->done.load() >= part->end - part->start) {
        return;
    }
    run.started[index] = true;
    // Raised before the worker exists; raised inside it, runParts() could see 0 and believe that
    // all had ended.
    ++run.running;
    run.workers.add([this, &run, part] {
        // Each worker has its own handle, because a libcurl handle must not be used by two threads
        // at once.
        CURL* easy = curl_easy_init();
        int fruitless = 0;
        int fruitlessInARow = 0;
        std::optional<ZRError> error;
        while (easy && !part->stopped() && part->done.load() < part->end - part->start) {
            const std::uint64_t before = part->done.load();
            curl_easy_reset(easy);
            part->status = 0;
            part->accepted = false;
            part->failure.reset();
            char errorBuffer[CURL_ERROR_SIZE] = {};
            // The last position in a range is included, hence end - 1. A part from 2,000,000 to
            // 4,000,000 with 500,000 done asks for "2500000-3999999".
            const std::string range =
                std::to_string(part->start + before) + "-" + std::to_string(part->end - 1);
            curl_slist* headers = configure(easy, range, errorBuffer, run.speedPerPart);
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &PartTransfer::onHeader);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, part);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &PartTransfer::onBody);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, part);
            // Fewer, larger writes: the parts share one file, whose writes the kernel takes in turn.
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
            const CURLcode code = curl_easy_perform(easy);
            curl_slist_free_all(headers);
            // Being told to stop is not this part's failure, so the loop ends without recording
            // one, whatever libcurl reports.
            if (part->stopped()) {
                break;
            }
            // A refused answer or a failed write would most likely come out the same again, so
            // only connections that were cut off are repeated.
            if (part->failure) {
                error = part->failure;
                break;
            }
            if (part->done.load() >= part->end - part->start) {
                break;
            }
            // An error status without a body has not been through onBody(), so it is noticed only
            // here.
            if (code == CURLE_OK && part->status >= 400) {
                error = ZRLinkProbe::errorForStatus(part->status);
                break;
            }
            // Cut off: go on from where the part got, while that gets somewhere.
            const bool gotSomewhere = part->done.load() > before;
            fruitless += gotSomewhere ? 0 : 1;
            fruitlessInARow = gotSomewhere ? 0 : fruitlessInARow + 1;
            if (fruitlessInARow >= kMaximumFruitlessAttemptsInARow ||
                fruitless >= kMaximumFruitlessAttempts) {
                // libcurl may call a request successful although the answer was shorter than the
                // part; then there is no transfer error to translate.
                error = code == CURLE_OK ? ZRError(ZRError::ErrorType::invalidResponse,
                                                   Localized("The file ended before all of it arrived."))
                                         : errorForCurl(code, errorBuffer);
                break;
            }
        }
        if (!easy) {
            error = ZRError(ZRError::ErrorType::unknown, Localized("The transfer could not be started."));
        } else {
            curl_easy_cleanup(easy);
        }
        if (error) {
            std::lock_guard lock(run.failureMutex);
            if (!run.failure) {
                run.failure = error;
            }
            // One part that cannot be had makes the file incomplete, so the others need not go on.
            run.stop = true;
        }
        // Lowered last, after the failure has been stored, so that runParts() finds the reason
        // once it sees 0.
        --run.running;
    });
}

// Carries a transfer in parts to its end, whether the parts are already under way from the first
// request or have still to be laid out. The workers do the fetching; this thread reports, saves
// and draws the conclusion.
bool HTTPDirectDownloader::Job::runParts(bool& retryFromZero) {
    retryFromZero = false;
    if (!parts && !beginParts(0)) {
        return false;
    }
    PartsInFlight& run = *parts;
    // A first part its request left unfinished goes on from where it got.
    if (!run.stop.load() && !isCancelled()) {
        // Called for all parts, but only those without a worker get one: normally just the first,
        // when its request broke off before the part was full.
        for (auto& transfer : run.transfers) {
            runPart(run, transfer.get());
        }
    }
    const auto saveParts = [&] {
        for (std::size_t i = 0; i < run.transfers.size(); ++i) {
            // The transfers were created from resume.parts in the same order, so the same index
            // means the same part.
            resume.parts[i].done = run.transfers[i]->done.load();
        }
        publishResume();
    };
    auto lastSave = Clock::now();
    while (run.running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        report(false);
        if (Clock::now() - lastSave >= std::chrono::seconds(1)) {
            // What a restart after a crash can go on from.
            saveParts();
            lastSave = Clock::now();
        }
    }
    // The count reaching 0 says that the workers are done, not that their threads have ended.
    // After this wait nothing changes the parts any more, and the save that follows is exact.
    run.workers.wait();
    saveParts();
    report(true);
    const bool fileChanged = run.fileChanged.load();
    // Copied out because run refers to the object that the next line destroys.
    const std::optional<ZRError> partFailure = run.failure;
    parts.reset();
    // The parts remain in the published state, so a later job can fetch just what is missing.
    if (isCancelled()) {
        return false;
    }
    if (fileChanged) {
        // What was fetched mixes two versions of the file, so nothing of it is kept.
        resume.parts.clear();
        resume.etag.clear();
        resume.lastModified.clear();
        inParts = false;
        // The full length reserved for the parts has to go too; otherwise attempt() would take it
        // for data already received.
        if (::ftruncate(fd, 0) != 0) {
            failure = writeError(partialPath, errno);
            return false;
        }
        publishResume();
        partsRefused = true;
        retryFromZero = true;
        return false;
    }
    // Here the parts stay recorded with their counts, so that the download can be continued from
    // them.
    if (partFailure) {
        failure = partFailure;
        return false;
    }
    // A file of full length with no parts recorded counts as complete. If the job ends before the
    // file is moved, attempt() in a later one finds every byte there without a request.
    resume.parts.clear();
    publishResume();
    return true;
}

// Prepares the folders and the partial file, picks the way to fetch and then moves the file or
// reports why not. The failure is reported once at the end; a cancelled job reports none and
// leaves its partial data in place.
void HTTPDirectDownloader::Job::run() {
    if (refreshResume) {
        // What the job before got to (its parts) is known only now.
        if (auto downloader = owner.lock()) {
            std::lock_guard lock(downloader->_mutex);
            resume = downloader->_resume;
        }
    }
    try {
        ZRFileUtilities::createDirectories(partialPath.parent_path(), 0700);
    } catch (const ZRFileUtilities::Error& error) {
        fail(fileError(ZRError::ErrorType::fileSystem, Localized("The engine's folder cannot be made."),
                       error.path(), error.code().value()));
        return;
    }
    // The folder must take the file; better to know before the whole file is fetched.
    try {
        ZRFileUtilities::createDirectories(destinationFolder, 0755);
    } catch (const ZRFileUtilities::Error& error) {
        fail(fileError(ZRError::ErrorType::fileSystem, Localized("The destination folder cannot be made."),
                       error.path(), error.code().value()));
        return;
    }
    // Making an entry in a folder takes the right to enter it as well as the right to write.
    if (::access(destinationFolder.c_str(), W_OK | X_OK) != 0) {
        fail(fileError(ZRError::ErrorType::fileSystem, Localized("The destination folder cannot be written."),
                       destinationFolder, errno));
        return;
    }
    // Opened without truncating, because what an earlier run fetched is to be continued. O_CLOEXEC
    // keeps programs started meanwhile from inheriting the file.
    fd = ::open(partialPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(writeError(partialPath, errno));
        return;
    }
    if (auto downloader = owner.lock()) {
        downloader->reportFileURL(operation, URL::fileURL(partialPath));
    }
    lastReport = Clock::now();

    CurlSetup::ensureInitialised();
    CURL* easy = curl_easy_init();
    bool complete = false;
    if (!easy) {
        failure = ZRError(ZRError::ErrorType::unknown, Localized("The transfer could not be started."));
    } else {
        int fruitless = 0;
        int fruitlessInARow = 0;
        bool restartedFromZero = false;
        bool partsEnded = false;
        // Three ways to begin: in parts from the probe's answer, in parts recorded earlier, or
        // with the single request of the loop below. The last is also what remains when the first
        // two find the file changed.
        if (adoptProbedParts()) {
            // The probe's answer stands in for a whole-file request: the parts start at once.
            bool retryFromZero = false;
            complete = runParts(retryFromZero);
            // Anything but a request for a new start settles the matter, and the loop below is
            // then skipped.
            partsEnded = complete || isCancelled() || !retryFromZero;
            // A changed file found here uses up the one restart the loop would otherwise allow.
            restartedFromZero = retryFromZero;
        } else if (!resume.parts.empty()) {
            if (!canUseParts(resume.expectedLength.value_or(0))) {
                // One connection from here on: it goes on after the first part's bytes.
                const std::uint64_t prefix = resume.parts.front().start == 0 ? resume.parts.front().done : 0;
                resume.parts.clear();
                if (::ftruncate(fd, static_cast<off_t>(prefix)) != 0) {
                    failure = writeError(partialPath, errno);
                    partsEnded = true;
                }
                publishResume();
            } else {
                bool retryFromZero = false;
                complete = runParts(retryFromZero);
                partsEnded = complete || isCancelled() || !retryFromZero;
                restartedFromZero = retryFromZero;
            }
        }
        while (!partsEnded && !isCancelled()) {
            bool madeProgress = false;
            bool retryFromZero = false;
            bool partsRetried = false;
            complete = attempt(easy, madeProgress, retryFromZero);
            if (switchToParts) {
                switchToParts = false;
                partsRetried = true;
                // The parts see to their own repeated attempts, so apart from a changed file their
                // result is final and ends the loop.
                complete = runParts(retryFromZero);
                if (complete || isCancelled() || !retryFromZero) {
                    break;
                }
            }
            if (complete || isCancelled()) {
                break;
            }
            if (retryFromZero) {
                if (!restartedFromZero) {
                    restartedFromZero = true;
                    // Without validators attempt() cannot tell whether the bytes on disk still
                    // fit, so it empties the file: this is what makes the next round start from
                    // zero.
                    resume.etag.clear();
                    resume.lastModified.clear();
                    continue;
                }
                // Again the server has less, or something else, than it announced.
                failure = ZRError(ZRError::ErrorType::invalidResponse,
                                  partsRetried
                                      ? Localized("The file changed on the server while it was downloaded.")
                                      : Localized("The server sent less data than it announced."));
                break;
            }
            fruitless += madeProgress ? 0 : 1;
            fruitlessInARow = madeProgress ? 0 : fruitlessInARow + 1;
            // Another round is worth making only if it can add to the bytes on disk: the
            // connection failed after an accepted answer, and the server offers both ranges and a
            // validator. Otherwise the next request would begin at zero or meet the same refusal.
            const bool resumable = failure && failure->type() == ZRError::ErrorType::network &&
                                   bodyAccepted && resume.acceptsRanges &&
                                   (!resume.etag.empty() || !resume.lastModified.empty());
            if (!resumable || fruitless >= kMaximumFruitlessAttempts ||
                fruitlessInARow >= kMaximumFruitlessAttemptsInARow) {
                break;
            }
            ZRLog("Connection lost after " + std::to_string(onDisk()) + " bytes; continuing");
        }
        curl_easy_cleanup(easy);
    }
    if (isCancelled()) {
        closeFile();
        return;
    }
    if (complete) {
        finalize();
        return;
    }
    ZRError error = failure.value_or(ZRError(ZRError::ErrorType::unknown, Localized("The download failed.")));
    struct stat info {};
    // Only a file that grew from its beginning is measured: one filled in parts has its full
    // length however little was fetched.
    if (error.type() == ZRError::ErrorType::diskFull && !inParts && fd >= 0 && ::fstat(fd, &info) == 0 &&
        info.st_size > 0) {
        // The partial file grew until the disk was full and stays as it is.
        error =
            ZRError(error.type(),
                    error.text() + " " +
                        ZRString::replacingOccurrences(
                            Localized("Its partial data takes up %@ on the disk until the download is "
                                      "removed or retried."),
                            "%@", Progress::formattedByteCount(static_cast<std::uint64_t>(info.st_size))));
    }
    closeFile();
    fail(error);
}

// Checks that the open file is still the one at its path and complete, then closes, names, marks
// and moves it. Success is reported only after the move.
void HTTPDirectDownloader::Job::finalize() {
    struct stat info {};
    // A file deleted while open can still be written to but has no name left, which shows as a
    // link count of 0. There is nothing to move then.
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
        closeFile();
        fail(ZRError(
            ZRError::ErrorType::fileMissing,
            Localized("The downloaded data disappeared from the engine's folder before it could be moved.")));
        return;
    }
    struct stat onPath {};
    // The path may exist and yet lead to another file put there meanwhile. Device and inode number
    // together tell whether it is the one just written.
    if (::stat(partialPath.c_str(), &onPath) != 0 || onPath.st_ino != info.st_ino ||
        onPath.st_dev != info.st_dev) {
        closeFile();
        fail(ZRError(
            ZRError::ErrorType::fileMissing,
            Localized("The downloaded data disappeared from the engine's folder before it could be moved.")));
        return;
    }
    if (total && static_cast<std::uint64_t>(info.st_size) != *total) {
        closeFile();
        fail(ZRError(ZRError::ErrorType::invalidResponse, Localized("The file on disk is not complete.")));
        return;
    }
    // The result counts, because some file systems report a failed write only on closing. The
    // descriptor is forgotten in either case, so that closeFile() and the destructor do not close
    // it again.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        fail(writeError(partialPath, errno));
        return;
    }

    auto downloader = owner.lock();
    if (!downloader) {
        return;
    }
    const URL link = URL::fromString(url).value_or(downloader->url());
    const auto [name, extension] =
        finishedFileName(*downloader, resume.serverFileName, resume.contentType, link);
    // The mark set next is not checked for success: where attributes are not supported,
    // fileFinishedByEarlierRun() makes do with the file's length.
    const std::string wanted = ZRPathUtilities::sanitizedFileName(name, extension, link);

    // Marked before it is in place, so that it is never there unmarked
    // (where the file system keeps attributes).
    const std::string mark = finishedMark(downloader->uuid(), resume);
    ::setxattr(partialPath.c_str(), kFinishedMarkAttribute, mark.data(), mark.size(), 0);
    // Renamed to a name nobody uses, never over a file: no name is taken
    // twice, and the file system is not made to flush the data at once.
    fs::path target;
    try {
        target = ZRFileUtilities::moveIntoFolder(partialPath, destinationFolder, wanted, 0644);
    } catch (const ZRFileUtilities::Error& error) {
        fail(ZRSegmentedDownload::fileError(Localized("The file could not be moved into place."),
                                            error.path(), error.code().value()));
        return;
    }
    downloader->reportFinished(operation, URL::fileURL(target));
}

// ---- The download ----

const ZRDownloaderClass& HTTPDirectDownloader::classDescriptor() {
    static const ZRDownloaderClass type{"HTTPDirectDownloader", "Direct Download", false, nullptr,
                                        &HTTPDirectDownloader::make};
    return type;
}

std::shared_ptr<ZRDownloader> HTTPDirectDownloader::make(const URL& url,
                                                         const ZRDownloadQualities& qualities) {
    // The object has to belong to a shared_ptr, as startTransfer() calls shared_from_this() to
    // give the job its weak pointer.
    return std::shared_ptr<ZRDownloader>(new HTTPDirectDownloader(url, qualities));
}

HTTPDirectDownloader::HTTPDirectDownloader(const URL& url, const ZRDownloadQualities& qualities)
    : ZRDownloader(url, qualities) {}

// Only asks the job to end. The job may outlive this object for a moment, but then finds its weak
// pointer empty and reports nothing.
HTTPDirectDownloader::~HTTPDirectDownloader() {
    if (_job) {
        _job->cancel();
    }
}

// Named after the download's identifier, not its title, so the path stays the same when the title
// changes and can be found again after a restart.
fs::path HTTPDirectDownloader::partialFilePath() const {
    return ZRPathUtilities::partialDownloadsDirectory() / (uuid() + ".part");
}

// The surest source comes first: the finished file's own extension, then the server's name, then
// the link, and the content type last.
std::string HTTPDirectDownloader::fileNamePathExtension() const {
    if (auto file = fileURL(); file && state() == State::finished) {
        return ZRString::lowercasedASCII(file->pathExtension());
    }
    std::lock_guard lock(_mutex);
    if (_resume.serverFileName) {
        if (auto extension = fileNameExtension(*_resume.serverFileName); !extension.empty()) {
            return ZRString::lowercasedASCII(extension);
        }
    }
    if (auto extension = url().pathExtension(); !extension.empty()) {
        return ZRString::lowercasedASCII(extension);
    }
    return extensionForContentType(_resume.contentType);
}

std::optional<ZRVideoQuality> HTTPDirectDownloader::qualityForQuickLook() const {
    if (auto selected = selectedQuality(); selected && selected->url) {
        return selected;
    }
    ZRVideoQuality quality;
    quality.format = ZRVideoQuality::formatFromString(fileNamePathExtension());
    // A finished file is shown from the disk; until then, or after an error, the preview uses the
    // link.
    if (auto file = fileURL(); file && state() == State::finished && !error()) {
        quality.url = *file;
    } else {
        quality.url = url();
    }
    return quality;
}

std::string HTTPDirectDownloader::downloadDebugInfo() const {
    std::string info = ZRDownloader::downloadDebugInfo();
    std::lock_guard lock(_mutex);
    info += ", ranges " + std::string(_resume.acceptsRanges ? "yes" : "no");
    info += ", validator " + std::string(!_resume.etag.empty()           ? "etag"
                                         : !_resume.lastModified.empty() ? "date"
                                                                         : "none");
    if (!_resume.contentType.empty()) {
        info += ", type " + _resume.contentType;
    }
    return info;
}

void HTTPDirectDownloader::applyProbeResult(const ZRLinkProbe::Result& result) {
    std::lock_guard lock(_mutex);
    applyProbeResultLocked(result);
}

// The caller must hold _mutex, which is why applyProbeResult() takes it first and prepareLink()
// calls this directly.
void HTTPDirectDownloader::applyProbeResultLocked(const ZRLinkProbe::Result& result) {
    _resume.contentType = result.contentType;
    _resume.serverFileName = result.fileName;
    // What a probe saw says nothing about data on disk: validators come from the
    // transfer, and the probe's only let a transfer from zero start its parts.
    _progress.expectedBytes = result.expectedLength;
    _probed = {result.expectedLength, result.acceptsRanges, result.etag, result.lastModified};
    // Fills in a title only where there is none yet, so that neither the user's nor an earlier one
    // is replaced: a server name "movie.mp4" gives "movie".
    if (!_metadata.hasCustomTitle && !_metadata.title) {
        const std::string name = result.fileName ? *result.fileName : url().lastPathComponent();
        if (!name.empty() && name != "/") {
            _metadata.title = withoutExtension(name);
        }
    }
}

// Called on the job's thread. The state is stored at once under the lock, so the next save or job
// finds it; the title and the saving are left to the main thread, where the operation number is
// checked.
void HTTPDirectDownloader::updateResumeState(std::uint64_t operation, const ResumeState& state) {
    {
        std::lock_guard lock(_mutex);
        _resume = state;
    }
    onMainThread([operation](ZRDownloader& self) {
        auto& me = static_cast<HTTPDirectDownloader&>(self);
        if (!me.isCurrent(operation)) {
            return;
        }
        Metadata metadata = me.metadata();
        // A title given by the user stays. Otherwise the server's name replaces even an existing
        // title, while the link's name only fills an empty one.
        if (!metadata.hasCustomTitle) {
            std::optional<std::string> name;
            {
                // The lock covers just the copy and is released before setMetadata() is called.
                std::lock_guard lock(me._mutex);
                name = me._resume.serverFileName;
            }
            if (name) {
                metadata.title = withoutExtension(*name);
            } else if (!metadata.title) {
                metadata.title = withoutExtension(me.url().lastPathComponent());
            }
            me.setMetadata(metadata);
        }
        // A validator is what a restart after a crash needs: saved at once.
        me.settingsChanged();
    });
}

// Gathers all the job needs while still on the main thread, so that the job need not ask the
// preferences or the download's settings while it runs.
void HTTPDirectDownloader::startTransfer() {
    auto job = std::make_shared<Job>();
    job->owner = std::static_pointer_cast<HTTPDirectDownloader>(shared_from_this());
    job->operation = currentOperation();
    job->url = url().absoluteString();
    job->cookieHost = url().host().value_or("");
    // The browser's cookies for this link join the download's own, and are
    // kept with it in the queue file for a restart.
    if (auto merged = CookieImporter::shared().cookieHeader(url(), cookies());
        merged && merged != cookies()) {
        setCookies(merged);
    }
    // A line break inside the text would end the Cookie field and begin another header line, so
    // such cookies are left out altogether.
    if (auto cookieText = cookies();
        cookieText && !cookieText->empty() && cookieText->find_first_of("\r\n") == std::string::npos) {
        job->cookies = cookieText;
    }
    if (auto referer = refererURL(); referer && ZRPathUtilities::isDownloadableScheme(*referer)) {
        job->referer = referer->absoluteString();
    }
    job->proxy = ZRSegmentedDownload::proxySettings();
    job->throttleKilobytes = ZRPreferences::shared().get(ZRCorePreferences::downloadThrottle);
    job->chunkedDownloads = ZRPreferences::shared().get(ZRCorePreferences::areChunkedDownloadsEnabled);
    // A preference outside 1 to 16 is brought to the nearer end: 0 becomes 1, which means a single
    // connection, and 40 becomes 16.
    job->connections = static_cast<int>(std::clamp<std::int64_t>(
        ZRPreferences::shared().get(ZRCorePreferences::maximumNumberOfConnectionsPerDownload), 1, 16));
    job->partialPath = partialFilePath();
    job->destinationFolder = destinationFolder();
    if (job->destinationFolder.empty()) {
        reportFailure(job->operation, ZRError(ZRError::ErrorType::fileSystem,
                                              Localized("The destination folder is not a local folder.")));
        return;
    }
    {
        std::lock_guard lock(_mutex);
        job->resume = _resume;
        job->probed = _probed;
        // Good for the first transfer only: later ones learn from their own answers.
        _probed = {};
    }
    // Launched behind the job before it, since both use the same partial file. That job may still
    // publish its last counts after the copy above was taken, so refreshResume makes run() read
    // the state again when its turn comes.
    auto previous = std::move(_previousJob);
    job->refreshResume = previous != nullptr;
    _job = job;
    job->launch(std::move(previous));
}

// Does not wait for the job to end. It is kept so that the next transfer, or the removal of its
// file, can be queued behind it.
void HTTPDirectDownloader::stopTransfer() {
    if (_job) {
        _job->cancel();
        _previousJob = std::move(_job);
    }
}

void HTTPDirectDownloader::discardPartialData() {
    const fs::path path = partialFilePath();
    if (_previousJob && !_previousJob->hasEnded()) {
        // The old transfer may still write; take its file away only after it
        // ended, and before a new transfer begins: the removal takes the old
        // one's place as the job a new one waits for.
        _previousJob = BackgroundJob::start(
            "lumora-remove",
            [path](BackgroundJob&) {
                std::error_code ignored;
                fs::remove(path, ignored);
            },
            std::move(_previousJob));
    } else {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    std::lock_guard lock(_mutex);
    // The recorded parts describe a file that is being removed, and without validators attempt()
    // keeps no bytes it may still find. The name, type and length stay as they are.
    _resume.etag.clear();
    _resume.lastModified.clear();
    _resume.parts.clear();
}

std::vector<ZRDownloader::PartialData> HTTPDirectDownloader::partialDataOfFailedTransfer() const {
    std::optional<std::string> serverFileName;
    std::string contentType;
    {
        // Copied out first, so that the lock is free again when finishedFileName() asks the
        // download for its metadata.
        std::lock_guard lock(_mutex);
        serverFileName = _resume.serverFileName;
        contentType = _resume.contentType;
    }
    auto [name, extension] = finishedFileName(*this, serverFileName, contentType, url());
    return {PartialData{partialFilePath(), std::move(name), std::move(extension)}};
}

// Covers a crash between moving the finished file and saving that it was finished. The partial
// file is gone then, and the file is looked for in the destination folder under the name it would
// have been given.
std::optional<URL> HTTPDirectDownloader::fileFinishedByEarlierRun() const {
    ResumeState resume;
    {
        std::lock_guard lock(_mutex);
        resume = _resume;
    }
    struct stat info {};
    // Only ENOENT counts as gone: if the partial file exists or cannot be examined, the download
    // is not taken as finished. Without a known length there is nothing to recognise the file by.
    if (!resume.expectedLength || ::lstat(partialFilePath().c_str(), &info) == 0 || errno != ENOENT) {
        return std::nullopt;
    }
    const fs::path folder = destinationFolder();
    const auto [name, extension] = finishedFileName(*this, resume.serverFileName, resume.contentType, url());
    const std::string wanted = ZRPathUtilities::sanitizedFileName(name, extension);
    const std::string mark = finishedMark(uuid(), resume);
    // One byte longer than the mark: a longer attribute then either comes back with a different
    // length or does not fit and fails, and in neither case passes for a match.
    std::string found(mark.size() + 1, '\0');
    for (unsigned number = 1; !folder.empty() && number <= 1000; ++number) {
        const fs::path candidate = folder / ZRFileUtilities::numberedFileName(wanted, number);
        if (::lstat(candidate.c_str(), &info) != 0) {
            break;  // the name the file would have had next: it is not there
        }
        // A file of another size, or something other than a regular file, merely holds the name,
        // so the next number is tried. lstat() does not follow links, so a symbolic link is passed
        // over as well.
        if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != *resume.expectedLength) {
            continue;
        }
        // On a file system that keeps attributes, a file without the mark is refused, even if its
        // size is right: the call then fails with another code than ENOTSUP.
        const ssize_t length =
            ::getxattr(candidate.c_str(), kFinishedMarkAttribute, found.data(), found.size());
        // Without attributes on that file system the length has to do.
        if ((length >= 0 && std::string_view(found.data(), static_cast<std::size_t>(length)) == mark) ||
            (length < 0 && errno == ENOTSUP)) {
            return URL::fileURL(candidate);
        }
    }
    return std::nullopt;
}

bool HTTPDirectDownloader::canContinueAfter(const ZRError& error) const {
    // A full disk is not: a retry frees what the partial data takes first.
    switch (error.type()) {
        case ZRError::ErrorType::network:
        case ZRError::ErrorType::retryable:
            break;
        default:
            return false;
    }
    std::lock_guard lock(_mutex);
    // The same condition under which attempt() keeps the bytes on disk. Without it, continuing
    // would really mean starting over.
    return _resume.acceptsRanges && (!_resume.etag.empty() || !_resume.lastModified.empty());
}

std::optional<ZRError> HTTPDirectDownloader::prepareLink() {
    const auto headers = ZRLinkProbe::requestHeaders(
        url(), refererURL(), CookieImporter::shared().cookieHeader(url(), cookies()), url().host());
    auto outcome = ZRLinkProbe::probe(url(), headers);
    if (auto* error = std::get_if<ZRError>(&outcome)) {
        return *error;
    }
    const auto& result = std::get<ZRLinkProbe::Result>(outcome);
    const std::uint64_t operation = currentOperation();
    // Kept for comparison, because applying the result may write a title straight into _metadata.
    Metadata before = metadata();
    {
        std::lock_guard lock(_mutex);
        applyProbeResultLocked(result);
    }
    const Metadata after = metadata();
    if (!(before == after)) {
        // Announced on the main thread like every change of metadata.
        {
            std::lock_guard lock(_mutex);
            // The change is taken back and then handed to reportMetadata().
            _metadata = before;
        }
        reportMetadata(operation, after);
    }
    return std::nullopt;
}

// Writes only what is known, so an absent key means "unknown" to decodeTransferState(). The parts
// are what allows a transfer on several connections to continue after a restart.
void HTTPDirectDownloader::encodeTransferState(json& record) const {
    std::lock_guard lock(_mutex);
    json transfer = {{"acceptsRanges", _resume.acceptsRanges}};
    if (!_resume.etag.empty()) {
        transfer["etag"] = _resume.etag;
    }
    if (!_resume.lastModified.empty()) {
        transfer["lastModified"] = _resume.lastModified;
    }
    if (_resume.expectedLength) {
        transfer["expectedLength"] = *_resume.expectedLength;
    }
    if (_resume.serverFileName) {
        transfer["serverFileName"] = *_resume.serverFileName;
    }
    if (!_resume.contentType.empty()) {
        transfer["contentType"] = _resume.contentType;
    }
    if (!_resume.parts.empty()) {
        json parts = json::array();
        for (const auto& part : _resume.parts) {
            // Stored as start, end and done in this order: a part of 2,000,000 bytes with a
            // quarter fetched is [0, 2000000, 500000]. The reader goes by the positions.
            parts.push_back({part.start, part.end, part.done});
        }
        transfer["parts"] = std::move(parts);
    }
    record["transfer"] = transfer;
}

// Restores what encodeTransferState() wrote. A record without a transfer leaves the state as it
// is, and missing keys fall back to empty values.
void HTTPDirectDownloader::decodeTransferState(const json& record) {
    auto found = record.find("transfer");
    if (found == record.end() || !found->is_object()) {
        return;
    }
    const json& transfer = *found;
    std::lock_guard lock(_mutex);
    _resume.acceptsRanges = transfer.value("acceptsRanges", false);
    _resume.etag = transfer.value("etag", std::string());
    _resume.lastModified = transfer.value("lastModified", std::string());
    if (auto length = transfer.find("expectedLength");
        length != transfer.end() && length->is_number_unsigned()) {
        _resume.expectedLength = length->get<std::uint64_t>();
    }
    if (auto name = transfer.find("serverFileName"); name != transfer.end() && name->is_string()) {
        _resume.serverFileName = name->get<std::string>();
    }
    _resume.contentType = transfer.value("contentType", std::string());
    if (auto parts = transfer.find("parts"); parts != transfer.end() && parts->is_array()) {
        for (const auto& part : *parts) {
            if (part.is_array() && part.size() == 3 && part[0].is_number_unsigned() &&
                part[1].is_number_unsigned() && part[2].is_number_unsigned()) {
                ResumeState::Part read{part[0].get<std::uint64_t>(), part[1].get<std::uint64_t>(),
                                       part[2].get<std::uint64_t>()};
                // The first comparison protects the second: with start beyond end, the unsigned
                // difference would wrap round to a huge number and let any count pass.
                if (read.start > read.end || read.done > read.end - read.start) {
                    _resume.parts.clear();  // not a state the engine writes: start over
                    break;
                }
                _resume.parts.push_back(read);
            }
        }
    }
}
