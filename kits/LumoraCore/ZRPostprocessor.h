#pragma once

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRError.h"
#include "LumoraCore/ZRSubtitleQuality.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZRDownloader;
typedef struct _GCancellable GCancellable;

// Ends a running post-processing: the program it runs is killed. Any thread.
class ZRProcessCancellation {
public:
    ZRProcessCancellation();
    ~ZRProcessCancellation();
    ZRProcessCancellation(const ZRProcessCancellation&) = delete;
    ZRProcessCancellation& operator=(const ZRProcessCancellation&) = delete;

    void cancel() const;
    bool isCancelled() const;
    GCancellable* gCancellable() const { return _cancellable; }

private:
    GCancellable* _cancellable;
};

// What happens to a finished download's file: conversion to MP4 or to audio
// with ffmpeg, the hand-off of audio files to MetaTagger for the artist and
// the cover, the user's own script, and the subtitle tracks saved beside it.
// A cover MetaTagger cannot take (neither JPEG nor PNG) goes as PNG; one that
// cannot be read, or that MetaTagger refuses, is left out and the artist
// still written.
//
// Programs always run with an argument vector; no text of a download (its
// title, its path) ever passes through a shell. The work blocks: the engine
// runs it on a thread of its own while the download is in state 4.
class ZRPostprocessor {
public:
    using Cancellation = ZRProcessCancellation;

    // A program that ran to its end (or was killed).
    struct ProcessResult {
        bool started = false;
        int exitStatus = -1;  // -1 when it did not start or ended by a signal
        std::string output;   // standard output and error together, the last kOutputLimit bytes
        std::string startError;
        bool succeeded() const { return started && exitStatus == 0; }
    };
    static constexpr std::size_t kOutputLimit = 64 * 1024;

    // Runs arguments[0] (looked up on PATH when it has no "/") with the rest
    // as its arguments, in the working folder when one is given.
    using ProcessRunner = std::function<ProcessResult(const std::vector<std::string>& arguments,
                                                      const std::filesystem::path& workingFolder,
                                                      const Cancellation& cancellation)>;
    // Writes the artist and the cover (either may be absent) into an MP3 or M4A file.
    using Tagger = std::function<bool(const std::optional<std::string>& artist,
                                      const std::optional<std::filesystem::path>& coverImage,
                                      const std::filesystem::path& file)>;

    using Image = std::shared_ptr<const std::vector<std::uint8_t>>;

    // One finished file and what to do with it.
    struct Request {
        std::filesystem::path file;
        ZRPostprocessingPreference preference = ZRPostprocessingPreference::none;
        AudioFormatPreference audioFormat = AudioFormatPreference::m4a;
        std::string customScript;
        std::optional<std::string> title;
        std::optional<std::string> artist;
        Image previewImage;
        std::optional<URL> previewImageURL;
        bool keepOriginalFile = false;
        std::vector<ZRSubtitleQuality> subtitles;
    };

    // The file the download ends with; with an error the original is kept.
    struct Outcome {
        std::filesystem::path file;
        std::optional<ZRError> error;
    };

    static ZRPostprocessor& shared();
    explicit ZRPostprocessor(ProcessRunner runner = defaultProcessRunner(), Tagger tagger = defaultTagger());
    ZRPostprocessor(const ZRPostprocessor&) = delete;
    ZRPostprocessor& operator=(const ZRPostprocessor&) = delete;

    void setProcessRunner(ProcessRunner runner);
    void setTagger(Tagger tagger);

    // What a finished download asks for, read from it and the preferences
    // now; nothing when there is nothing to do. Main thread.
    static std::optional<Request> requestFor(const ZRDownloader& downloader,
                                             const std::filesystem::path& file);

    // Does the work; blocks. Failures come back as errors of kind 9 with a
    // text for the user; a cancelled run leaves the original file alone.
    Outcome run(const Request& request, const Cancellation& cancellation) const;

    // The engine's minimal process runner (GSubprocess, an argument vector).
    static ProcessResult runProcess(const std::vector<std::string>& arguments,
                                    const std::filesystem::path& workingFolder,
                                    const Cancellation& cancellation);
    static ProcessRunner defaultProcessRunner();
    // MetaTagger over its private connection.
    static Tagger defaultTagger();

    // The ffmpeg and ffprobe programs on PATH; empty when missing.
    static std::string ffmpegPath();
    static std::string ffprobePath();
    static ZRError missingFFmpegError();

private:
    struct Step;

    ProcessRunner runner() const;
    Tagger tagger() const;

    Outcome convertToMP4(const Request& request, const Cancellation& cancellation) const;
    Outcome extractAudio(const Request& request, const Cancellation& cancellation) const;
    Outcome runCustomScript(const Request& request, const Cancellation& cancellation) const;
    void tag(const Request& request, const std::filesystem::path& file) const;

    mutable std::mutex _mutex;
    ProcessRunner _runner;
    Tagger _tagger;
};

namespace ZRCorePreferences {
// The user's own post-processing program: a script run with the finished
// file's path as its one argument. Without "#!" it is read by /bin/sh.
inline const ZRPreferenceKey<std::string> customPostprocssingShellScript{
    "ZRCustomPostprocessingShellScript",
    "#!/bin/sh\n# Runs after every download that asks for the custom script.\n# \"$1\" is the downloaded "
    "file.\n"};
}  // namespace ZRCorePreferences

// The word the download row shows for each audio format.
std::string localizedName(AudioFormatPreference format);
