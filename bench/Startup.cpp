// Times the start of the application from exec to its main window mapped on
// the X display, against a bare gtkmm window built beside this benchmark,
// in alternating rounds (A B A B), and prints the median of the pairwise
// ratios. A window counts as mapped when the X server reports it (MapNotify
// of a top-level window whose _NET_WM_PID is the program's), so both are
// measured by the same outside clock.
//
//     startup_bench [rounds]
#include "BenchSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kGoalRatio = 1.5;

struct XDisplay {
    ::Display* x = XOpenDisplay(nullptr);
    Atom pid = None;
    XDisplay() {
        if (x) {
            pid = XInternAtom(x, "_NET_WM_PID", False);
            XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
            XSync(x, True);
        }
    }
    ~XDisplay() {
        if (x) {
            XCloseDisplay(x);
        }
    }

    std::optional<long> windowPid(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<long> found;
        if (XGetWindowProperty(x, window, pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1 && format == 32) {
            found = *reinterpret_cast<long*>(data);
        }
        if (data) {
            XFree(data);
        }
        return found;
    }

    std::string title(Window window) {
        char* name = nullptr;
        std::string text;
        if (XFetchName(x, window, &name) && name) {
            text = name;
            XFree(name);
        }
        return text;
    }
};

// Distinct shared objects in the program's memory.
std::size_t sharedObjects(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            files.insert(line.substr(slash));
        }
    }
    return files.size();
}

struct Launch {
    double milliseconds = 0;
    double cpuMilliseconds = 0;  // the program's own, until then: hardly moved by other work on the machine
    std::size_t sharedObjects = 0;
};

// Starts the program and waits for its window with that title to be mapped.
std::optional<Launch> launch(XDisplay& display, const std::string& program, const bench::ScratchHome& home,
                             const std::string& title) {
    // What the last program left behind is not this one's.
    while (XPending(display.x)) {
        XEvent stale;
        XNextEvent(display.x, &stale);
    }
    const long long started = bench::monotonicMicroseconds();
    bench::Child child({program}, home.environment(), home.root() / "output.log");
    const long long deadline = started + 30'000'000;
    std::optional<Launch> result;
    while (!result && bench::monotonicMicroseconds() < deadline && child.running()) {
        if (!XPending(display.x)) {
            pollfd descriptor{ConnectionNumber(display.x), POLLIN, 0};
            poll(&descriptor, 1, 5);
            continue;
        }
        XEvent event;
        XNextEvent(display.x, &event);
        if (event.type != MapNotify) {
            continue;
        }
        const long long mapped = bench::monotonicMicroseconds();
        const Window window = event.xmap.window;
        if (display.windowPid(window) == child.pid() && display.title(window) == title) {
            result = Launch{static_cast<double>(mapped - started) / 1000.0,
                            bench::cpuSecondsOf(child.pid()) * 1000.0, sharedObjects(child.pid())};
        }
    }
    child.stop(std::chrono::seconds(10));
    if (!result) {
        std::fprintf(stderr, "startup: %s showed no window \"%s\" (see %s)\n", program.c_str(), title.c_str(),
                     (home.root() / "output.log").c_str());
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    XDisplay display;
    if (!display.x) {
        std::fprintf(stderr, "startup: no X display (run bench/startup)\n");
        return 2;
    }
    bench::ScratchHome lumoraHome("startup-lumora");
    bench::ScratchHome bareHome("startup-bare");

    // Once each first: the files in the page cache, and Lumora's first-launch
    // introduction behind it, as for a user who starts it every day.
    if (!launch(display, LUMORA_EXECUTABLE, lumoraHome, "Lumora") ||
        !launch(display, BARE_WINDOW_EXECUTABLE, bareHome, "Bare Window")) {
        return 1;
    }
    std::vector<double> lumora, bare, ratios, lumoraCPU, bareCPU;
    std::size_t lumoraObjects = 0, bareObjects = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternating which goes first.
        std::optional<Launch> a, b;
        if (round % 2 == 0) {
            a = launch(display, LUMORA_EXECUTABLE, lumoraHome, "Lumora");
            b = launch(display, BARE_WINDOW_EXECUTABLE, bareHome, "Bare Window");
        } else {
            b = launch(display, BARE_WINDOW_EXECUTABLE, bareHome, "Bare Window");
            a = launch(display, LUMORA_EXECUTABLE, lumoraHome, "Lumora");
        }
        if (!a || !b) {
            return 1;
        }
        lumora.push_back(a->milliseconds);
        bare.push_back(b->milliseconds);
        ratios.push_back(a->milliseconds / b->milliseconds);
        lumoraCPU.push_back(a->cpuMilliseconds);
        bareCPU.push_back(b->cpuMilliseconds);
        lumoraObjects = a->sharedObjects;
        bareObjects = b->sharedObjects;
        std::printf("round %d: lumora %.0f ms (%.0f ms CPU), bare window %.0f ms (%.0f ms CPU)\n", round + 1,
                    a->milliseconds, a->cpuMilliseconds, b->milliseconds, b->cpuMilliseconds);
        std::fflush(stdout);
    }
    bench::figure("startup_lumora", bench::median(lumora), "ms", "none, shown for reading the ratio");
    bench::figure("startup_bare_window", bench::median(bare), "ms", "none, the yardstick");
    bench::figure("startup_ratio", bench::median(ratios), "x", "<= 1.5 x");
    bench::figure(
        "startup_lumora_cpu", bench::median(lumoraCPU), "ms",
        "none, the bare window's " + std::to_string(static_cast<int>(bench::median(bareCPU))) + " ms");
    bench::figure("startup_lumora_shared_objects", static_cast<double>(lumoraObjects), "files",
                  "none, the bare window has " + std::to_string(bareObjects));
    std::printf("startup: goal %s\n", bench::median(ratios) <= kGoalRatio ? "met" : "missed");
    return 0;
}
