/*
 * Runs ffmpeg as a child process, follows it through two pipes and reports the outcome as nothing
 * or a ZRError. run() does the work on the calling thread and returns only when the child has
 * ended; remux() merely builds arguments for it, and locate() finds the program when the options
 * name none. The second half hands cookies over without putting them in the arguments: a
 * background job listens on the loopback address and answers one request with a redirect that sets
 * them. That hand-over must stay alive until ffmpeg has fetched its link, since destroying it ends
 * the job.
 */
#include "LumoraCore/ZRFFmpeg.h"

#include "ZRCore/BackgroundJob.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The most that is kept of ffmpeg's error output, so a long run that complains constantly cannot
// fill the memory.
constexpr std::size_t kStderrKept = 64 * 1024;

ZRError failure(std::string text) {
    return ZRError(ZRError::ErrorType::postprocessingFailed, std::move(text));
}

// Replaces the first occurrence only, and the inserted value is not searched again, so a path that
// itself contains "%@" comes through unchanged. Text without the placeholder is returned as it
// was.
std::string replacing(std::string text, std::string_view placeholder, std::string_view value) {
    if (const auto at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// Folders usually carry the execute permission too, hence the test for a regular file; stat()
// follows symbolic links, so a link to a program is accepted.
bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// One "key=value" line of ffmpeg's -progress output.
void readProgressLine(std::string_view line, ZRFFmpeg::Progress& progress, bool& blockEnded) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    const std::string_view key = line.substr(0, equals);
    // Trimming is needed because from_chars() accepts no leading blanks and ffmpeg may pad its
    // values.
    std::string value = ZRString::trimmingWhitespaceAndNewlines(line.substr(equals + 1));
    if (key == "out_time_us" || key == "out_time_ms") {
        // Both are microseconds (the second by an old mistake of ffmpeg's).
        long long micros = 0;
        const auto [end, code] = std::from_chars(value.data(), value.data() + value.size(), micros);
        // A value such as "N/A" or a negative time leaves the previous position in place. For
        // example, 1500000 becomes 1.5 seconds.
        if (code == std::errc() && micros >= 0) {
            progress.outputSeconds = static_cast<double>(micros) / 1e6;
        }
    } else if (key == "total_size") {
        std::uint64_t bytes = 0;
        const auto [end, code] = std::from_chars(value.data(), value.data() + value.size(), bytes);
        if (code == std::errc()) {
            progress.outputBytes = bytes;
        }
    } else if (key == "speed") {
        // ffmpeg writes the speed as "2.5x"; without its last letter it parses as 2.5.
        if (!value.empty() && value.back() == 'x') {
            value.pop_back();
        }
        try {
            progress.speed = std::stod(value);
        } catch (const std::exception&) {
            progress.speed = 0;  // "N/A"
        }
    } else if (key == "progress") {
        // This key closes each block of ffmpeg's report, whether its value is "continue" or "end".
        // The caller waits for it so that the listener gets figures that belong together.
        blockEnded = true;
    }
}

// Appends what a pipe has and keeps only the newest bytes of it.
bool drain(int fd, std::string& buffer, std::size_t keep) {
    char chunk[8192];
    // One read for each call: poll() has announced data or the end of the pipe, so this does not
    // hold up the caller's checks for cancelling.
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0) {
        buffer.append(chunk, static_cast<std::size_t>(count));
        if (buffer.size() > keep) {
            buffer.erase(0, buffer.size() - keep);
        }
        return true;
    }
    // A count of 0 is the end of the pipe and gives false, as does a real error; an interrupted or
    // empty read gives true, so the caller polls again.
    return count < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

// The prefix keeps ffmpeg from taking a name with a colon, such as "a:b.mp4", for a protocol, and
// a name that starts with a dash for an option.
std::string ZRFFmpeg::fileArgument(const fs::path& path) {
    return "file:" + fs::absolute(path).string();
}

// A program chosen in the preferences wins. If it cannot be run, that is an error and not a reason
// to fall back to the one in PATH, so the user learns that the choice has no effect.
std::variant<fs::path, ZRError> ZRFFmpeg::locate() {
    if (auto custom = ZRPreferences::shared().get(customFFmpegPath); custom && !custom->empty()) {
        const fs::path path(*custom);
        if (isExecutableFile(path)) {
            return path;
        }
        return failure(
            replacing(Localized("The FFmpeg program chosen in the preferences cannot be run (%@). "
                                "Choose another one, or reset the choice to use the program of the "
                                "Debian package \"ffmpeg\"."),
                      "%@", path.string()));
    }
    if (gchar* found = g_find_program_in_path("ffmpeg")) {
        fs::path path(found);
        // GLib allocated the string, so it is released with g_free() once the path has its own
        // copy.
        g_free(found);
        return path;
    }
    return failure(
        Localized("This download needs FFmpeg, which is not installed. Install the Debian package "
                  "\"ffmpeg\" (sudo apt install ffmpeg) and try again."));
}

// Keeps the end of the text, where the final error usually stands. With "aaa\nbbb\nccc" and a
// maximum of 5, the cut falls at index 6, inside the second line, and moves past the next newline,
// giving "ccc". If no newline follows the cut, the last line is itself too long and its final
// bytes are returned.
std::string ZRFFmpeg::tail(const std::string& text, std::size_t maximumBytes) {
    std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(text);
    if (trimmed.size() <= maximumBytes) {
        return trimmed;
    }
    std::size_t start = trimmed.size() - maximumBytes;
    if (const auto newline = trimmed.find('\n', start);
        newline != std::string::npos && newline + 1 < trimmed.size()) {
        start = newline + 1;  // whole lines only
    }
    return trimmed.substr(start);
}

// Blocks until ffmpeg has ended, and calls the option callbacks on the calling thread. isCancelled
// gives up the work, whereas shouldEnd asks for an early but complete output, which counts as
// success.
std::optional<ZRError> ZRFFmpeg::run(const std::vector<std::string>& arguments, const Options& options) {
    fs::path program;
    if (options.program) {
        program = *options.program;
        if (!isExecutableFile(program)) {
            return failure(
                replacing(Localized("The FFmpeg program %@ cannot be run."), "%@", program.string()));
        }
    } else {
        auto located = locate();
        if (auto* error = std::get_if<ZRError>(&located)) {
            return *error;
        }
        program = std::get<fs::path>(located);
    }

    // Progress goes to standard output as key=value lines and errors alone go to standard error,
    // so the two pipes can be read without telling them apart by content.
    std::vector<std::string> words = {program.string(), "-nostdin", "-hide_banner", "-nostats",
                                      "-loglevel",      "error",    "-progress",    "pipe:1"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the child
    // has been started.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Null lets the child inherit this process's environment. Otherwise a copy is edited: an entry
    // with a value sets the variable, one without removes it. GLib may move the array, so its
    // result is taken back each time.
    gchar** environment = nullptr;
    if (!options.environment.empty()) {
        environment = g_get_environ();
        for (const auto& [name, value] : options.environment) {
            environment = value ? g_environ_setenv(environment, name.c_str(), value->c_str(), TRUE)
                                : g_environ_unsetenv(environment, name.c_str());
        }
    }
    GPid pid = 0;
    int out = -1;
    int err = -1;
    GError* spawnError = nullptr;
    // DO_NOT_REAP_CHILD leaves the exit status for waitpid() below. CLOEXEC_PIPES keeps other
    // child processes from inheriting the pipes, which could hold them open after ffmpeg has gone.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
                                                G_SPAWN_CLOEXEC_PIPES);
    const bool spawned = g_spawn_async_with_pipes(nullptr, argv.data(), environment, flags, nullptr, nullptr,
                                                  &pid, nullptr, &out, &err, &spawnError);
    g_strfreev(environment);
    if (!spawned) {
        std::string detail = spawnError ? spawnError->message : "";
        g_clear_error(&spawnError);
        return failure(replacing(Localized("FFmpeg could not be started: %@"), "%@", detail));
    }

    Progress progress;
    std::string pending;  // an unfinished progress line
    std::string errors;
    bool cancelled = false;
    bool ending = false;
    // When to stop waiting for a polite end; empty while no signal is pending.
    std::optional<Clock::time_point> killAt;
    bool outOpen = true;
    bool errOpen = true;
    // Both pipes are read in turn until each is closed. Reading only one could leave ffmpeg
    // blocked on the other once that was full.
    while (outOpen || errOpen) {
        // Cancelling also works after an early end was requested: it replaces the ten seconds of
        // grace with two. The reverse is excluded, since a cancelled run needs no finished output.
        if (!cancelled && options.isCancelled && options.isCancelled()) {
            cancelled = true;
            ::kill(pid, SIGTERM);
            killAt = Clock::now() + std::chrono::seconds(2);
        }
        if (!cancelled && !ending && options.shouldEnd && options.shouldEnd()) {
            // ffmpeg writes the end of its output on SIGINT (an MP4's index, say).
            ending = true;
            ::kill(pid, SIGINT);
            killAt = Clock::now() + std::chrono::seconds(10);
        }
        if (killAt && Clock::now() >= *killAt) {
            ::kill(pid, SIGKILL);
            // Cleared so that SIGKILL is sent once; the loop then goes on until the pipes close.
            killAt.reset();
        }
        // poll() ignores a negative descriptor, so a closed pipe drops out without renumbering the
        // entries. The timeout of 100 ms bounds how long a cancel request waits when ffmpeg is
        // silent.
        pollfd fds[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::string chunk;
            outOpen = drain(out, chunk, kStderrKept);
            // A read may stop in the middle of a line. Only whole lines are parsed; the remainder
            // waits here for the next read.
            pending += chunk;
            bool blockEnded = false;
            for (auto newline = pending.find('\n'); newline != std::string::npos;
                 newline = pending.find('\n')) {
                readProgressLine(std::string_view(pending).substr(0, newline), progress, blockEnded);
                pending.erase(0, newline + 1);
            }
            if (pending.size() > 4096) {
                pending.clear();  // no line is that long: not ffmpeg's progress
            }
            // Several blocks in one read lead to one call with the newest figures. The fraction is
            // set only when a positive length is expected: 30 of 120 seconds give 0.25, and going
            // past the end stays at 1.
            if (blockEnded && options.onProgress && !cancelled) {
                if (options.expectedSeconds && *options.expectedSeconds > 0) {
                    progress.fraction =
                        std::clamp(progress.outputSeconds / *options.expectedSeconds, 0.0, 1.0);
                }
                options.onProgress(progress);
            }
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            errOpen = drain(err, errors, kStderrKept);
        }
    }
    ::close(out);
    ::close(err);

    int status = 0;
    // Collects the child, so that no zombie remains; a signal to this process merely repeats the
    // wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_spawn_close_pid(pid);

    // Tested before the exit status, because a run stopped by SIGTERM would otherwise be reported
    // as a failed conversion.
    if (cancelled) {
        return ZRError(ZRError::ErrorType::cancelled, Localized("The conversion was cancelled."), false);
    }
    // After a request to end, every ordinary exit counts as success. A child that had to be killed
    // did not exit by itself and still falls through to the failure below.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || ending)) {
        // Asked to end, ffmpeg exits with 255 after it finished its output.
        return std::nullopt;
    }
    std::string text = WIFEXITED(status)
                           ? replacing(Localized("FFmpeg failed (exit status %@)."), "%@",
                                       std::to_string(WEXITSTATUS(status)))
                           : replacing(Localized("FFmpeg was stopped by signal %@."), "%@",
                                       std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    if (const std::string said = tail(errors); !said.empty()) {
        text += " " + said;
    }
    ZRLog("FFmpeg failed: " + text);
    return failure(text);
}

std::optional<ZRError> ZRFFmpeg::remux(const std::vector<fs::path>& inputs, const fs::path& output,
                                       const Options& options, bool reencode) {
    if (inputs.empty()) {
        return failure(Localized("There is nothing to convert."));
    }
    std::vector<std::string> arguments;
    for (const auto& input : inputs) {
        arguments.insert(arguments.end(), {"-i", fileArgument(input)});
    }
    // The video of the first input and the sound of the last: a video track
    // with a sound track of its own, or one file with both.
    const std::string last = std::to_string(inputs.size() - 1);
    // With two inputs this maps "0:v?" and "1:a?", with one "0:v?" and "0:a?". The question mark
    // makes a stream optional, so a file without sound or without video is no error for that
    // reason.
    arguments.insert(arguments.end(), {"-map", "0:v?", "-map", last + ":a?"});
    if (reencode) {
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-c:a",
                                           "aac", "-b:a", "160k"});
    } else {
        // Copying changes only the container: quick, and without loss of quality.
        arguments.insert(arguments.end(), {"-c", "copy"});
    }
    // The -y lets an existing output be replaced; ffmpeg has no standard input on which it could
    // ask.
    arguments.insert(arguments.end(), {"-y", fileArgument(output)});
    return run(arguments, options);
}

