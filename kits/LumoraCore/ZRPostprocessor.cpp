/*
 * Works on a finished download: converts it to MP4, extracts its sound or runs the user's script
 * on it, then saves the chosen subtitles beside the resulting file. requestFor turns the
 * downloader's state and the preferences into a Request, or into nothing when there is no work,
 * and run carries it out and reports the resulting file with an optional error. Programs are
 * started through a replaceable runner and tags are written through a replaceable tagger, both
 * guarded by one mutex. Media output goes to a hidden temporary file first and is moved into place
 * only after success. A cancelled step returns the original file without an error.
 */
#include "LumoraCore/ZRPostprocessor.h"

#include "LumoraCore/ZRFFmpeg.h"

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "Platform/MetaTaggerClient.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRString.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaximumCoverSize = 10 * 1024 * 1024;
// Counts non-empty lines only; one further line then says that output was left out.
constexpr int kMaximumLoggedLines = 200;

// A random UUID, so that runs working in the same folder do not meet on one temporary name. The
// text belongs to GLib's allocator and has to be released with g_free.
std::string randomName() {
    gchar* text = g_uuid_string_random();
    std::string name(text);
    g_free(text);
    return name;
}

// The dot is removed and the case folded, so "Clip.MP4" gives "mp4" and can be compared directly.
std::string extensionOf(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    return ZRString::lowercasedASCII(extension);
}

