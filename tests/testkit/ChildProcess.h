#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// A program of the build run by a test, with pipes to its standard input and
// output and its standard error in a file. Waits spin the default main
// context, so objects the test serves on a bus keep answering meanwhile.
// The child inherits the test's environment (its temporary HOME and XDG
// folders) with `environment` on top.
// One native-messaging frame of the payload, as a browser writes it.
std::string nativeMessageFrame(std::string_view payload);

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool isRunning() const { return process_ && !exited_; }
    // False when the child no longer reads.
    bool write(const std::string& bytes);
    void closeInput();
    // Waits until the child's output holds that many bytes; false on timeout or end.
    bool waitForOutput(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // What the child wrote and the test has not taken yet.
    std::string& output() { return output_; }
    // The next message of a native-messaging peer (its length in this
    // machine's byte order, then its bytes), taken from the output; absent
    // when none came whole in time.
    std::optional<std::string> nextNativeMessage(
        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Valid once exited: the exit status, or -1 when a signal ended it.
    int exitStatus() const;
    std::string errorOutput() const;

private:
    void drain();

    GSubprocess* process_ = nullptr;
    GInputStream* outputStream_ = nullptr;  // the process's
    bool outputEnded_ = false;
    bool exited_ = false;
    std::string output_;
    std::filesystem::path errorFile_;
};

}  // namespace testkit
