#pragma once

// What the benchmarks that run whole programs share: a scratch home for the
// program, starting and ending it, its CPU time, the application's main-loop
// probe and the figures' lines.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A temporary folder holding HOME and the XDG folders of the programs run
// under it; removed with the object.
class ScratchHome {
public:
    explicit ScratchHome(const std::string& name);
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // HOME, XDG_*_HOME, and the settings every run of the application gets
    // (memory GSettings, no accessibility bus, the cairo renderer).
    std::map<std::string, std::string> environment() const;

private:
    std::filesystem::path root_;
};

// A program started with its own environment added to this one's.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
          const std::optional<std::filesystem::path>& output = std::nullopt);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL when it has not ended within the grace time.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Waits for it to end; its exit status, or -1 when a signal ended it.
    int wait();
    // User and system time of the ended program, in seconds.
    double cpuSeconds() const { return cpuSeconds_; }

private:
    void reap(int options);
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    double cpuSeconds_ = 0;
};

// The lines of the application's main-loop probe (see src/utils/ZRMainLoopProbe.h).
struct ProbeLine {
    long long time = 0;  // g_get_monotonic_time() of the application
    double gap = 0;      // ms
    std::size_t queue = 0;
    std::size_t rows = 0;
    std::size_t finished = 0;
    long rss = 0;  // kB
    std::string event;
};

class ProbeReader {
public:
    explicit ProbeReader(std::filesystem::path file) : file_(std::move(file)) {}
    // The lines written since the last call.
    std::vector<ProbeLine> read();
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::size_t offset_ = 0;
    std::string partial_;
};

// User and system time a running process has had so far, in seconds.
double cpuSecondsOf(pid_t pid);

// Microseconds of the monotonic clock, as the probe writes them.
long long monotonicMicroseconds();

// The command under the words of LUMORA_BENCH_WRAPPER (a profiler), if set.
std::vector<std::string> wrapped(std::vector<std::string> command);

// Finds a program on PATH.
std::optional<std::filesystem::path> findProgram(const std::string& name);

// "name: value unit (goal: goal)" on standard output; the figure's line.
void figure(const std::string& name, double value, const std::string& unit, const std::string& goal);

// Median of a list (not empty).
double median(std::vector<double> values);

// Whether a name is owned on the bus.
bool nameHasOwner(GDBusConnection* bus, const char* name);

// Waits (up to a minute) until the application is on the bus and its probe
// writes, then a second more, so what follows finds a quiet main loop. False
// (with a line on standard error naming the log) when it ended or never came.
bool waitUntilUp(const char* benchmark, GDBusConnection* bus, Child& app, ProbeReader& probe,
                 const std::filesystem::path& log);

}  // namespace bench