// ---- Cookies without the command line ----

namespace {

// The user that owns the local end of a loopback connection, from the
// kernel's table of TCP sockets; nothing when it is not found.
std::optional<uid_t> ownerOfPeer(const sockaddr_in& peer, const sockaddr_in& local) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%08X:%04X %08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port),
                  local.sin_addr.s_addr, ntohs(local.sin_port));
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (!table) {
        return std::nullopt;
    }
    std::optional<uid_t> owner;
    char line[512];
    while (!owner && std::fgets(line, sizeof line, table)) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
        unsigned slot = 0;
        char addresses[2][32] = {};
        char state[8] = {};
        char queues[32] = {};
        char timer[32] = {};
        char retransmits[16] = {};
        unsigned uid = 0;
        // The heading line does not begin with a number, so it yields no fields and is passed
        // over. The widths leave room for the closing zero in each array.
        if (std::sscanf(line, " %u: %31s %31s %7s %31s %31s %15s %u", &slot, addresses[0], addresses[1],
                        state, queues, timer, retransmits, &uid) == 8 &&
            std::string(addresses[0]) + " " + addresses[1] == wanted) {
            owner = static_cast<uid_t>(uid);
        }
    }
    std::fclose(table);
    return owner;
}

// Reads a request's head (up to the empty line) within a few seconds.
std::optional<std::string> readRequestHead(int fd) {
    std::string head;
    // One deadline for the whole head, not for each read, so a client that sends a byte at a time
    // cannot hold the job longer. The size limit ends the loop as well, and what was read is then
    // returned without an empty line.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            return std::nullopt;
        }
        char chunk[1024];
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count <= 0) {
            return std::nullopt;
        }
        head.append(chunk, static_cast<std::size_t>(count));
    }
    return head;
}

