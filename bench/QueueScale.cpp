// Hands thousands of links to the running application over the session bus
// and watches its main loop through the probe: how soon every link is a row
// of the main window, the longest the main loop was held meanwhile and in
// the seconds after, and how much memory the queue took.
//
//     queue_scale_bench [links] [roads]
//
// roads: "intents" (DownloadURLs, the links as a list), "scripting"
// (OpenAllURLsInText, the links in one text: the engine's link processing),
// or both, comma-separated (the default). The links lead to a loopback port
// that takes connections and never answers, so nothing finishes meanwhile.
// LUMORA_BENCH_WRAPPER (e.g. "perf record -g -o /tmp/lumora.data") runs the
// application under another program, for finding where its time goes;
// LUMORA_BENCH_KEEP keeps the scratch homes (the application's log and probe).
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kBusName = "com.quenbright.Lumora";
constexpr const char* kObjectPath = "/com/quenbright/Lumora";
constexpr double kQueuedGoalMilliseconds = 1000;
constexpr double kStallGoalMilliseconds = 100;
constexpr double kMemoryGoalMegabytes = 150;
constexpr long long kAfterwardsMicroseconds = 5'000'000;

// A port that accepts connections into its backlog and never answers them.
int silentListener(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "queue_scale: no loopback port\n");
        std::exit(1);
    }
    port = ntohs(address.sin_port);
    return fd;
}

struct Result {
    bool ok = false;
    double queuedMilliseconds = 0;
    double replyMilliseconds = 0;
    double stallMilliseconds = 0;
    double extraMegabytes = 0;
};

Result run(const std::string& road, std::size_t count, std::uint16_t port, GDBusConnection* bus) {
    Result result;
    bench::ScratchHome home("queue-scale");
    auto environment = home.environment();
    const auto probeFile = home.root() / "probe.log";
    environment["LUMORA_MAIN_LOOP_PROBE"] = probeFile.string();
    bench::Child app(bench::wrapped({LUMORA_EXECUTABLE}), environment, home.root() / "lumora.log");
    bench::ProbeReader probe(probeFile);

    // Up, on the bus, and its main loop running quietly for a second.
    if (!bench::waitUntilUp("queue_scale", bus, app, probe, home.root() / "lumora.log")) {
        return result;
    }
    long baseline = 0;
    for (const auto& line : probe.read()) {
        if (line.rss) {
            baseline = line.rss;
        }
    }

    std::vector<std::string> links;
    for (std::size_t i = 0; i < count; ++i) {
        links.push_back("http://127.0.0.1:" + std::to_string(port) + "/clip-" + std::to_string(i) + ".mp4");
    }
    GVariant* parameters = nullptr;
    const char* interface = nullptr;
    const char* method = nullptr;
    if (road == "intents") {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& link : links) {
            g_variant_builder_add(&list, "s", link.c_str());
        }
        parameters = g_variant_new("(asis)", &list, 0, "");
        interface = "com.quenbright.Lumora.Intents";
        method = "DownloadURLs";
    } else {
        std::ostringstream text;
        for (const auto& link : links) {
            text << link << "\n";
        }
        parameters = g_variant_new("(s)", text.str().c_str());
        interface = "com.quenbright.Lumora.Scripting";
        method = "OpenAllURLsInText";
    }

    const long long called = bench::monotonicMicroseconds();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 600'000, nullptr, &error);
    result.replyMilliseconds = static_cast<double>(bench::monotonicMicroseconds() - called) / 1000.0;
    if (!reply) {
        std::fprintf(stderr, "queue_scale: %s failed: %s\n", method, error ? error->message : "?");
        g_clear_error(&error);
        return result;
    }
    g_variant_unref(reply);

    std::optional<long long> queued;
    long peak = baseline;
    double stall = 0;
    const auto watchUntil = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < watchUntil && app.running()) {
        for (const auto& line : probe.read()) {
            if (line.time < called || !line.event.empty()) {
                continue;
            }
            stall = std::max(stall, line.gap);
            peak = std::max(peak, line.rss);
            if (!queued && line.rows >= count) {
                queued = line.time;
            }
        }
        if (queued && bench::monotonicMicroseconds() > *queued + kAfterwardsMicroseconds) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!queued) {
        std::fprintf(stderr, "queue_scale: not every link became a row within two minutes (see %s)\n",
                     probeFile.c_str());
        return result;
    }
    result.ok = true;
    result.queuedMilliseconds = static_cast<double>(*queued - called) / 1000.0;
    result.stallMilliseconds = stall;
    result.extraMegabytes = static_cast<double>(peak - baseline) / 1024.0;
    app.stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const std::string roads = argc > 2 ? argv[2] : "intents,scripting";
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "queue_scale: needs a display and a session bus (run bench/queue_scale)\n");
        return 2;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        std::fprintf(stderr, "queue_scale: no session bus (run bench/queue_scale)\n");
        return 2;
    }
    if (bench::nameHasOwner(bus, kBusName)) {
        std::fprintf(stderr, "queue_scale: Lumora already runs on this bus; use a private one\n");
        return 2;
    }
    std::uint16_t port = 0;
    const int listener = silentListener(port);

    bool met = true;
    std::stringstream list(roads);
    for (std::string road; std::getline(list, road, ',');) {
        if (road != "intents" && road != "scripting") {
            std::fprintf(stderr, "queue_scale: unknown road %s\n", road.c_str());
            return 2;
        }
        const Result result = run(road, count, port, bus);
        if (!result.ok) {
            return 1;
        }
        const std::string prefix = "queue_scale_" + road + "_";
        std::printf("%s: %zu links\n", road.c_str(), count);
        bench::figure(prefix + "call", result.replyMilliseconds, "ms", "none, shown for reading the others");
        bench::figure(prefix + "queued", result.queuedMilliseconds, "ms", "<= 1000 ms");
        bench::figure(prefix + "longest_stall", result.stallMilliseconds, "ms", "<= 100 ms");
        bench::figure(prefix + "extra_memory", result.extraMegabytes, "MB", "< 150 MB");
        met = met && result.queuedMilliseconds <= kQueuedGoalMilliseconds &&
              result.stallMilliseconds <= kStallGoalMilliseconds &&
              result.extraMegabytes < kMemoryGoalMegabytes;
    }
    close(listener);
    g_object_unref(bus);
    std::printf("queue_scale: goals %s\n", met ? "met" : "missed");
    return 0;
}