std::string lastLine(const std::string& output) {
    // Trimmed first, because output usually ends in a newline and the last line would otherwise be
    // empty. The output "a\nb\n" gives "b".
    const std::string text = ZRString::trimmingWhitespaceAndNewlines(output);
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

ZRError failure(const std::string& text) {
    return ZRError(ZRError::ErrorType::postprocessingFailed, text);
}

ZRError programFailure(const std::string& what, const ZRPostprocessor::ProcessResult& result) {
    // A program that never ran has only a start error and no output. One that ran and failed is
    // described by the last line it printed, if there is one.
    if (!result.started) {
        return failure(what + " " + Localized("The program could not be started:") + " " + result.startError);
    }
    const std::string detail = lastLine(result.output);
    return failure(what + (detail.empty() ? std::string() : " (" + detail + ")"));
}

// The error_code overload does not throw, so this can be used in clean-up, also for a file that
// was never written.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::vector<std::string> ffmpegArguments(const std::string& program, const fs::path& input) {
    // -y lets a second attempt overwrite what the first one left in the temporary file, and
    // -nostdin keeps ffmpeg from waiting for keys. With only errors logged, the last output line
    // is fit for an error message.
    return {program, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", input.string()};
}

// The title only: the artist and the cover are MetaTagger's.
void appendMetadata(std::vector<std::string>& arguments, const ZRPostprocessor::Request& request) {
    if (request.title && !request.title->empty()) {
        arguments.insert(arguments.end(), {"-metadata", "title=" + *request.title});
    }
}

// The file extension and ffmpeg's format name are kept apart because they can differ: an m4a file
// is written by the format "mp4".
struct AudioTarget {
    std::string extension;
    std::string muxer;
    std::vector<std::string> codec;
};

// Chooses between copying the stream and encoding it. An empty codec means that it could not be
// determined; it matches none of the comparisons, so the sound is encoded, to MP3 when that is
// preferred and to AAC otherwise.
AudioTarget audioTarget(AudioFormatPreference preference, const std::string& codec) {
    const std::vector<std::string> copy = {"-c:a", "copy"};
    const std::vector<std::string> aac = {"-c:a", "aac", "-b:a", "192k"};
    switch (preference) {
        case AudioFormatPreference::m4a:
            return {"m4a", "mp4", codec == "aac" ? copy : aac};
        case AudioFormatPreference::mp3:
            return {"mp3", "mp3",
                    codec == "mp3" ? copy : std::vector<std::string>{"-c:a", "libmp3lame", "-q:a", "2"}};
        case AudioFormatPreference::original:
            // The sound as it came, in the container its codec belongs in.
            if (codec == "aac" || codec == "alac") {
                return {"m4a", "mp4", copy};
            }
            if (codec == "mp3") {
                return {"mp3", "mp3", copy};
            }
            if (codec == "opus") {
                return {"opus", "opus", copy};
            }
            if (codec == "vorbis") {
                return {"ogg", "ogg", copy};
            }
            if (codec == "flac") {
                return {"flac", "flac", copy};
            }
            // A prefix test, since the PCM codec names differ in sample layout, for example
            // "pcm_s16le".
            if (codec.rfind("pcm_", 0) == 0) {
                return {"wav", "wav", copy};
            }
            // A codec not listed above has no container chosen for it here, so even "original"
            // means encoding to AAC.
            return {"m4a", "mp4", aac};
    }
    return {"m4a", "mp4", aac};
}

ZRPostprocessor::Image loadCover(const ZRPostprocessor::Request& request) {
    // A picture already in memory saves the request. Otherwise the URL has to be http or https,
    // and each failure ends in a null image, which callers treat as having no cover.
    if (request.previewImage && !request.previewImage->empty()) {
        return request.previewImage;
    }
    if (!request.previewImageURL || !ZRPathUtilities::isDownloadableScheme(*request.previewImageURL)) {
        return nullptr;
    }
    // Held by a shared pointer because the sink keeps its own reference while the request runs,
    // and the same buffer is returned as the image afterwards.
    auto body = std::make_shared<std::vector<std::uint8_t>>();
    auto call = ZRHTTPClient::Request::get(request.previewImageURL->absoluteString());
    call.headers.set("User-Agent", ZRDownloader::defaultUserAgent());
    call.timeout = std::chrono::seconds(30);
    call.totalTimeout = std::chrono::seconds(60);
    call.bodySink = [body](std::string_view bytes) {
        // Checked before the bytes are added, so the buffer never grows beyond the limit, whatever
        // length the server announces.
        if (body->size() + bytes.size() > kMaximumCoverSize) {
            return false;
        }
        body->insert(body->end(), bytes.begin(), bytes.end());
        return true;
    };
    const auto result = ZRHTTPClient::shared().performSynchronously(std::move(call));
    // The integer division accepts the statuses 200 to 299. An empty body counts as a failure, so
    // a returned image has at least one byte.
    if (!result.ok() || result.response.statusCode / 100 != 2 || body->empty()) {
        ZRLog("The preview picture could not be loaded for the tags");
        return nullptr;
    }
    return body;
}

// MetaTagger takes JPEG and PNG pictures only, told by their first bytes.
bool isJPEGOrPNG(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto startsWith = [&bytes](const auto& signature) {
        // The length is compared first, because std::equal would read past the end of a picture
        // shorter than the signature.
        return bytes.size() >= std::size(signature) &&
               std::equal(std::begin(signature), std::end(signature), bytes.begin());
    };
    return startsWith(jpeg) || startsWith(png);
}

constexpr int kMaximumCoverSide = 3000;  // pixels; more is no use for a cover

// The cover as MetaTagger takes it: JPEG and PNG as they are, any other
// picture GdkPixbuf can read (GIF, WebP where its loader is installed, ...)
// as PNG; nothing when it cannot be read.
ZRPostprocessor::Image taggableCover(const ZRPostprocessor::Image& cover) {
    if (isJPEGOrPNG(*cover)) {
        return cover;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(
        loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer) {
            // The loader asks for the size before it decodes, so a huge picture is never held at
            // full size. A picture of 6000 x 4000 becomes 3000 x 2000; the 64-bit product cannot
            // overflow, and the lower bound of 1 keeps a very thin picture from losing a side.
            const int side = std::max(width, height);
            if (side > kMaximumCoverSide) {
                gdk_pixbuf_loader_set_size(
                    self, std::max(1, static_cast<int>(std::int64_t{width} * kMaximumCoverSide / side)),
                    std::max(1, static_cast<int>(std::int64_t{height} * kMaximumCoverSide / side)));
            }
        }),
        nullptr);
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, cover->data(), cover->size(), &error);
    // The error is freed and reset to null here because the same variable is passed to the save
    // call below, and GLib expects it to be empty.
    g_clear_error(&error);
    // Closed in any case, which also ends what a failed write began.
    const bool read = gdk_pixbuf_loader_close(loader, nullptr) && written;
    // The loader owns this picture. It has to stay alive until the PNG has been written, which is
    // why it is released last.
    GdkPixbuf* picture = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    gchar* buffer = nullptr;
    gsize size = 0;
    ZRPostprocessor::Image converted;
    if (picture && gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", &error, nullptr)) {
        converted = std::make_shared<const std::vector<std::uint8_t>>(buffer, buffer + size);
    }
    g_clear_error(&error);
    g_free(buffer);
    g_object_unref(loader);
    return converted;
}

}  // namespace

