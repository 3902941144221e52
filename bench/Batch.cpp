// A batch of small files: 1,000 files of 100 KB from a loopback server,
// three at a time, through the running application (handed over on the
// session bus, as a browser extension or a script would) and through
// aria2c -j3, in alternating rounds. Prints the wall and CPU times and the
// medians of their pairwise ratios; checks every file of every run.
//
//     batch_bench [files] [rounds]
//
// aria2c serves only the comparison: without it the application's figures
// are printed and the ratios skipped.
#include "BenchSupport.h"

#include "testkit/TestServer.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFileSize = 100 * 1024;
// Reaches aria2c through -j; the plist in runLumora spells the same limit out as 3, so the two
// have to change together or the comparison is uneven.
constexpr int kConcurrency = 3;
// Both goals are upper limits on the application's figure divided by aria2c's: at 2.0, a batch of
// 10 s against aria2c's 5 s still meets the wall goal.
constexpr double kWallGoal = 2.0;
constexpr double kCPUGoal = 3.0;

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

std::string fileName(std::size_t index) {
    return "clip-" + std::to_string(index) + ".mp4";
}

// Every file once, whole and with the server's bytes, somewhere below the folder.
bool checkFiles(const fs::path& folder, std::size_t count) {
    // Every route in main serves the same pattern from offset 0, so one expected string serves for
    // all the files.
    const std::string expected = testkit::TestServer::pattern(0, kFileSize);
    std::size_t found = 0;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty walk instead of an
    // exception, and the count below then reports 0 files.
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The application's home holds other files too, so only the batch's names count. A name
        // with a further ending, such as clip-7.mp4.aria2, is passed over as well and shows up as
        // a missing file in the count.
        if (!entry.is_regular_file() || !name.starts_with("clip-") || !name.ends_with(".mp4")) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content != expected) {
            std::fprintf(stderr, "batch: %s is not what the server sent\n", entry.path().c_str());
            return false;
        }
        ++found;
    }
    if (found != count) {
        std::fprintf(stderr, "batch: %zu of %zu files below %s\n", found, count, folder.c_str());
        return false;
    }
    return true;
}

