/*
 * Starts a program with piped input and output and lets a test talk to it. Output is gathered in a
 * buffer by non-blocking reads, which the waiting methods repeat while they spin the main loop;
 * the same loop delivers the notice that the child has exited. Error output goes to a file of its
 * own, so it needs no reading along the way. If the start fails, the process pointer stays null
 * and the other methods report failure or do nothing.
 */
#include "testkit/ChildProcess.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "testkit/TestEnvironment.h"

namespace testkit {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment) {
    static std::atomic<int> counter{0};
    // The counter gives each child its own file, so that several can run in one test.
    errorFile_ = TemporaryHome::root() / ("child-" + std::to_string(++counter) + ".stderr");
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    g_subprocess_launcher_set_stderr_file_path(launcher, errorFile_.c_str());
    // Sanitizer builds: GLib keeps allocations for the life of a process.
    g_subprocess_launcher_setenv(launcher, "ASAN_OPTIONS", "detect_leaks=0", FALSE);
    // Overwrites what is already set, so a caller can also replace the ASAN_OPTIONS given above.
    for (const auto& [name, value] : environment) {
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    std::vector<const char*> arguments;
    for (const auto& argument : argv) {
        arguments.push_back(argument.c_str());
    }
    // GLib finds the end of the argument list by this null. The other pointers borrow from argv,
    // which outlives the call.
    arguments.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, arguments.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
        g_printerr("cannot start %s: %s\n", argv.front().c_str(), error->message);
        g_clear_error(&error);
        return;
    }
    // Belongs to the process object, so it is not released separately.
    outputStream_ = g_subprocess_get_stdout_pipe(process_);
    // The callback writes to this object, so the object has to stay alive until the exit is
    // reported; the destructor waits for that.
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject*, GAsyncResult*, gpointer self) { static_cast<ChildProcess*>(self)->exited_ = true; },
        this);
}

ChildProcess::~ChildProcess() {
    if (process_ && !exited_) {
        g_subprocess_force_exit(process_);
        runMainLoopUntil([this] { return exited_; }, std::chrono::seconds(10));
    }
    g_clear_object(&process_);
}

bool ChildProcess::write(const std::string& bytes) {
    if (!process_) {
        return false;
    }
    GOutputStream* input = g_subprocess_get_stdin_pipe(process_);
    // Blocks until the pipe has taken all bytes, and gives false when the child has closed its
    // end.
    return input && g_output_stream_write_all(input, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
}

// The child sees the end of its input, on which many programs finish by themselves.
void ChildProcess::closeInput() {
    if (process_) {
        if (GOutputStream* input = g_subprocess_get_stdin_pipe(process_)) {
            g_output_stream_close(input, nullptr, nullptr);
        }
    }
}

// Takes what is there now and returns without waiting. A read of 0 bytes means the end, and so
// does an error other than "would block"; after that the stream is not read again.
void ChildProcess::drain() {
    if (!outputStream_ || outputEnded_) {
        return;
    }
    char chunk[65536];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(outputStream_),
                                                                  chunk, sizeof(chunk), nullptr, &error);
        if (n > 0) {
            output_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            outputEnded_ = true;
        }
        g_clear_error(&error);
        return;
    }
}

bool ChildProcess::waitForOutput(std::size_t size, std::chrono::milliseconds timeout) {
    return runMainLoopUntil(
               [&] {
                   drain();
                   if (output_.size() < size && !outputEnded_) {
                       // Sleeps two milliseconds between attempts so that the wait does not keep a
                       // processor busy.
                       g_usleep(2000);
                   }
                   // The end of the output also stops the wait, as no more can come. The size is
                   // therefore checked once more below, to tell enough output from output that
                   // ended early.
                   return output_.size() >= size || outputEnded_;
               },
               timeout) &&
           output_.size() >= size;
}

// Puts the length in front as four bytes in the machine's own order. The payload "abc" gives 7
// bytes, on a little-endian machine 3, 0, 0, 0 and then the text.
std::string nativeMessageFrame(std::string_view payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string bytes(sizeof(length), '\0');
    std::memcpy(bytes.data(), &length, sizeof(length));
    return bytes.append(payload);
}

std::optional<std::string> ChildProcess::nextNativeMessage(std::chrono::milliseconds timeout) {
    std::uint32_t length = 0;
    if (!waitForOutput(sizeof(length), timeout)) {
        return std::nullopt;
    }
    std::memcpy(&length, output_.data(), sizeof(length));
    // The timeout starts anew for the body, so the whole call can take up to twice as long. On
    // failure nothing is removed from the buffer, and a later call begins again at the same
    // length.
    if (!waitForOutput(sizeof(length) + length, timeout)) {
        return std::nullopt;
    }
    std::string message = output_.substr(sizeof(length), length);
    // Removes this frame alone; bytes of a following message that came along stay for the next
    // call.
    output_.erase(0, sizeof(length) + length);
    return message;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const bool done = process_ && runMainLoopUntil(
                                      [&] {
                                          // Keeps emptying the pipe during the wait, because a
                                          // child that fills it would block on writing and never
                                          // exit.
                                          drain();
                                          if (!exited_) {
                                              g_usleep(2000);
                                          }
                                          return exited_;
                                      },
                                      timeout);
    // Collects what the child wrote between the last read and its exit.
    drain();
    return done;
}

int ChildProcess::exitStatus() const {
    // Gives -1 for a child that did not start, has not been seen to exit, or was ended by a
    // signal. The exit is checked first because GLib allows the status queries only after the
    // process has ended.
    if (!process_ || !exited_ || !g_subprocess_get_if_exited(process_)) {
        return -1;
    }
    return g_subprocess_get_exit_status(process_);
}

std::string ChildProcess::errorOutput() const {
    std::error_code error;
    return std::filesystem::exists(errorFile_, error) ? readFile(errorFile_) : std::string();
}

}  // namespace testkit