// ---- Cancellation ----

ZRProcessCancellation::ZRProcessCancellation() : _cancellable(g_cancellable_new()) {}

ZRProcessCancellation::~ZRProcessCancellation() {
    g_object_unref(_cancellable);
}

// Can be called from another thread while a program runs: GCancellable is thread-safe, and a read
// or wait that was given it returns early.
void ZRProcessCancellation::cancel() const {
    g_cancellable_cancel(_cancellable);
}

bool ZRProcessCancellation::isCancelled() const {
    return g_cancellable_is_cancelled(_cancellable);
}

// ---- Programs ----

ZRPostprocessor::ProcessResult ZRPostprocessor::runProcess(const std::vector<std::string>& arguments,
                                                           const fs::path& workingFolder,
                                                           const Cancellation& cancellation) {
    // Starts the program, collects its output until the end or a cancellation, and reaps it before
    // returning. Everything before the spawn leaves started unset and gives the reason in
    // startError.
    ProcessResult result;
    if (arguments.empty()) {
        result.startError = "no program";
        return result;
    }
    if (cancellation.isCancelled()) {
        result.startError = "cancelled";
        return result;
    }
    // The pointers borrow from arguments, which therefore must not change before the spawn. The
    // list has to end in a null pointer, the only mark of its length.
    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    // Standard error joins standard output in one pipe, so a single loop drains both. With two
    // pipes, the one not being read could fill up and block the program.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    if (!workingFolder.empty()) {
        g_subprocess_launcher_set_cwd(launcher, workingFolder.c_str());
    }
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!process) {
        result.startError = error ? error->message : "unknown error";
        g_clear_error(&error);
        return result;
    }
    result.started = true;
    // Nothing to read: the program sees the end of its input at once.
    g_output_stream_close(g_subprocess_get_stdin_pipe(process), nullptr, nullptr);
    GInputStream* output = g_subprocess_get_stdout_pipe(process);
    GCancellable* cancellable = cancellation.gCancellable();
    char buffer[16384];
    while (true) {
        const gssize count = g_input_stream_read(output, buffer, sizeof buffer, cancellable, &error);
        if (count > 0) {
            result.output.append(buffer, static_cast<std::size_t>(count));
            // Only the end of the output is kept. Trimming waits until twice the limit is passed
            // and then cuts back to the limit, so the remaining text is not moved at every read.
            if (result.output.size() > 2 * kOutputLimit) {
                result.output.erase(0, result.output.size() - kOutputLimit);
            }
            continue;
        }
        // Zero means the end of the output, and a negative count an error or a cancellation. In
        // each case the wait below settles how the program ended.
        g_clear_error(&error);
        break;
    }
    // The wait fails when it is cancelled, and the program may then still be running. It is killed
    // and waited for again without the cancellable, which would make that second wait return at
    // once too.
    if (!g_subprocess_wait(process, cancellable, nullptr)) {
        g_subprocess_force_exit(process);
        g_subprocess_wait(process, nullptr, nullptr);
    } else if (cancellation.isCancelled()) {
        g_subprocess_force_exit(process);
        g_subprocess_wait(process, nullptr, nullptr);
    }
    // The loop lets up to twice the limit stand, so a last cut brings the result down to it.
    if (result.output.size() > kOutputLimit) {
        result.output.erase(0, result.output.size() - kOutputLimit);
    }
    // The exit status may be asked for only after a normal exit. A program ended by a signal gets
    // -1, which runCustomScript reports as ended before it finished.
    result.exitStatus = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    g_object_unref(process);
    return result;
}

ZRPostprocessor::ProcessRunner ZRPostprocessor::defaultProcessRunner() {
    return &ZRPostprocessor::runProcess;
}