// send() may take only part of the text, so the rest is sent again from where it stopped.
// MSG_NOSIGNAL turns a closed connection into an error return; a SIGPIPE could end the whole
// application.
void writeAll(int fd, const std::string& text) {
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t written = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

// Shared by the hand-over and its job, so the descriptors stay open while either still uses them.
// A descriptor of -1 is not open.
struct ZRFFmpeg::CookieHandOver::State {
    int listener = -1;
    int wake = -1;  // an eventfd: written when the hand-over goes away
    std::string path;
    std::string answer;
    std::shared_ptr<BackgroundJob> job;

    ~State() {
        if (listener >= 0) {
            ::close(listener);
        }
        if (wake >= 0) {
            ::close(wake);
        }
    }

    // Until the one answer is given, or the hand-over goes away.
    void serve(BackgroundJob& job) {
        // The listener is bound to the loopback address itself, so its own address is also the
        // local end of each accepted connection, as ownerOfPeer() needs it.
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &localLength);
        while (!job.isCancelled()) {
            pollfd entries[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(entries, 2, 1000) < 0 && errno != EINTR) {
                return;
            }
            // The wake descriptor ends the wait at once; the timeout of one second is a second way
            // to notice a cancelled job.
            if (job.isCancelled() || entries[1].revents != 0) {
                return;
            }
            if ((entries[0].revents & POLLIN) == 0) {
                continue;
            }
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            const int connection =
                ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // Another user may read the address off ffmpeg's command line: only
            // this user's processes get an answer.
            const bool ours = ownerOfPeer(peer, local) == ::geteuid();
            const auto head = ours ? readRequestHead(connection) : std::nullopt;
            // The space after the path makes the match exact: a longer path with the same
            // beginning gets 404, and the job goes on listening.
            const bool asked = head && head->rfind("GET " + path + " HTTP/1.", 0) == 0;
            writeAll(
                connection,
                asked ? answer : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            ::close(connection);
            if (asked) {
                // One answer only: from now on the address is refused.
                ::close(listener);
                // Marks the descriptor as closed, so that the destructor does not close a number
                // that may by then belong to something else.
                listener = -1;
                return;
            }
            if (!ours) {
                ZRLog("A process of another user asked for the cookies handed to FFmpeg; it got nothing");
            }
        }
    }
};

// Prepares the full answer before the job starts, so the job only reads it. A failure on the way
// releases what was opened, through the destructor of State.
std::variant<std::unique_ptr<ZRFFmpeg::CookieHandOver>, ZRError> ZRFFmpeg::CookieHandOver::open(
    std::string target, std::string domain, std::vector<std::string> cookies) {
    // A line break would end a header early and turn the remainder into another one. The length of
    // 3 is given because the zero character would otherwise end the search set.
    const auto unsafe = [](const std::string& text) {
        return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    if (unsafe(target) || unsafe(domain)) {
        return failure(Localized("The stream's address cannot be handed to FFmpeg."));
    }
    auto state = std::make_shared<State>();
    unsigned char secret[16];
    if (::getrandom(secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret)) {
        return failure(Localized("FFmpeg could not be given the download's cookies."));
    }
    // Sixteen random bytes become 32 hexadecimal digits, two for each byte: 63 is written as "3f".
    // The path is therefore different for each hand-over.
    state->path = "/";
    for (unsigned char byte : secret) {
        static constexpr char kDigits[] = "0123456789abcdef";
        state->path += kDigits[byte >> 4];
        state->path += kDigits[byte & 15];
    }
    state->answer = "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\n";
    // A cookie that does not fit in a header, has no equals sign or contains a semicolon is left
    // out, and the others are still sent; a semicolon would start an attribute of its own.
    for (const auto& cookie : cookies) {
        if (!unsafe(cookie) && cookie.find('=') != std::string::npos &&
            cookie.find(';') == std::string::npos) {
            state->answer += "Set-Cookie: " + cookie + "; path=/; domain=" + domain + "\r\n";
        }
    }
    state->answer += "Cache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one; getsockname() then writes it back
    // into address for the link.
    socklen_t length = sizeof address;
    if (state->listener < 0 || state->wake < 0 ||
        ::bind(state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->listener, 4) != 0 ||
        ::getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return failure(replacing(Localized("FFmpeg could not be given the download's cookies: %@"), "%@",
                                 std::strerror(errno)));
    }
    std::unique_ptr<CookieHandOver> handOver(new CookieHandOver());
    handOver->_link = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + state->path;
    // The job holds its own reference to the state. The socket already listens at this point, so a
    // request that arrives before the job runs waits in the queue.
    state->job = BackgroundJob::start("lumora-cookies", [state](BackgroundJob& job) { state->serve(job); });
    handOver->_state = std::move(state);
    return handOver;
}

// The order matters: cancel first, then wake the poll, so that the job finds the cancellation when
// it looks. Waiting for its end means that no answer is given after the hand-over is gone, though
// a request being read can delay this by up to ten seconds.
ZRFFmpeg::CookieHandOver::~CookieHandOver() {
    if (!_state) {
        return;
    }
    _state->job->cancel();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_state->wake, &one, sizeof one);
    _state->job->waitUntilEnded();
}
