#pragma once

// What the download benchmarks share: the engine's main loop, peer programs
// timed with their CPU, loopback servers in processes of their own, checked
// results and the figures' lines.

#include "testkit/TestServer.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace loopback {

[[noreturn]] void fail(const std::string& what);

struct Cost {
    double seconds = 0;
    double cpu = 0;  // user + system seconds
};

// The CPU this process has used so far.
double ownCPUSeconds();
std::string sha256OfFile(const std::filesystem::path& file);

// Runs the main loop as the application does (blocking, woken by its sources),
// looking at the condition every few milliseconds; whether it came to hold.
bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::seconds timeout);

// Starts a program found on PATH, its output thrown away.
pid_t spawn(std::vector<std::string> arguments);
bool installed(const std::string& program);
// Runs a program to its end; a failure ends the benchmark.
Cost run(const std::vector<std::string>& arguments);
// A program's output, run to its end; a failure ends the benchmark.
std::string output(const std::vector<std::string>& arguments);

// What ffprobe reads in a media file.
struct Media {
    double duration = 0;  // seconds
    int streams = 0;
};
Media probe(const std::filesystem::path& file);

// A server in a process of its own, as the peers' is: the engine then shares
// its process with nothing but the application's main loop.
class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    // nginx with keep-alive serving `www`, its files also under /slow/ at
    // 2 MiB/s per connection; its configuration and logs in `folder`.
    void startNginx(const std::filesystem::path& folder, const std::filesystem::path& www);
    void startTestServer(std::vector<std::pair<std::string, testkit::TestServer::Response>> routes);

    const std::string& base() const { return _base; }  // "http://127.0.0.1:PORT"
    const std::string& name() const { return _name; }

private:
    pid_t _process = 0;
    std::string _base;
    std::string _name;
};

double median(std::vector<double> values);

// "name: value unit (goal: ...)", one line per figure.
void figure(const char* name, double value, const char* unit, const char* goal);

}  // namespace loopback