ZRPostprocessor::Tagger ZRPostprocessor::defaultTagger() {
    return [](const std::optional<std::string>& artist, const std::optional<fs::path>& cover,
              const fs::path& file) {
        // A client is made for each call, so the tagger holds no state between files.
        MetaTaggerClient client;
        return client.setArtistSync(artist, cover, file);
    };
}

std::string ZRPostprocessor::ffmpegPath() {
    // The custom FFmpeg setting first, like every other ffmpeg run of the engine.
    const auto located = ZRFFmpeg::locate();
    // The result is a variant; any alternative other than a path becomes an empty string, which
    // callers answer with missingFFmpegError.
    if (const auto* path = std::get_if<std::filesystem::path>(&located)) {
        return path->string();
    }
    return {};
}

std::string ZRPostprocessor::ffprobePath() {
    // Returns null when the program is not on the PATH. The result is then empty, and extractAudio
    // goes on without knowing the codec.
    gchar* path = g_find_program_in_path("ffprobe");
    std::string result = path ? path : "";
    g_free(path);
    return result;
}

ZRError ZRPostprocessor::missingFFmpegError() {
    return failure(
        Localized("This post-processing needs FFmpeg, which is not installed. Install the Debian "
                  "package \"ffmpeg\" (sudo apt install ffmpeg) and try again."));
}

// ---- The post-processor ----

ZRPostprocessor& ZRPostprocessor::shared() {
    // Never deleted, so it stays valid for code that still runs while static objects are being
    // destroyed at exit.
    static auto* postprocessor = new ZRPostprocessor();
    return *postprocessor;
}

ZRPostprocessor::ZRPostprocessor(ProcessRunner runner, Tagger tagger)
    : _runner(std::move(runner)), _tagger(std::move(tagger)) {}

void ZRPostprocessor::setProcessRunner(ProcessRunner runner) {
    std::lock_guard lock(_mutex);
    _runner = std::move(runner);
}

void ZRPostprocessor::setTagger(Tagger tagger) {
    std::lock_guard lock(_mutex);
    _tagger = std::move(tagger);
}

ZRPostprocessor::ProcessRunner ZRPostprocessor::runner() const {
    // A copy is handed out under the lock and called after it is released. A long program run
    // therefore does not block the setters, and a replaced runner takes effect at the next fetch.
    std::lock_guard lock(_mutex);
    return _runner;
}

ZRPostprocessor::Tagger ZRPostprocessor::tagger() const {
    std::lock_guard lock(_mutex);
    return _tagger;
}

std::optional<ZRPostprocessor::Request> ZRPostprocessor::requestFor(const ZRDownloader& downloader,
                                                                    const fs::path& file) {
    auto& preferences = ZRPreferences::shared();
    Request request;
    request.file = file;
    request.preference = ZRDownloader::applicablePostProcessingPreference(downloader.postprocessingOption());
    request.audioFormat = preferences.get(ZRCorePreferences::audioFormatPreference);
    request.customScript = preferences.get(ZRCorePreferences::customPostprocssingShellScript);
    const auto metadata = downloader.metadata();
    request.title = metadata.title;
    request.artist = metadata.artist;
    request.previewImage = metadata.previewImage;
    request.previewImageURL = metadata.previewImageURL;
    request.keepOriginalFile = preferences.get(ZRCorePreferences::keepOriginalDownloadFiles);
    request.subtitles = ZRSubtitleSelection::tracksToSave(downloader.subtitleQualities(),
                                                          downloader.selectedSubtitleQuality());
    // A file that already ends in "mp4" needs no conversion. The test goes by the extension alone,
    // not by the content.
    if (request.preference == ZRPostprocessingPreference::mp4 && extensionOf(file) == "mp4") {
        request.preference = ZRPostprocessingPreference::none;
    }
    if (request.preference == ZRPostprocessingPreference::morvane) {
        ZRLog("Morvane is not available on this system; the download is left as it is");
        request.preference = ZRPostprocessingPreference::none;
    }
    // Subtitles alone are reason enough for a request; run then skips the media step and only
    // saves them. This test comes last because the cases above can turn the preference into none.
    if (request.preference == ZRPostprocessingPreference::none && request.subtitles.empty()) {
        return std::nullopt;
    }
    return request;
}

