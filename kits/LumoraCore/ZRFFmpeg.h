#pragma once

#include "LumoraCore/ZRError.h"
#include "VarquineCore/VQCorePreferences.h"
#include "ZRCore/ZRPreferenceKey.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Runs the ffmpeg program: muxing and remuxing of streams, and whatever else
// post-processing needs from it.
//
// The program is started with an argument vector, never through a shell, so
// no file name can change what runs. Blocking: call it on a worker thread.
//
//     ZRFFmpeg::Options options;
//     options.isCancelled = [&] { return job.cancelled.load(); };
//     if (auto error = ZRFFmpeg::run({"-i", in, "-c", "copy", out}, options)) { ... }
class ZRFFmpeg {
public:
    // The ffmpeg program to run instead of the one on PATH; absent for that one.
    static inline const auto& customFFmpegPath = VQCorePreferences::customFFmpegPathKey;

    // What ffmpeg reports while it works (its -progress output).
    struct Progress {
        double outputSeconds = 0;  // media time written so far
        std::uint64_t outputBytes = 0;
        double speed = 0;  // times real time; 0 when not known
        // outputSeconds of the expected duration, 0...1; 0 when it is not known.
        double fraction = 0;
    };

    struct Options {
        // Polled about ten times a second; true ends the program (SIGTERM,
        // SIGKILL a moment later) and run() returns a cancelled error.
        std::function<bool()> isCancelled;
        // On the calling thread, as ffmpeg reports.
        std::function<void(const Progress&)> onProgress;
        // The duration of the result, for Progress::fraction.
        std::optional<double> expectedSeconds;
        // The program to run; by default the custom path, else PATH.
        std::optional<std::filesystem::path> program;
        // Polled like isCancelled; true asks ffmpeg to end its output as it
        // stands (SIGINT, SIGKILL when it takes too long), and run() returns
        // nothing when it then exits by itself: how a recording is ended.
        std::function<bool()> shouldEnd;
        // Variables set (or, without a value, removed) in ffmpeg's
        // environment, which only the user can read: secrets go here, never
        // into the arguments.
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    };

    // The program to run: the customFFmpegPath setting when it is set (an
    // error when that file is no executable), else "ffmpeg" on PATH, else an
    // error that names the Debian package to install.
    static std::variant<std::filesystem::path, ZRError> locate();

    // ffmpeg with the given arguments (after its own "-nostdin -hide_banner
    // -nostats -loglevel error -progress pipe:1"). Nothing on success; a
    // failure carries the exit status and the last lines ffmpeg wrote to its
    // error output. Kind postprocessingFailed, or cancelled.
    static std::optional<ZRError> run(const std::vector<std::string>& arguments, const Options& options = {});

    // Copies the streams of the inputs into one file without re-encoding
    // (video from the first input that has it, audio likewise); the output's
    // extension picks its container. Re-encodes to H.264/AAC instead when
    // `reencode` is set.
    static std::optional<ZRError> remux(const std::vector<std::filesystem::path>& inputs,
                                        const std::filesystem::path& output, const Options& options = {},
                                        bool reencode = false);

    // A path as ffmpeg must be given it: with the file protocol, so that a
    // name such as "-x.ts" or "concat:a|b" is taken for the file it is.
    static std::string fileArgument(const std::filesystem::path& path);

    // The last lines of a text, at most `maximumBytes` of it: what an error shows of ffmpeg's output.
    static std::string tail(const std::string& text, std::size_t maximumBytes = 600);

    // Cookies for ffmpeg that never reach its command line, which every local
    // user can read. ffmpeg is given link() instead of the stream's address:
    // a one-time address on 127.0.0.1 that answers a process of this user, and
    // nobody else, with the cookies as Set-Cookie fields for their domain and
    // a redirect to the stream. ffmpeg keeps the cookies and sends them with
    // every later request to that domain (playlists, segments, keys), and to
    // no other. The address closes after its answer, or with the hand-over.
    class CookieHandOver {
    public:
        // `cookies`: "name=value" pairs; `domain`: the host the cookies belong
        // to as ffmpeg compares it, with the port when the link names one.
        static std::variant<std::unique_ptr<CookieHandOver>, ZRError> open(std::string target,
                                                                           std::string domain,
                                                                           std::vector<std::string> cookies);
        ~CookieHandOver();
        CookieHandOver(const CookieHandOver&) = delete;
        CookieHandOver& operator=(const CookieHandOver&) = delete;

        // The address for ffmpeg's -i.
        const std::string& link() const { return _link; }

    private:
        struct State;
        CookieHandOver() = default;

        std::shared_ptr<State> _state;
        std::string _link;
    };
};
