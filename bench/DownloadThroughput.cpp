// Downloads one large file from a loopback server with the engine and with
// the curl program, alternately, and prints the ratio of their best times.
//
//     download_throughput_bench [bytes] [rounds]
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/FileUtilities.h"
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
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main loop as the application does (blocking, woken by its sources),
// looking at the condition every few milliseconds.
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

double engineSeconds(const std::string& link, std::uint64_t length, std::filesystem::path& file) {
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    const auto started = Clock::now();
    std::optional<Clock::time_point> transferStarted;
    controller.processLinks({*URL::fromString(link)});
    const bool done = runMainLoopUntil(
        [&] {
            const auto all = controller.downloaders();
            if (!transferStarted && !all.empty() && all[0]->progress().completedBytes > 0) {
                transferStarted = Clock::now();
            }
            return (all.empty() && !controller.isProcessingLinks()) ||
                   (all.size() == 1 && all[0]->state() == ZRDownloader::State::finished);
        },
        std::chrono::seconds(600));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (transferStarted) {
        std::printf("  engine: first bytes after %.3f s\n",
                    std::chrono::duration<double>(*transferStarted - started).count());
    }
    if (controller.downloaders().empty()) {
        std::fprintf(stderr, "the engine did not take the link\n");
        std::exit(1);
    }
    const auto download = controller.downloaders().at(0);
    if (!done || download->error() || !download->fileURL()) {
        std::fprintf(stderr, "the engine's download failed: %s\n",
                     download->error() ? download->error()->description().c_str() : "timeout");
        std::exit(1);
    }
    file = download->fileURL()->fileSystemPath();
    if (std::filesystem::file_size(file) != length) {
        std::fprintf(stderr, "the engine's file has the wrong size\n");
        std::exit(1);
    }
    controller.removeDownloaders(controller.downloaders());
    testkit::runMainLoopUntilIdle();
    return seconds;
}

double curlSeconds(const std::string& link, const std::filesystem::path& file, std::uint64_t length) {
    std::vector<std::string> arguments = {"curl", "-s", "-o", file.string(), link};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const auto started = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "curl could not be started\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::filesystem::file_size(file) != length) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t length = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // The server runs in a process of its own, as curl does: the engine then
    // shares its process with nothing but the application's main loop.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 1;
    }
    const pid_t serverProcess = fork();
    if (serverProcess == 0) {
        testkit::TestServer server;
        server.route("/big.mp4", {.patternLength = length, .contentType = "video/mp4", .etag = "\"big\""});
        const std::uint16_t port = server.port();
        if (write(pipeFds[1], &port, sizeof port) != sizeof port) {
            _exit(1);
        }
        close(pipeFds[1]);
        for (;;) {
            pause();  // until the benchmark ends it
        }
    }
    std::uint16_t port = 0;
    if (read(pipeFds[0], &port, sizeof port) != sizeof port) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/big.mp4";

    testkit::TemporaryHome::begin();
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, true);
    const auto curlFile = testkit::TemporaryHome::root() / "curl.bin";

    std::vector<double> engine;
    std::vector<double> curl;
    for (int round = 0; round < rounds; ++round) {
        // Alternating which goes first, so that neither always meets the
        // other's file still being written back.
        std::filesystem::path engineFile;
        if (round % 2 == 0) {
            curl.push_back(curlSeconds(link, curlFile, length));
            std::filesystem::remove(curlFile);
            engine.push_back(engineSeconds(link, length, engineFile));
            std::filesystem::remove(engineFile);
        } else {
            engine.push_back(engineSeconds(link, length, engineFile));
            std::filesystem::remove(engineFile);
            curl.push_back(curlSeconds(link, curlFile, length));
            std::filesystem::remove(curlFile);
        }
        std::printf("round %d: engine %.3f s, curl %.3f s\n", round + 1, engine.back(), curl.back());
        std::fflush(stdout);
    }
    const double bestEngine = *std::min_element(engine.begin(), engine.end());
    const double bestCurl = *std::min_element(curl.begin(), curl.end());
    const double mebibytes = static_cast<double>(length) / (1024.0 * 1024.0);
    std::printf("file: %.0f MiB from %s\n", mebibytes, link.c_str());
    std::printf("engine: %.3f s (%.0f MiB/s), curl: %.3f s (%.0f MiB/s)\n", bestEngine,
                mebibytes / bestEngine, bestCurl, mebibytes / bestCurl);
    std::printf("ratio engine/curl: %.3f (goal: at most 1.05)\n", bestEngine / bestCurl);
    testkit::TemporaryHome::end();
    kill(serverProcess, SIGTERM);
    waitpid(serverProcess, nullptr, 0);
    return 0;
}
