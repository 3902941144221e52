// The extraction browser on a local page that loads 500 resources of mixed
// kinds (media files, HLS playlists, subtitle tracks, images): the time from
// the page's load finishing to the last item listed, the longest stall of the
// main loop while the items arrive (both of a second open, once the web
// engine is loaded), and the resident size before the window first opened
// and after each of two opens and closes (its web process gone):
//     extraction_listing: 2700 ms after load (goal: measured)
//     extraction_longest_stall: 40 ms (goal: < 50)
//     extraction_rss_before_first_open: 96 MB (goal: measured)
//     extraction_rss_after_first_close: 220 MB (goal: measured; the web engine stays loaded)
//     extraction_rss_after_second_close: 225 MB (goal: within 10 % of the first close)
// Run it through bench/extraction, which gives it a display and a profile.

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

namespace {

using Clock = std::chrono::steady_clock;
using Window = ZRGuidedExtractionWindowController;

constexpr int kEachKind = 125;  // four kinds
constexpr std::size_t kItems = 4 * kEachKind;

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "extraction: %s\n", message);
    std::exit(1);
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

template <class Condition>
bool iterateUntil(Condition condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    }
    return true;
}

std::size_t listed() {
    const auto& found = Window::shared().foundItems();
    return found.links()->get_n_items() + found.subtitleItems().size() + found.imageItems().size();
}

}  // namespace

int main() {
    if (!gtk_init_check()) {
        fail("no display");
    }
    Gtk::init_gtkmm_internals();
    ZRPreferences::shared().set(Window::kFirstRunKey, PropertyList(true));

    testkit::TestServer server;
    std::string script;
    const auto png = testkit::onePixelPNG();
    for (int i = 0; i < kEachKind; ++i) {
        const std::string n = std::to_string(i);
        testkit::TestServer::Response clip;
        clip.patternLength = 4096;
        clip.contentType = "video/mp4";
        server.route("/media/clip" + n + ".mp4", clip);
        server.serve("/media/list" + n + ".m3u8",
                     "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment" + n + ".ts\n#EXT-X-ENDLIST\n",
                     "application/vnd.apple.mpegurl");
        server.serve("/media/track" + n + ".vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nLine " + n + "\n",
                     "text/vtt");
        server.serve("/media/picture" + n + ".png", std::string(png.begin(), png.end()), "image/png");
        for (const char* name : {"clip", "list", "track", "picture"}) {
            const char* extension = std::string(name) == "clip"    ? ".mp4"
                                    : std::string(name) == "list"  ? ".m3u8"
                                    : std::string(name) == "track" ? ".vtt"
                                                                   : ".png";
            script += "fetch('/media/" + std::string(name) + n + extension + "');";
        }
    }
    server.serve("/page",
                 "<!DOCTYPE html><html><head><title>Five hundred</title></head><body><p>page</p><script>" +
                     script + "</script></body></html>",
                 "text/html");

    iterateUntil([] { return false; }, std::chrono::seconds(1));
    const double before = residentMegabytes();
    double afterClose[2] = {0, 0};
    double listing = 0;
    Clock::duration longest{};

    // Twice: the first open also loads the web engine's libraries, which stay;
    // the second shows whether an open and a close leave anything behind.
    for (int round = 0; round < 2; ++round) {
        // Every 5 ms the loop should come round; the longest gap is the stall.
        struct Probe {
            Clock::time_point last = Clock::now();
            Clock::duration longest{};
        } probe;
        const guint source = g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto& state = *static_cast<Probe*>(data);
                const auto now = Clock::now();
                state.longest = std::max(state.longest, now - state.last);
                state.last = now;
                return G_SOURCE_CONTINUE;
            },
            &probe);

        Window::openURLInUserGuidedExtraction(*URL::fromString(server.url("/page")));
        probe = Probe{};
        if (!iterateUntil(
                [] {
                    return Window::shared().webViewProvider().mainFrameTitle().has_value() &&
                           !Window::shared().progressBar().get_visible();
                },
                std::chrono::seconds(60))) {
            fail("the page did not finish loading");
        }
        const auto loaded = Clock::now();
        if (!iterateUntil([] { return listed() >= kItems; }, std::chrono::seconds(120))) {
            std::fprintf(stderr, "extraction: %zu of %zu listed\n", listed(), kItems);
            fail("not every resource was listed");
        }
        const auto allListed = Clock::now();
        g_source_remove(source);
        if (round == 1) {
            listing = milliseconds(allListed - loaded);
            longest = probe.longest;
        }

        Window::shared().close();
        iterateUntil([] { return Window::existingShared() == nullptr; }, std::chrono::seconds(10));
        iterateUntil([] { return false; }, std::chrono::seconds(3));
        afterClose[round] = residentMegabytes();
    }

    std::printf("extraction_listing: %.0f ms after load (goal: measured)\n", listing);
    std::printf("extraction_longest_stall: %.1f ms (goal: < 50)\n", milliseconds(longest));
    std::printf("extraction_rss_before_first_open: %.0f MB (goal: measured)\n", before);
    std::printf("extraction_rss_after_first_close: %.0f MB (goal: measured; the web engine stays loaded)\n",
                afterClose[0]);
    std::printf("extraction_rss_after_second_close: %.0f MB (goal: within 10 %% of the first close)\n",
                afterClose[1]);
    return milliseconds(longest) < 50 && afterClose[1] < afterClose[0] * 1.1 ? 0 : 2;
}
