// Downloads one file from a loopback server with the engine and with a peer
// program at the same number of connections, in pairs of rounds (A B, then
// B A), and prints the median of each pair's ratio:
//   - engine with one connection against curl, over a fast link (time, CPU);
//   - engine with N parts against aria2c -xN, over the same link;
//   - engine against curl when every request waits 200 ms for its answer;
//   - engine with 8 parts against aria2c -x8 -k1M at 2 MiB/s per connection.
// Every file's sha256 is checked. The fast link is served by nginx with
// keep-alive when it is installed, else by the test server.
//
//     download_throughput_bench [bytes] [rounds] [parts]
#include "Loopback.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace loopback;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The served body, written once into `file`.
void writePatternFile(const fs::path& file, std::uint64_t length) {
    // Writes blocks of 1 MiB with a shorter last one: 2.5 MiB takes three passes of 1, 1 and 0.5
    // MiB. Passing the offset to fillPattern carries the pattern on across blocks.
    std::ofstream out(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t at = 0; at < length; at += buffer.size()) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
        testkit::TestServer::fillPattern(buffer.data(), at, count);
        out.write(buffer.data(), static_cast<std::streamsize>(count));
    }
    // The stream buffers, so a full disk may show up only at the flush; without this check a short
    // file would be served and hashed as if complete.
    if (!out.flush()) {
        fail("the served file could not be written");
    }
}

// One timed download inside this process, with its own controller. The preferences are shared by
// the process, so each run sets both of them again rather than inheriting those of the previous
// comparison. The link must parse, as the result of fromString is used unchecked.
Cost engineRun(const std::string& link, int connections, const std::string& sha256) {
    ZRPreferences::shared().set(ZRCorePreferences::areChunkedDownloadsEnabled, connections > 1);
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload,
                                static_cast<std::int64_t>(connections));
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    const double cpuBefore = ownCPUSeconds();
    const auto started = Clock::now();
    controller.processLinks({*URL::fromString(link)});
    const bool done = runMainLoopUntil(
        [&] {
            const auto all = controller.downloaders();
            // An empty queue with no links being processed means the link was not accepted, so the
            // wait ends at once instead of after 900 s. Otherwise exactly one finished download is
            // expected.
            return (all.empty() && !controller.isProcessingLinks()) ||
                   (all.size() == 1 && all[0]->state() == ZRDownloader::State::finished);
        },
        std::chrono::seconds(900));
    // Time and CPU are taken before the hash is computed, so checking the file costs the engine
    // nothing in the comparison.
    Cost cost{std::chrono::duration<double>(Clock::now() - started).count(), 0};
    cost.cpu = ownCPUSeconds() - cpuBefore;
    if (controller.downloaders().empty()) {
        fail("the engine did not take the link");
    }
    const auto download = controller.downloaders().at(0);
    // Reaching the finished state is not enough: a timeout, a recorded error or a missing file
    // each count as failure.
    if (!done || download->error() || !download->fileURL()) {
        fail("the engine's download failed: " +
             (download->error() ? download->error()->description() : std::string("timeout")));
    }
    const fs::path file = download->fileURL()->fileSystemPath();
    if (sha256OfFile(file) != sha256) {
        fail("the engine's file differs from the served one");
    }
    fs::remove(file);
    // Leaves an empty queue for the next run. A leftover download would make the size 2, and the
    // wait above would not see its single finished entry. Running the main loop until idle lets
    // pending work end before the controller is destroyed.
    controller.removeDownloaders(controller.downloaders());
    testkit::runMainLoopUntilIdle();
    return cost;
}

// Runs a peer program and checks its result. Removing the file afterwards matters as much as the
// hash: every peer run writes to the same path, and a file left from an earlier run could pass for
// the output of one that wrote nothing.
Cost checkedRun(const std::vector<std::string>& arguments, const fs::path& file, const std::string& sha256) {
    const Cost cost = run(arguments);
    if (sha256OfFile(file) != sha256) {
        fail(arguments[0] + "'s file differs from the served one");
    }
    fs::remove(file);
    return cost;
}

// Rounds of the engine (A) and a peer (B), alternating who goes first; the
// medians of the per-round ratios A/B of time and of CPU.
struct Comparison {
    double timeRatio = 0;
    double cpuRatio = 0;
    double engineSeconds = 0;  // medians
    double peerSeconds = 0;
};