ZRPostprocessor::Outcome ZRPostprocessor::run(const Request& request,
                                              const Cancellation& cancellation) const {
    // Starts out as success with the untouched file, which is also the result when the preference
    // asks for no media step.
    Outcome outcome{request.file, std::nullopt};
    std::error_code code;
    if (!fs::is_regular_file(request.file, code)) {
        outcome.error =
            ZRError(ZRError::ErrorType::fileMissing,
                    Localized("The downloaded file is missing, so it could not be post-processed."));
        return outcome;
    }
    switch (request.preference) {
        case ZRPostprocessingPreference::none:
        case ZRPostprocessingPreference::morvane:
            break;
        case ZRPostprocessingPreference::mp4:
            outcome = convertToMP4(request, cancellation);
            break;
        case ZRPostprocessingPreference::audioOnly:
            outcome = extractAudio(request, cancellation);
            break;
        case ZRPostprocessingPreference::customScript:
            outcome = runCustomScript(request, cancellation);
            break;
    }
    // Uses outcome.file and not request.file, so that the subtitles lie beside the converted file
    // when there is one. After an error or a cancellation they are not saved.
    if (!outcome.error && !cancellation.isCancelled() && !request.subtitles.empty()) {
        ZRSubtitleSelection::saveBeside(outcome.file, request.subtitles);
    }
    return outcome;
}

ZRPostprocessor::Outcome ZRPostprocessor::convertToMP4(const Request& request,
                                                       const Cancellation& cancellation) const {
    const std::string ffmpeg = ffmpegPath();
    if (ffmpeg.empty()) {
        return {request.file, missingFFmpegError()};
    }
    const fs::path folder = request.file.parent_path();
    // Placed in the folder of the download, so the finished file only has to move within that
    // folder. The leading dot keeps it hidden while it is incomplete.
    const fs::path temporary = folder / (".lumora-" + randomName() + ".mp4");
    const auto run = runner();
    const auto attempt = [&](const std::vector<std::string>& codecs) {
        auto arguments = ffmpegArguments(ffmpeg, request.file);
        // The question marks make both mappings optional, so a file with only video or only sound
        // does not fail here. Naming the two kinds leaves subtitle and data streams out.
        arguments.insert(arguments.end(), {"-map", "0:v?", "-map", "0:a?"});
        arguments.insert(arguments.end(), codecs.begin(), codecs.end());
        appendMetadata(arguments, request);
        arguments.insert(arguments.end(), {"-movflags", "+faststart", "-f", "mp4", temporary.string()});
        return run(arguments, folder, cancellation);
    };
    // The streams as they are when MP4 can hold them; else encoded again.
    ProcessResult result = attempt({"-c", "copy"});
    // A program that could not be started would fail the same way again, so only a run that began
    // and failed leads to the slower encoding.
    if (!result.succeeded() && !cancellation.isCancelled() && result.started) {
        ZRLog("Remuxing to MP4 failed (" + lastLine(result.output) + "); encoding again");
        result = attempt({"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-b:a", "192k"});
    }
    // Cancellation is looked at as well as the result, because it can arrive after ffmpeg has
    // succeeded. The temporary file goes in both cases, and a cancelled run is not reported as an
    // error.
    if (cancellation.isCancelled() || !result.succeeded()) {
        removeQuietly(temporary);
        if (cancellation.isCancelled()) {
            return {request.file, std::nullopt};
        }
        return {request.file, programFailure(Localized("The file could not be converted to MP4."), result)};
    }
    try {
        const fs::path target =
            ZRFileUtilities::moveIntoFolder(temporary, folder, request.file.stem().string() + ".mp4");
        // The original is deleted only after the converted file is in place; if the move throws,
        // this line is not reached and the download is still there.
        if (!request.keepOriginalFile) {
            removeQuietly(request.file);
        }
        return {target, std::nullopt};
    } catch (const ZRFileUtilities::Error& error) {
        removeQuietly(temporary);
        return {request.file, failure(Localized("The converted file could not be put in place.") + " (" +
                                      error.code().message() + ")")};
    }
}