// One round of the application: a fresh profile, a fresh process, the whole batch in a single bus
// call, then the probe's lines until all links are finished. Returns nothing when any stage fails,
// after a line on standard error, and main then ends the benchmark.
std::optional<Run> runLumora(const std::vector<std::string>& links, GDBusConnection* bus) {
    bench::ScratchHome home("batch-lumora");
    // Three at a time, started as they come.
    const fs::path preferences = home.root() / "config" / "lumora" / "com.quenbright.Lumora.plist";
    fs::create_directories(preferences.parent_path());
    std::ofstream(preferences) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\"><dict>"
                                  "<key>ZRMaxNumberOfConcurrentDownloads</key><integer>3</integer>"
                                  "<key>ZRAutomaticallyStartsDownloads</key><true/>"
                                  "</dict></plist>\n";
    auto environment = home.environment();
    const auto probeFile = home.root() / "probe.log";
    environment["LUMORA_MAIN_LOOP_PROBE"] = probeFile.string();
    // Declared after the scratch home, so on every return path the process is stopped before its
    // folders are removed.
    bench::Child app(bench::wrapped({LUMORA_EXECUTABLE}), environment, home.root() / "lumora.log");
    bench::ProbeReader probe(probeFile);
    if (!bench::waitUntilUp("batch", bus, app, probe, home.root() / "lumora.log")) {
        return std::nullopt;
    }
    // Discards the lines written while the application settled, so the loop below sees only what
    // comes after this point.
    probe.read();

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& link : links) {
        g_variant_builder_add(&list, "s", link.c_str());
    }
    // Taken after start-up, so the cost of launching the application is left out of its CPU
    // figure. aria2c's figures cover its whole process, start included.
    const double cpuBefore = bench::cpuSecondsOf(app.pid());
    const long long started = bench::monotonicMicroseconds();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "com.quenbright.Lumora", "/com/quenbright/Lumora",
                                                  "com.quenbright.Lumora.Intents", "DownloadURLs",
                                                  g_variant_new("(asis)", &list, 0, ""), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 600'000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "batch: DownloadURLs failed: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return std::nullopt;
    }
    g_variant_unref(reply);

    std::optional<long long> done;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    // Three ways out: the batch is done, ten minutes have passed, or the application has ended.
    // The last keeps a crash from costing the full wait.
    while (!done && std::chrono::steady_clock::now() < giveUp && app.running()) {
        for (const auto& line : probe.read()) {
            // Lines that carry an event are skipped. Both counts must equal the batch size,
            // because finished alone could match nothing useful while links are still being added
            // to the queue.
            if (line.event.empty() && line.queue == links.size() && line.finished == links.size()) {
                // The end is the time the application wrote, not the time it was read here, so the
                // 10 ms sleep between polls adds nothing to the result.
                done = line.time;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Has to be read before stop(): once the process is reaped its /proc entry is gone and
    // cpuSecondsOf would return 0.
    const double cpu = bench::cpuSecondsOf(app.pid()) - cpuBefore;
    app.stop();
    if (!done) {
        std::fprintf(stderr, "batch: the application did not finish the batch (see %s)\n", probeFile.c_str());
        return std::nullopt;
    }
    if (!checkFiles(home.root() / "home", links.size())) {
        return std::nullopt;
    }
    // Both times are microseconds of the same system-wide monotonic clock, so they can be
    // subtracted across processes: 17,500,000 - 5,000,000 gives 12.5 s.
    return Run{static_cast<double>(*done - started) / 1e6, cpu};
}

std::optional<Run> runAria2(const fs::path& aria2c, const std::vector<std::string>& links) {
    bench::ScratchHome home("batch-aria2c");
    const fs::path input = home.root() / "links.txt";
    {
        // The inner scope closes the stream, which writes its buffer out before aria2c opens the
        // list.
        std::ofstream out(input);
        for (const auto& link : links) {
            out << link << "\n";
        }
    }
    const fs::path folder = home.root() / "files";
    const long long started = bench::monotonicMicroseconds();
    bench::Child child(
        {aria2c.string(), "-j" + std::to_string(kConcurrency), "-q", "--console-log-level=error",
         "--summary-interval=0", "--auto-file-renaming=false", "-d", folder.string(), "-i", input.string()},
        home.environment(), home.root() / "aria2c.log");
    const int status = child.wait();
    // Taken right after wait(), so checking the files is not part of the time. Process start is
    // part of it.
    const double wall = static_cast<double>(bench::monotonicMicroseconds() - started) / 1e6;
    if (status != 0) {
        std::fprintf(stderr, "batch: aria2c failed (%d)\n", status);
        return std::nullopt;
    }
    if (!checkFiles(folder, links.size())) {
        return std::nullopt;
    }
    // wait() has reaped the child, which is what fills in cpuSeconds(); before that it would be 0.
    return Run{wall, child.cpuSeconds()};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    // At least one round, because median needs a list that is not empty.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!g_getenv("DISPLAY")) {
        std::fprintf(stderr, "batch: needs a display and a session bus (run bench/batch)\n");
        return 2;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // An instance already on the bus would own the name, and waitUntilUp and the DownloadURLs call
    // would then reach it instead of the process started here.
    if (!bus || bench::nameHasOwner(bus, "com.quenbright.Lumora")) {
        std::fprintf(stderr, "batch: needs a session bus of its own (run bench/batch)\n");
        return 2;
    }

    testkit::TestServer server;
    std::vector<std::string> links;
    for (std::size_t i = 0; i < count; ++i) {
        server.route("/" + fileName(i), {.patternLength = kFileSize, .contentType = "video/mp4"});
        links.push_back(server.url(fileName(i)));
    }
    const auto aria2c = bench::findProgram("aria2c");
    if (!aria2c) {
        std::printf("batch: aria2c is not installed; the comparison is skipped\n");
    }

    std::vector<Run> lumora, aria2;
    std::vector<double> wallRatios, cpuRatios;
    for (int round = 0; round < rounds; ++round) {
        std::optional<Run> a, b;
        // Alternating which goes first.
        if (aria2c && round % 2 == 1) {
            b = runAria2(*aria2c, links);
        }
        a = runLumora(links, bus);
        if (aria2c && round % 2 == 0) {
            b = runAria2(*aria2c, links);
        }
        // A failed run ends the benchmark instead of being left out, so the lists stay in step and
        // each ratio comes from one round.
        if (!a || (aria2c && !b)) {
            return 1;
        }
        lumora.push_back(*a);
        std::printf("round %d: lumora %.2f s wall, %.2f s CPU", round + 1, a->wallSeconds, a->cpuSeconds);
        if (b) {
            aria2.push_back(*b);
            wallRatios.push_back(a->wallSeconds / b->wallSeconds);
            // The floor of 0.01 s keeps a CPU time too small to measure from dividing by zero: 0.5
            // s against 0 s counts as 50.
            cpuRatios.push_back(a->cpuSeconds / std::max(b->cpuSeconds, 0.01));
            std::printf("; aria2c -j%d %.2f s wall, %.2f s CPU", kConcurrency, b->wallSeconds, b->cpuSeconds);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // The member pointer picks the field, so one helper serves wall and CPU time of both programs.
    const auto medianOf = [](const std::vector<Run>& runs, double Run::*field) {
        std::vector<double> values;
        for (const auto& run : runs) {
            values.push_back(run.*field);
        }
        return bench::median(values);
    };
    std::printf("batch: %zu files of %llu KB, %d at a time\n", count,
                static_cast<unsigned long long>(kFileSize / 1024), kConcurrency);
    bench::figure("batch_lumora_wall", medianOf(lumora, &Run::wallSeconds), "s", "none, shown for the ratio");
    bench::figure("batch_lumora_cpu", medianOf(lumora, &Run::cpuSeconds), "s", "none, shown for the ratio");
    if (!aria2c) {
        return 0;
    }
    bench::figure("batch_aria2c_wall", medianOf(aria2, &Run::wallSeconds), "s", "none, the yardstick");
    bench::figure("batch_aria2c_cpu", medianOf(aria2, &Run::cpuSeconds), "s", "none, the yardstick");
    // Medians of the per-round ratios, not ratios of the medians printed above, so dividing those
    // two figures can give a slightly different number.
    const double wall = bench::median(wallRatios), cpu = bench::median(cpuRatios);
    bench::figure("batch_wall_ratio", wall, "x", "<= 2 x");
    bench::figure("batch_cpu_ratio", cpu, "x", "<= 3 x");
    // Missed goals are only printed; the exit status stays 0 and tells failed runs from completed
    // ones.
    std::printf("batch: goals %s\n", wall <= kWallGoal && cpu <= kCPUGoal ? "met" : "missed");
    g_object_unref(bus);
    return 0;
}
