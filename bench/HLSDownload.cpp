// Downloads one HLS stream of many segments from a loopback server with the
// engine, with yt-dlp (one and four fragments at a time, when installed) and
// with ffmpeg (copying the streams), taking turns at going first, and prints
// the median of each round's ratio of the engine's time to each peer's. Every
// file's duration and stream count, read by ffprobe, must be the stream's.
// Served by nginx with keep-alive when it is installed, else by the test server.
//
//     hls_download_bench <folder with index.m3u8> [rounds]
#include "Loopback.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace loopback;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stream's length by its playlist: the sum of its segments' durations.
double playlistSeconds(const fs::path& playlist) {
    // A file that can't be opened leaves the loop unentered and the sum at 0, so main looks for
    // index.m3u8 before it calls this.
    std::ifstream in(playlist);
    double seconds = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            // The tag is eight characters long, so parsing starts right behind it, and strtod
            // stops at the comma: "#EXTINF:9.6,title" adds 9.6.
            seconds += std::strtod(line.c_str() + 8, nullptr);
        }
    }
    return seconds;
}

// Applied alike to the engine's file and the peers'. With 600 s expected, a file of 600.4 s passes
// and one of 600.6 s fails; the stream count has no tolerance.
void check(const std::string& who, const fs::path& file, const Media& expected) {
    const Media media = probe(file);
    // A frame or two either way: containers round their durations differently.
    if (std::abs(media.duration - expected.duration) > 0.5 || media.streams != expected.streams) {
        fail(who + "'s file has " + std::to_string(media.streams) + " streams of " +
             std::to_string(media.duration) + " s, not " + std::to_string(expected.streams) + " of " +
             std::to_string(expected.duration) + " s");
    }
}

// Times one download with a controller of its own. The clock covers handing over the link until
// the finished state; resetting the queue comes before it, probing and deleting the file after it.
double engineSeconds(const std::string& link, const Media& expected) {
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    const auto started = Clock::now();
    controller.processLinks({*URL::fromString(link)});
    const bool done = runMainLoopUntil(
        [&] {
            const auto all = controller.downloaders();
            // Two ways to end the wait: the link was processed and left no download, or the one
            // download finished. An empty list alone doesn't end it, since the link may still be
            // in processing.
            return (all.empty() && !controller.isProcessingLinks()) ||
                   (all.size() == 1 && all[0]->state() == ZRDownloader::State::finished);
        },
        std::chrono::seconds(1800));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Has to come before at(0) below, which needs an element.
    if (controller.downloaders().empty()) {
        fail("the engine did not take the link");
    }
    const auto download = controller.downloaders().at(0);
    if (!done || download->error() || !download->fileURL()) {
        fail("the engine's download failed: " +
             (download->error() ? download->error()->description() : std::string("timeout")));
    }
    const fs::path file = download->fileURL()->fileSystemPath();
    check("the engine", file, expected);
    // Each run cleans up after itself, so the next round starts without this file and without a
    // listed download. The main loop then settles while the controller still exists.
    fs::remove(file);
    controller.removeDownloaders(controller.downloaders());
    testkit::runMainLoopUntilIdle();
    return seconds;
}

