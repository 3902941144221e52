// Downloads one HLS stream of many segments from a loopback server with the
// engine, with yt-dlp (one and four fragments at a time) and with ffmpeg
// (copying the streams), in the same run, and prints the ratios of their times.
//
//     hls_download_bench <folder with index.m3u8> [rounds]
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    struct Context {
        const std::function<bool()>* condition;
        GMainLoop* loop;
        Clock::time_point deadline;
        bool held = false;
    } context{&condition, g_main_loop_new(nullptr, FALSE), Clock::now() + timeout};
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* context = static_cast<Context*>(data);
            context->held = (*context->condition)();
            if (context->held || Clock::now() > context->deadline) {
                g_main_loop_quit(context->loop);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &context);
    g_main_loop_run(context.loop);
    g_main_loop_unref(context.loop);
    return context.held;
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

double engineSeconds(const std::string& link, fs::path& file) {
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    const auto started = Clock::now();
    controller.processLinks({*URL::fromString(link)});
    const bool done = runMainLoopUntil(
        [&] {
            const auto all = controller.downloaders();
            return (all.empty() && !controller.isProcessingLinks()) ||
                   (all.size() == 1 && all[0]->state() == ZRDownloader::State::finished);
        },
        std::chrono::seconds(1800));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (controller.downloaders().empty()) {
        die("the engine did not take the link");
    }
    const auto download = controller.downloaders().at(0);
    if (!done || download->error() || !download->fileURL()) {
        die("the engine's download failed: " +
            (download->error() ? download->error()->description() : std::string("timeout")));
    }
    file = download->fileURL()->fileSystemPath();
    controller.removeDownloaders(controller.downloaders());
    testkit::runMainLoopUntilIdle();
    return seconds;
}

double programSeconds(std::vector<std::string> arguments, const fs::path& folder) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    fs::create_directories(folder);
    const auto started = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        die(arguments[0] + " could not be started");
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(arguments[0] + " failed");
    }
    bool wrote = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        wrote = wrote || (entry.is_regular_file() && entry.file_size() > 0);
    }
    if (!wrote) {
        die(arguments[0] + " wrote no file");
    }
    return seconds;
}

std::string contentType(const fs::path& file) {
    return file.extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        die("usage: hls_download_bench <folder with index.m3u8> [rounds]");
    }
    const fs::path media = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    if (!fs::exists(media / "index.m3u8")) {
        die("no index.m3u8 in " + media.string());
    }
    std::size_t segments = 0;
    for (const auto& entry : fs::directory_iterator(media)) {
        segments += entry.path().extension() == ".ts" ? 1 : 0;
    }

    // The server runs in a process of its own, as it would for the other programs.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 1;
    }
    const pid_t serverProcess = fork();
    if (serverProcess == 0) {
        testkit::TestServer server;
        for (const auto& entry : fs::directory_iterator(media)) {
            server.serveFile("/hls/" + entry.path().filename().string(), entry.path(),
                             contentType(entry.path()));
        }
        const std::uint16_t port = server.port();
        if (write(pipeFds[1], &port, sizeof port) != sizeof port) {
            _exit(1);
        }
        close(pipeFds[1]);
        for (;;) {
            pause();
        }
    }
    std::uint16_t port = 0;
    if (read(pipeFds[0], &port, sizeof port) != sizeof port) {
        die("the server did not start");
    }
    const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/hls/index.m3u8";

    testkit::TemporaryHome::begin();
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, true);
    const fs::path scratch = testkit::TemporaryHome::root() / "others";

    const auto ytdlp = [&](int fragments) {
        const fs::path folder = scratch / ("yt-dlp-" + std::to_string(fragments));
        const double seconds =
            programSeconds({"yt-dlp", "--no-config", "--quiet", "--no-warnings", "--no-progress", "--no-part",
                            "--no-cache-dir", "--downloader", "m3u8:native", "-N", std::to_string(fragments),
                            "-o", (folder / "out.%(ext)s").string(), link},
                           folder);
        fs::remove_all(folder);
        return seconds;
    };
    const auto ffmpeg = [&] {
        const fs::path folder = scratch / "ffmpeg";
        fs::create_directories(folder);
        const double seconds = programSeconds({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                               "-i", link, "-c", "copy", "-y", (folder / "out.mp4").string()},
                                              folder);
        fs::remove_all(folder);
        return seconds;
    };

    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        fs::path engineFile;
        times["engine"].push_back(engineSeconds(link, engineFile));
        fs::remove(engineFile);
        times["yt-dlp -N 1"].push_back(ytdlp(1));
        times["yt-dlp -N 4"].push_back(ytdlp(4));
        times["ffmpeg -c copy"].push_back(ffmpeg());
        std::printf(
            "round %d: engine %.2f s, yt-dlp -N 1 %.2f s, yt-dlp -N 4 %.2f s, ffmpeg -c copy %.2f s\n",
            round + 1, times["engine"].back(), times["yt-dlp -N 1"].back(), times["yt-dlp -N 4"].back(),
            times["ffmpeg -c copy"].back());
        std::fflush(stdout);
    }
    const auto best = [&](const std::string& name) {
        return *std::min_element(times[name].begin(), times[name].end());
    };
    const double engine = best("engine");
    std::printf("stream: %zu segments from %s; the engine with %lld connections\n", segments, link.c_str(),
                static_cast<long long>(
                    ZRPreferences::shared().get(ZRCorePreferences::maximumNumberOfConnectionsPerDownload)));
    std::printf("engine/yt-dlp -N 1:    %.3f (goal: at most 0.5)\n", engine / best("yt-dlp -N 1"));
    std::printf("engine/yt-dlp -N 4:    %.3f (goal: at most 1.0)\n", engine / best("yt-dlp -N 4"));
    std::printf("engine/ffmpeg -c copy: %.3f\n", engine / best("ffmpeg -c copy"));
    testkit::TemporaryHome::end();
    kill(serverProcess, SIGTERM);
    waitpid(serverProcess, nullptr, 0);
    return 0;
}
