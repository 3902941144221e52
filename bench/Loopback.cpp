/*
 * Starts and times other programs, runs loopback servers in separate processes, and turns the
 * measurements into printed lines. Programs go through spawn(), which leaves the waiting to its
 * caller: run() collects time and CPU, while Server keeps the process id and ends it in its
 * destructor. output() takes a separate route because it needs the program's text, which probe()
 * then parses. Both server starters return once the port is known to be in use, so base() can be
 * requested from straight afterwards. Most failures go to fail(), which ends the benchmark instead
 * of reporting back.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace loopback {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void fail(const std::string& what) {
    std::fprintf(stderr, "benchmark: %s\n", what.c_str());
    std::exit(1);
}

namespace {

// Adds user and system time, with microseconds as a fraction: 1 s and 250,000 µs count as 1.25.
double cpuSeconds(const rusage& usage) {
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed so that the server can bind the port itself; nothing reserves it in between.
std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fail("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(port);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

double ownCPUSeconds() {
    // RUSAGE_SELF covers the threads of this process but not its children, so servers and peer
    // programs are not counted.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

std::string sha256OfFile(const fs::path& file) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the stream's fail state; gcount still
        // tells how many bytes arrived, so the tail is hashed before the loop ends.
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer.data()), in.gcount());
    }
    // The returned text belongs to the checksum, so it is copied before the checksum is freed.
    std::string digest = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    return digest;
}

// The timer holds a bare pointer to the context on this stack frame. It removes itself in the same
// call that quits the loop, so it does not outlive the frame. The condition is tested before the
// deadline: if it comes to hold by the first tick after the timeout, the result is still true.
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

// The arguments are taken by value because argv needs writable pointers, which stay valid until
// the call returns. Standard error is still inherited, so a program's complaints remain visible.
// The caller has to wait for the child.
pid_t spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawnp returns the error number itself and does not report through errno.
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fail(arguments[0] + " could not be started");
    }
    return child;
}

bool installed(const std::string& program) {
    // With sh -c, the first argument after the command text becomes $0, so the program's name is
    // passed as data and is not parsed as shell text.
    const pid_t child = spawn({"sh", "-c", "command -v \"$0\"", program});
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Cost run(const std::vector<std::string>& arguments) {
    const auto started = Clock::now();
    const pid_t child = spawn(arguments);
    int status = 0;
    rusage usage{};
    // wait4 hands over the usage of this one child, which keeps earlier children out of the cost.
    // The wall time includes starting the program.
    wait4(child, &status, 0, &usage);
    const Cost cost{std::chrono::duration<double>(Clock::now() - started).count(), cpuSeconds(usage)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(arguments[0] + " failed");
    }
    return cost;
}

std::string output(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                  nullptr, &status, &error);
    if (error) {
        g_error_free(error);
    }
    // The output pointer can still be null when the program could not be started.
    std::string text = out ? out : "";
    g_free(out);
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
        fail(arguments[0] + " failed");
    }
    return text;
}

Media probe(const fs::path& file) {
    Media media;
    // The csv=p=0 format leaves out the section name, so strtod meets a bare number. Text that is
    // not a number, such as "N/A", gives a duration of 0.
    const std::string duration = output(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    media.duration = std::strtod(duration.c_str(), nullptr);
    const std::string streams =
        output({"ffprobe", "-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", file.string()});
    // Programs list their streams again: each index counts once.
    std::set<std::string> indices;
    std::istringstream lines(streams);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            indices.insert(line);
        }
    }
    media.streams = static_cast<int>(indices.size());
    return media;
}

Server::~Server() {
    // The check also protects the benchmark: kill with process 0 would signal its whole process
    // group. Waiting afterwards reaps the child.
    if (_process > 0) {
        kill(_process, SIGTERM);
        waitpid(_process, nullptr, 0);
    }
}

void Server::startNginx(const fs::path& folder, const fs::path& www) {
    const std::uint16_t port = freePort();
    fs::create_directories(folder / "temp");
    // The configuration is written through a temporary stream, which closes at the end of its
    // statement, so the file is complete before nginx starts. "daemon off" keeps nginx in the
    // spawned process, the one the destructor signals. The relative temp paths resolve against the
    // folder given with -p.
    const fs::path config = folder / "nginx.conf";
    // Started as root, the workers would read the scratch home as nobody, who may not.
    std::ofstream(config) << (geteuid() == 0 ? "user root;\n" : "")
                          << "daemon off;\nworker_processes 2;\npid " << (folder / "nginx.pid").string()
                          << ";\nerror_log " << (folder / "error.log").string()
                          << ";\nevents { worker_connections 256; }\nhttp {\n"
                          << "  access_log off; sendfile on; tcp_nopush on;\n"
                          << "  keepalive_timeout 60; keepalive_requests 100000;\n"
                          << "  client_body_temp_path temp; proxy_temp_path temp; fastcgi_temp_path temp;\n"
                          << "  uwsgi_temp_path temp; scgi_temp_path temp;\n"
                          << "  types { video/mp4 mp4; application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
                          << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << www.string()
                          << ";\n    location /slow/ { alias " << www.string()
                          << "/; limit_rate 2m; }\n  }\n}\n";
    _process =
        spawn({"nginx", "-p", folder.string(), "-e", (folder / "error.log").string(), "-c", config.string()});
    // Up to 500 tries with 10 ms between them give nginx about five seconds to begin accepting.
    for (int attempt = 0; attempt < 500 && !accepts(port); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!accepts(port)) {
        fail("nginx did not start");
    }
    _base = "http://127.0.0.1:" + std::to_string(port);
    _name = "nginx";
}

void Server::startTestServer(std::vector<std::pair<std::string, testkit::TestServer::Response>> routes) {
    int fds[2];
    if (pipe(fds) != 0) {
        fail("no pipe");
    }
    // The server is created after the fork, so it belongs to the child. The child does not return
    // from this branch; it would otherwise run the rest of the benchmark a second time.
    _process = fork();
    if (_process == 0) {
        testkit::TestServer server;
        for (auto& [path, response] : routes) {
            server.route(path, std::move(response));
        }
        const std::uint16_t port = server.port();
        // The port is sent after the routes are set, so the parent's blocking read also serves as
        // the signal that they are in place.
        if (write(fds[1], &port, sizeof port) != sizeof port) {
            // _exit skips the exit handlers and buffered output that the child copied from the
            // parent.
            _exit(1);
        }
        for (;;) {
            pause();  // until the benchmark ends it
        }
    }
    std::uint16_t port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) {
        fail("the test server did not start");
    }
    close(fds[0]);
    close(fds[1]);
    _base = "http://127.0.0.1:" + std::to_string(port);
    _name = "test server";
}

// Works on a copy, so the caller's order is kept. An even count averages the middle two: 4, 1, 3,
// 2 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void figure(const char* name, double value, const char* unit, const char* goal) {
    std::printf("%s: %.3f %s (goal: %s)\n", name, value, unit, goal);
    // Flushed so that each figure appears at once even when the output goes to a pipe, and is kept
    // if a later step ends the run abnormally.
    std::fflush(stdout);
}

}  // namespace loopback