// A peer writing into a folder of its own; its one file is checked.
double peerSeconds(const std::string& name, const std::vector<std::string>& arguments, const fs::path& folder,
                   const Media& expected) {
    // ffmpeg doesn't create missing folders for its output, so the folder has to be there before
    // the run.
    fs::create_directories(folder);
    const double seconds = run(arguments).seconds;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Exactly one file means that the peer left no loose fragments or separate streams behind; it
    // also guarantees that front() has an element.
    if (files.size() != 1) {
        fail(name + " wrote " + std::to_string(files.size()) + " files");
    }
    check(name, files.front(), expected);
    // The same folder serves every round, and a leftover file would make the next count two.
    fs::remove_all(folder);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fail("usage: hls_download_bench <folder with index.m3u8> [rounds]");
    }
    const fs::path media = fs::absolute(argv[1]);
    // Three rounds at least: an argument of 1, or text that atoi reads as 0, still gives 3.
    const int rounds = std::max(3, argc > 2 ? std::atoi(argv[2]) : 3);
    if (!fs::exists(media / "index.m3u8")) {
        fail("no index.m3u8 in " + media.string());
    }
    std::size_t segments = 0;
    for (const auto& entry : fs::directory_iterator(media)) {
        segments += entry.path().extension() == ".ts" ? 1 : 0;
    }
    // The duration comes from the playlist's text, the stream count from probing the first
    // segment, so the folder must hold a seg0000.ts.
    const Media expected{playlistSeconds(media / "index.m3u8"), probe(media / "seg0000.ts").streams};

    testkit::TemporaryHome::begin();
    // engineSeconds only hands over the link and waits; nothing in it starts the download.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, true);
    const fs::path scratch = testkit::TemporaryHome::root() / "others";

    Server server;
    if (installed("nginx")) {
        server.startNginx(testkit::TemporaryHome::root() / "nginx", media);
    } else {
        std::vector<std::pair<std::string, testkit::TestServer::Response>> routes;
        for (const auto& entry : fs::directory_iterator(media)) {
            const bool playlist = entry.path().extension() == ".m3u8";
            // Files are routed by bare name at the root, next to /index.m3u8, so a playlist that
            // names its segments relatively resolves to them.
            routes.push_back({"/" + entry.path().filename().string(),
                              {.file = entry.path(),
                               .contentType = playlist ? "application/vnd.apple.mpegurl" : "video/mp2t"}});
        }
        server.startTestServer(std::move(routes));
    }
    const std::string link = server.base() + "/index.m3u8";

    std::map<std::string, std::function<double()>> peers;
    if (installed("yt-dlp")) {
        for (const int fragments : {1, 4}) {
            // This name is also the key into goals further down, so the two spellings must match.
            const std::string name = "yt-dlp -N " + std::to_string(fragments);
            // name and fragments are copied because they end with this loop pass, while the call
            // comes later; the rest are main's own variables and outlive it.
            peers[name] = [&, name, fragments] {
                const fs::path folder = scratch / ("yt-dlp-" + std::to_string(fragments));
                // --no-config keeps a user's settings out of the comparison, and the native
                // downloader is the one that -N applies to.
                return peerSeconds(name,
                                   {"yt-dlp", "--no-config", "--quiet", "--no-warnings", "--no-progress",
                                    "--no-part", "--no-cache-dir", "--downloader", "m3u8:native", "-N",
                                    std::to_string(fragments), "-o", (folder / "out.%(ext)s").string(), link},
                                   folder, expected);
            };
        }
    } else {
        std::printf("# yt-dlp is not installed: left out\n");
    }
    peers["ffmpeg -c copy"] = [&] {
        const fs::path folder = scratch / "ffmpeg";
        return peerSeconds("ffmpeg",
                           {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", link, "-c",
                            "copy", "-y", (folder / "out.mp4").string()},
                           folder, expected);
    };

    // Each round in another order: the engine first, then second, ...
    std::vector<std::string> order = {"engine"};
    for (const auto& [name, _] : peers) {
        order.push_back(name);
    }
    std::map<std::string, std::vector<double>> ratios;
    std::vector<double> engineTimes;
    for (int round = 0; round < rounds; ++round) {
        std::map<std::string, double> times;
        for (std::size_t i = 0; i < order.size(); ++i) {
            // With all peers present the order is engine, ffmpeg, yt-dlp -N 1, yt-dlp -N 4. Round
            // 0 starts at the engine; round 1 starts at ffmpeg and wraps round to the engine last.
            const std::string& who = order[(i + static_cast<std::size_t>(round)) % order.size()];
            times[who] = who == "engine" ? engineSeconds(link, expected) : peers[who]();
        }
        std::printf("# round %d:", round + 1);
        for (const auto& [who, seconds] : times) {
            std::printf(" %s %.2f s;", who.c_str(), seconds);
            if (who != "engine") {
                // Below 1 the engine was faster: 6 s against 12 s gives 0.5. Both times come from
                // the same round, so a slow spell of the machine weighs less than it would across
                // rounds.
                ratios[who].push_back(times["engine"] / seconds);
            }
        }
        std::printf("\n");
        std::fflush(stdout);
        engineTimes.push_back(times["engine"]);
    }
    std::printf("# %zu segments, %.0f s, %d streams, from %s (%s); the engine with %lld connections\n",
                segments, expected.duration, expected.streams, link.c_str(), server.name().c_str(),
                static_cast<long long>(
                    ZRPreferences::shared().get(ZRCorePreferences::maximumNumberOfConnectionsPerDownload)));
    figure("hls_engine_time", median(engineTimes), "s", "informational");
    const std::map<std::string, const char*> goals = {
        {"yt-dlp -N 1", "<= 0.5"}, {"yt-dlp -N 4", "<= 1.0"}, {"ffmpeg -c copy", "informational"}};
    for (const auto& [who, values] : ratios) {
        std::string name = "hls_time_vs_" + who;
        // Hyphens go first, then spaces become underscores: "yt-dlp -N 4" ends as
        // hls_time_vs_ytdlp_N_4.
        std::erase(name, '-');
        std::replace(name.begin(), name.end(), ' ', '_');
        // at() throws for a name without a goal, so a new peer needs an entry in goals too.
        figure(name.c_str(), median(values), "x", goals.at(who));
    }
    testkit::TemporaryHome::end();
    return 0;
}