// Each round yields its own ratio and the medians are taken over those, so a slow spell of the
// machine that hits both halves of a round largely cancels out. Engine times of 2 and 3 s against
// 1 and 2 s give ratios 2 and 1.5, so 1.75; the medians 2.5 and 1.5 would give 1.67.
Comparison compare(const std::string& label, int rounds, const std::function<Cost()>& engine,
                   const std::function<Cost()>& peer) {
    std::vector<double> times;
    std::vector<double> cpus;
    std::vector<double> engineTimes;
    std::vector<double> peerTimes;
    for (int round = 0; round < rounds; ++round) {
        Cost a;
        Cost b;
        if (round % 2 == 0) {
            a = engine();
            b = peer();
        } else {
            b = peer();
            a = engine();
        }
        std::printf("# %s round %d: engine %.3f s %.3f s CPU, peer %.3f s %.3f s CPU\n", label.c_str(),
                    round + 1, a.seconds, a.cpu, b.seconds, b.cpu);
        std::fflush(stdout);
        times.push_back(a.seconds / b.seconds);
        // A peer whose CPU time reads as 0 gives a ratio of 0, which keeps infinity out of the
        // median.
        cpus.push_back(b.cpu > 0 ? a.cpu / b.cpu : 0);
        engineTimes.push_back(a.seconds);
        peerTimes.push_back(b.seconds);
    }
    return {median(times), median(cpus), median(engineTimes), median(peerTimes)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t length = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
    // At least two rounds, so each side goes first at least once.
    const int rounds = std::max(2, argc > 2 ? std::atoi(argv[2]) : 4);
    // The range starts at 2 because one connection has its own comparison, and ends at 16, the
    // most aria2c accepts for -x. Text that is not a number reads as 0 and becomes 2.
    const int parts = std::clamp(argc > 3 ? std::atoi(argv[3]) : 4, 2, 16);
    constexpr std::uint64_t kSmallLength = 32ull << 20;

    // The temporary home has to exist before the preferences are set and its root is used for the
    // served and downloaded files.
    testkit::TemporaryHome::begin();
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, true);
    const fs::path root = testkit::TemporaryHome::root();
    const fs::path www = root / "www";
    fs::create_directories(www);
    writePatternFile(www / "big.mp4", length);
    writePatternFile(www / "small.mp4", kSmallLength);
    // Hashed once from the files on disk, and each download of either side is compared with these
    // values.
    const std::string bigSHA = sha256OfFile(www / "big.mp4");
    const std::string smallSHA = sha256OfFile(www / "small.mp4");
    const fs::path peerFile = root / "peer.bin";
    const bool hasAria2 = installed("aria2c");
    const auto curl = [&](const std::string& link, const std::string& sha) {
        return checkedRun({"curl", "-s", "-o", peerFile.string(), link}, peerFile, sha);
    };
    const auto aria2 = [&](const std::string& link, int connections, const std::string& sha) {
        const std::string n = std::to_string(connections);
        return checkedRun(
            {"aria2c", "-q", "-x" + n, "-s" + n, "-k1M", "--file-allocation=none", "--allow-overwrite=true",
             "--auto-file-renaming=false", "-d", root.string(), "-o", peerFile.filename().string(), link},
            peerFile, sha);
    };

    // The fast link, and the link at 2 MiB/s per connection.
    {
        Server server;
        if (installed("nginx")) {
            server.startNginx(root / "nginx", www);
        } else {
            server.startTestServer(
                {{"/big.mp4", {.file = www / "big.mp4", .contentType = "video/mp4", .etag = "\"big\""}},
                 {"/slow/small.mp4",
                  {.file = www / "small.mp4",
                   .contentType = "video/mp4",
                   .etag = "\"small\"",
                   .bytesPerSecond = 2 << 20}}});
        }
        const std::string link = server.base() + "/big.mp4";
        const std::string slowLink = server.base() + "/slow/small.mp4";
        std::printf("# %.0f MiB from %s (%s), %d rounds\n", static_cast<double>(length) / (1 << 20),
                    link.c_str(), server.name().c_str(), rounds);

        const auto single = compare(
            "one connection", rounds, [&] { return engineRun(link, 1, bigSHA); },
            [&] { return curl(link, bigSHA); });
        figure("loopback_one_connection_time_vs_curl", single.timeRatio, "x", "informational, near 1");
        figure("loopback_one_connection_cpu_vs_curl", single.cpuRatio, "x", "<= 1.1");
        // The file size in MiB over the engine's median time: 1024 MiB in 2 s is 512 MiB/s.
        figure("loopback_one_connection_engine_speed",
               static_cast<double>(length) / (1 << 20) / single.engineSeconds, "MiB/s", "informational");

        if (hasAria2) {
            const auto split = compare(
                "parts", rounds, [&] { return engineRun(link, parts, bigSHA); },
                [&] { return aria2(link, parts, bigSHA); });
            figure("loopback_parts_time_vs_aria2c", split.timeRatio, "x", "informational, near 1");
            figure("loopback_parts_cpu_vs_aria2c", split.cpuRatio, "x", "informational");
            const auto limited = compare(
                "2 MiB/s per connection", rounds, [&] { return engineRun(slowLink, 8, smallSHA); },
                [&] { return aria2(slowLink, 8, smallSHA); });
            figure("rate_limited_8_parts_time_vs_aria2c", limited.timeRatio, "x", "<= 1.1");
            figure("rate_limited_8_parts_engine_time", limited.engineSeconds, "s", "informational");
        } else {
            std::printf("# aria2c is not installed: the comparisons in parts are left out\n");
        }
    }

    // Every request answered after 200 ms: what round trips the engine adds.
    {
        Server server;
        server.startTestServer({{"/small.mp4",
                                 {.file = www / "small.mp4",
                                  .contentType = "video/mp4",
                                  .etag = "\"small\"",
                                  .delay = std::chrono::milliseconds(200)}}});
        const std::string link = server.base() + "/small.mp4";
        // curl fetches the file with one request and waits 200 ms once. Each further request that
        // the engine makes one after another adds 0.2 s to its side, while requests made at the
        // same time share the wait.
        const auto delayed = compare(
            "200 ms per request", rounds, [&] { return engineRun(link, parts, smallSHA); },
            [&] { return curl(link, smallSHA); });
        figure("delayed_requests_time_vs_curl", delayed.timeRatio, "x", "<= 1.2");
        figure("delayed_requests_engine_time", delayed.engineSeconds, "s", "informational");
        figure("delayed_requests_curl_time", delayed.peerSeconds, "s", "informational");
    }
    testkit::TemporaryHome::end();
    return 0;
}