ZRPostprocessor::Outcome ZRPostprocessor::extractAudio(const Request& request,
                                                       const Cancellation& cancellation) const {
    const std::string ffmpeg = ffmpegPath();
    if (ffmpeg.empty()) {
        return {request.file, missingFFmpegError()};
    }
    const auto run = runner();
    const fs::path folder = request.file.parent_path();
    std::string codec;
    // The probe is optional: without ffprobe, or when it fails, the codec stays unknown and the
    // sound is encoded where it could perhaps have been copied.
    if (const std::string ffprobe = ffprobePath(); !ffprobe.empty()) {
        const auto probe =
            run({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                 "-of", "default=noprint_wrappers=1:nokey=1", request.file.string()},
                folder, cancellation);
        if (probe.succeeded()) {
            codec = ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(probe.output));
            // A probe that succeeds but prints nothing means that there is no audio stream, so the
            // run ends before ffmpeg is started. A failed probe proves no such thing and does not
            // get here.
            if (codec.empty()) {
                return {request.file, failure(Localized("The download has no sound to extract."))};
            }
        }
    }
    const AudioTarget target = audioTarget(request.audioFormat, codec);
    const fs::path temporary = folder / (".lumora-" + randomName() + "." + target.extension);
    auto arguments = ffmpegArguments(ffmpeg, request.file);
    // Without a question mark the mapping is mandatory, so ffmpeg fails when there is no sound. It
    // takes the first audio stream, the same one that was probed, and leaves video, subtitles and
    // data out.
    arguments.insert(arguments.end(), {"-map", "0:a:0", "-vn", "-sn", "-dn"});
    arguments.insert(arguments.end(), target.codec.begin(), target.codec.end());
    appendMetadata(arguments, request);
    if (target.muxer == "mp3") {
        // MetaTagger adds to an existing ID3v2 tag only.
        arguments.insert(arguments.end(), {"-id3v2_version", "3", "-write_id3v1", "0"});
    }
    arguments.insert(arguments.end(), {"-f", target.muxer, temporary.string()});
    const ProcessResult result = run(arguments, folder, cancellation);
    if (cancellation.isCancelled() || !result.succeeded()) {
        removeQuietly(temporary);
        if (cancellation.isCancelled()) {
            return {request.file, std::nullopt};
        }
        return {request.file,
                programFailure(Localized("The sound could not be extracted from the download."), result)};
    }
    fs::path file;
    try {
        file = ZRFileUtilities::moveIntoFolder(temporary, folder,
                                               request.file.stem().string() + "." + target.extension);
    } catch (const ZRFileUtilities::Error& error) {
        removeQuietly(temporary);
        return {request.file, failure(Localized("The extracted sound could not be put in place.") + " (" +
                                      error.code().message() + ")")};
    }
    // The comparison protects the result: if the extracted file has taken the path of the
    // download, removing the original would delete the new file.
    if (!request.keepOriginalFile && file != request.file) {
        removeQuietly(request.file);
    }
    // Tagging follows the move and cannot fail the extraction; its problems are only logged.
    if (target.extension == "mp3" || target.extension == "m4a") {
        tag(request, file);
    }
    return {file, std::nullopt};
}

// Loads and converts the cover, puts it in a private temporary file because the tagger takes a
// path, and tries the tags together. If that is refused and there is an artist, a second call
// leaves the cover out.
void ZRPostprocessor::tag(const Request& request, const fs::path& file) const {
    const bool hasArtist = request.artist && !request.artist->empty();
    const Image loaded = loadCover(request);
    const Image cover = loaded ? taggableCover(loaded) : nullptr;
    if (loaded && !cover) {
        ZRLog("The preview picture cannot be read as a picture; " + file.filename().string() +
              " gets no cover");
    }
    if (!hasArtist && !cover) {
        return;
    }
    std::optional<fs::path> coverFile;
    if (cover) {
        // A cover that cannot be written is dropped, so the tagger is still called and the artist
        // is not lost with it.
        try {
            const fs::path folder = ZRPathUtilities::temporaryDirectory() / "Covers";
            ZRFileUtilities::createDirectories(folder, 0700);
            coverFile = folder / (randomName() + ".image");
            ZRFileUtilities::writeFileAtomically(*coverFile, std::span<const std::uint8_t>(*cover), 0600);
        } catch (const ZRFileUtilities::Error& error) {
            ZRLog("The preview picture could not be written for the tags: " + error.code().message());
            coverFile.reset();
        }
    }
    const auto write = tagger();
    // An empty tagger is allowed and counts as not tagged; testing it first avoids calling an
    // empty function object.
    bool tagged = write && write(hasArtist ? request.artist : std::nullopt, coverFile, file);
    if (!tagged && write && coverFile && hasArtist) {
        // A cover the service refuses costs the cover, not the artist.
        ZRLog("MetaTagger did not take the cover of " + file.filename().string() + "; the artist goes alone");
        tagged = write(request.artist, std::nullopt, file);
    }
    if (!tagged) {
        ZRLog("MetaTagger did not write the artist and cover of " + file.filename().string());
    }
    if (coverFile) {
        // Deleted only here, after both attempts, since the tagger reads the cover from this path.
        removeQuietly(*coverFile);
    }
}

