/*
 * Measures how long the main loop is held up and appends the figures to a file. startIfAsked
 * creates the one Probe and a repeating timer; each tick compares the clock with the previous tick
 * and keeps the longest interval, which report() turns into a line before the measure starts anew.
 * mark() writes to the same file between reports. A null g_probe means that the probe is off.
 */
#include "utils/ZRMainLoopProbe.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "LumoraCore/ZRDownloadsController.h"

namespace ZRMainLoopProbe {

namespace {

constexpr guint kTickMilliseconds = 5;
constexpr gint64 kReportMicroseconds = 100'000;

struct Probe {
    std::FILE* file = nullptr;
    std::function<std::size_t()> rows;
    gint64 lastTick = 0;
    gint64 lastReport = 0;
    gint64 longestGap = 0;
};

Probe* g_probe = nullptr;

// The second number in statm counts resident pages, so with 4096-byte pages 2560 of them give 2560
// * 4 = 10240 kB. A file that cannot be opened or parsed gives 0.
long residentKilobytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) {
        return 0;
    }
    long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

void report(Probe& probe, gint64 now) {
    // The timer's own interval is taken off: ticks 25,000 µs apart give (25,000 - 5,000) / 1000 =
    // 20.0 ms. A tick that came early would turn out negative and counts as 0.
    const double gap = std::max<gint64>(0, probe.longestGap - kTickMilliseconds * 1000) / 1000.0;
    std::size_t finished = 0;
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        finished += downloader->state() == ZRDownloader::State::finished;
    }
    std::fprintf(probe.file, "probe t=%lld gap=%.1f queue=%zu rows=%zu finished=%zu rss=%ld\n",
                 static_cast<long long>(now), gap, ZRDownloadsController::shared().numberOfDownloaders(),
                 probe.rows ? probe.rows() : 0, finished, residentKilobytes());
    std::fflush(probe.file);
    probe.longestGap = 0;
    probe.lastReport = now;
}

gboolean tick(gpointer) {
    Probe& probe = *g_probe;
    const gint64 now = g_get_monotonic_time();
    probe.longestGap = std::max(probe.longestGap, now - probe.lastTick);
    probe.lastTick = now;
    if (now - probe.lastReport >= kReportMicroseconds) {
        report(probe, now);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void startIfAsked(std::function<std::size_t()> rows) {
    const char* path = g_getenv("LUMORA_MAIN_LOOP_PROBE");
    if (g_probe || !path || !*path) {
        return;
    }
    std::FILE* file = std::fopen(path, "a");
    if (!file) {
        return;
    }
    g_probe = new Probe{file, std::move(rows), g_get_monotonic_time(), g_get_monotonic_time(), 0};
    // Above every other source, so only work that holds the loop delays it.
    g_timeout_add_full(G_PRIORITY_HIGH, kTickMilliseconds, &tick, nullptr, nullptr);
}

bool isRunning() {
    return g_probe != nullptr;
}

void mark(const std::string& name) {
    if (!g_probe) {
        return;
    }
    std::fprintf(g_probe->file, "probe t=%lld event=%s\n", static_cast<long long>(g_get_monotonic_time()),
                 name.c_str());
    std::fflush(g_probe->file);
}

}  // namespace ZRMainLoopProbe
