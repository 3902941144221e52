/*
 * Runs whole programs in throwaway homes and measures what they cost. A benchmark creates a
 * ScratchHome, passes its environment to a Child, lets waitUntilUp confirm that the application is
 * ready, and then follows it through ProbeReader and cpuSecondsOf. CPU time has two sources: /proc
 * while a process lives, and the figures wait4 delivers once it has been reaped. A Child should be
 * declared after its ScratchHome, so that the program ends before its folders go.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace bench {

ScratchHome::ScratchHome(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("lumora-bench-" + name + "-XXXXXX")).string();
    // mkdtemp creates the folder and writes the chosen name over the six X characters, so the
    // string has to be writable and holds the real path afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("no scratch folder");
    }
    root_ = pattern;
    for (const char* folder : {"home", "config", "data", "cache", "state", "runtime"}) {
        fs::create_directories(root_ / folder);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // A profile that has seen the introduction, which would wait for the user.
    fs::create_directories(root_ / "config" / "lumora");
    std::FILE* preferences =
        std::fopen((root_ / "config" / "lumora" / "com.quenbright.Lumora.plist").c_str(), "w");
    if (preferences) {
        std::fputs(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>ZRLumora4FirstLaunch</key><true/>"
            "<key>PLUpdateFeedURL</key><string>http://127.0.0.1:9/release.json</string></dict></plist>\n",
            preferences);
        std::fclose(preferences);
    }
}

ScratchHome::~ScratchHome() {
    if (g_getenv("LUMORA_BENCH_KEEP")) {
        std::fprintf(stderr, "kept %s\n", root_.c_str());
        return;
    }
    // A destructor must not throw, so a folder that cannot be removed completely is left behind
    // silently.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::map<std::string, std::string> ScratchHome::environment() const {
    return {{"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_STATE_HOME", (root_ / "state").string()},
            {"GSETTINGS_BACKEND", "memory"},
            {"NO_AT_BRIDGE", "1"},
            {"GTK_A11Y", "none"},
            {"GSK_RENDERER", "cairo"},
            {"GIO_USE_VFS", "local"}};
}

Child::Child(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
             const std::optional<fs::path>& output) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        // Inherited variables that the caller sets are left out, so no name occurs twice; with
        // duplicates, which one the program sees would depend on how it looks them up.
        if (!environment.contains(name)) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    // The pointers are taken only after entries is complete, since a later push_back could move
    // the strings and leave them dangling. execve needs the closing null pointer here and in argv.
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& argument : args) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // All strings and arrays are built before the fork. GLib may be running threads in this
    // process, and a forked child of such a process may use only async-signal-safe calls until it
    // executes the program, so nothing is allocated on that side.
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        if (output) {
            const int fd = open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                close(fd);
            }
        }
        // execve does not search PATH, so the first argument has to be a path, as findProgram
        // returns. It comes back only on failure; _exit then skips destructors and stdio buffers
        // that belong to the parent, and wait() reports 127.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

Child::~Child() {
    if (!ended_) {
        stop();
    }
}

// The one place where the process is collected. With WNOHANG, wait4 returns 0 while it still runs
// and nothing changes; with 0 it blocks. ended_ guards against a second wait and, through
// running(), against signalling a process ID the system may have given to another process.
void Child::reap(int options) {
    if (ended_) {
        return;
    }
    int status = 0;
    struct rusage usage {};
    const pid_t done = wait4(pid_, &status, options, &usage);
    if (done == pid_) {
        ended_ = true;
        status_ = status;
        // Whole seconds and microseconds are summed apart: 1.25 s user and 0.5 s system give 1 +
        // 750,000 / 1e6 = 1.75.
        cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
}

bool Child::running() {
    reap(WNOHANG);
    return !ended_;
}

void Child::stop(std::chrono::milliseconds grace) {
    if (!running()) {
        return;
    }
    // A profiler around the program stops as on ^C, and needs its time for
    // writing what it saw.
    const bool wrapped = g_getenv("LUMORA_BENCH_WRAPPER") != nullptr;
    kill(pid_, wrapped ? SIGINT : SIGTERM);
    // Under a wrapper the caller's grace time is replaced by two minutes.
    const auto deadline =
        std::chrono::steady_clock::now() + (wrapped ? std::chrono::milliseconds(120'000) : grace);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (running()) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends, and it leaves status and CPU time
        // filled in.
        reap(0);
    }
}

int Child::wait() {
    reap(0);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Reads from the last offset to the end of the file and returns only complete lines. If the file
// ends in "probe t=2", that text stays in partial_; when "5 gap=3" and a line break follow, the
// next call returns one line with t=25.
std::vector<ProbeLine> ProbeReader::read() {
    std::ifstream in(file_, std::ios::binary);
    // The file may not exist until the application has started, so a failed open means no lines
    // yet.
    if (!in) {
        return {};
    }
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    std::vector<ProbeLine> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream words(partial_.substr(start, end - start));
        std::string word;
        words >> word;
        if (word != "probe") {
            continue;
        }
        ProbeLine line;
        while (words >> word) {
            const auto equals = word.find('=');
            // Words without "=" and unknown keys are ignored, and absent keys keep the defaults of
            // ProbeLine. An empty event therefore marks a line that named none.
            if (equals == std::string::npos) {
                continue;
            }
            const std::string key = word.substr(0, equals);
            const std::string value = word.substr(equals + 1);
            if (key == "t") {
                line.time = std::atoll(value.c_str());
            } else if (key == "gap") {
                line.gap = std::atof(value.c_str());
            } else if (key == "queue") {
                line.queue = std::strtoull(value.c_str(), nullptr, 10);
            } else if (key == "rows") {
                line.rows = std::strtoull(value.c_str(), nullptr, 10);
            } else if (key == "finished") {
                line.finished = std::strtoull(value.c_str(), nullptr, 10);
            } else if (key == "rss") {
                line.rss = std::atol(value.c_str());
            } else if (key == "event") {
                line.event = value;
            }
        }
        lines.push_back(line);
    }
    // Removes what the loop has consumed and keeps the unfinished tail for the next call.
    partial_.erase(0, start);
    return lines;
}

double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the command's closing parenthesis: state, then fields 4 on; utime and stime are 14 and 15.
    const auto close = text.rfind(')');
    // A process that is gone, or whose file cannot be read, counts as 0.
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // The command name may contain spaces and parentheses, hence the search from the right and the
    // count starting at field 3. With 100 ticks per second, 150 user and 50 system ticks give 2 s.
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long monotonicMicroseconds() {
    return g_get_monotonic_time();
}

std::vector<std::string> wrapped(std::vector<std::string> command) {
    const char* wrapper = g_getenv("LUMORA_BENCH_WRAPPER");
    if (!wrapper || !*wrapper) {
        return command;
    }
    std::vector<std::string> words;
    std::istringstream text(wrapper);
    for (std::string word; text >> word;) {
        words.push_back(word);
    }
    // Child needs a path for its first word, so the wrapper is looked up on PATH here. A wrapper
    // of "tool -q" around "app" becomes the found path of tool, "-q", "app".
    if (auto program = findProgram(words.front())) {
        words.front() = program->string();
    }
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

std::optional<fs::path> findProgram(const std::string& name) {
    gchar* found = g_find_program_in_path(name.c_str());
    if (!found) {
        return std::nullopt;
    }
    fs::path path = found;
    g_free(found);
    return path;
}

void figure(const std::string& name, double value, const std::string& unit, const std::string& goal) {
    // Three significant digits, never in exponent form.
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : value >= 1 ? 2 : 3;
    std::printf("%s: %.*f %s (goal: %s)\n", name.c_str(), decimals, value, unit.c_str(), goal.c_str());
    std::fflush(stdout);
}

// Works on its own copy, so the caller's order survives the sort. An even count averages the
// middle two: {3, 1, 10, 2} gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // g_variant_get writes a gboolean, which is an int, so a C++ bool would be too small. A failed
    // call or a timeout after five seconds leaves it FALSE.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

bool waitUntilUp(const char* benchmark, GDBusConnection* bus, Child& app, ProbeReader& probe,
                 const std::filesystem::path& log) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The probe is read only once the name is owned, and the lines that end the wait are consumed,
    // so callers do not see them again.
    while (!nameHasOwner(bus, "com.quenbright.Lumora") || probe.read().empty()) {
        if (!app.running() || std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "%s: the application did not come up (see %s)\n", benchmark, log.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
}

}  // namespace bench