ZRPostprocessor::Outcome ZRPostprocessor::runCustomScript(const Request& request,
                                                          const Cancellation& cancellation) const {
    // A script of blanks and newlines alone counts as missing, so it is reported and not run as
    // one that does nothing and succeeds.
    if (ZRString::trimmingWhitespaceAndNewlines(request.customScript).empty()) {
        return {request.file,
                failure(Localized("There is no custom script to run. Write one in the Postprocessing "
                                  "preferences."))};
    }
    fs::path script;
    try {
        const fs::path folder = ZRPathUtilities::temporaryDirectory() / "Scripts";
        ZRFileUtilities::createDirectories(folder, 0700);
        script = folder / ("script-" + randomName());
        // Mode 0700 makes the script executable, which it has to be when its own "#!" line chooses
        // the interpreter, and keeps it from other users.
        ZRFileUtilities::writeFileAtomically(script, request.customScript, 0700);
    } catch (const ZRFileUtilities::Error& error) {
        return {request.file, failure(Localized("The custom script could not be prepared.") + " (" +
                                      error.code().message() + ")")};
    }
    std::vector<std::string> arguments;
    // Tests for a "#!" at the very start. Without one the call is /bin/sh, script, file; with one
    // it is script, file. Either way the script sees the download as its first argument and runs
    // in the download's folder.
    if (request.customScript.rfind("#!", 0) != 0) {
        arguments.push_back("/bin/sh");
    }
    arguments.push_back(script.string());
    arguments.push_back(request.file.string());
    const ProcessResult result = runner()(arguments, request.file.parent_path(), cancellation);
    // Removed whatever the result, as the program has ended by the time the runner returns.
    removeQuietly(script);
    // The output is logged before the result is judged, so that what a failed or cancelled script
    // printed can still be read.
    int logged = 0;
    for (const auto& line :
         ZRString::components(ZRString::trimmingWhitespaceAndNewlines(result.output), "\n")) {
        if (line.empty()) {
            continue;
        }
        if (++logged > kMaximumLoggedLines) {
            ZRLog("Custom script: (more output not shown)");
            break;
        }
        ZRLog("Custom script: " + line);
    }
    // Comes before the other checks, because a cancelled script is killed and would otherwise be
    // reported as a failure.
    if (cancellation.isCancelled()) {
        return {request.file, std::nullopt};
    }
    if (!result.started) {
        return {request.file,
                failure(Localized("The custom script could not be started:") + " " + result.startError)};
    }
    if (result.exitStatus != 0) {
        return {request.file,
                failure(result.exitStatus < 0 ? Localized("The custom script was ended before it finished.")
                                              : Localized("The custom script failed with exit status") + " " +
                                                    std::to_string(result.exitStatus) + ".")};
    }
    // The file is reported under its old path, whatever the script did with it.
    return {request.file, std::nullopt};
}

std::string localizedName(AudioFormatPreference format) {
    switch (format) {
        case AudioFormatPreference::m4a:
            return Localized("M4A");
        case AudioFormatPreference::mp3:
            return Localized("MP3");
        case AudioFormatPreference::original:
            return Localized("Audio");
    }
    // Reached only by a value outside the enumeration, for which the name is empty.
    return {};
}
