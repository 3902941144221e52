#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The browsers' native-messaging framing: each message is its length as a
// 32-bit unsigned integer in this machine's byte order, then that many bytes
// of UTF-8 JSON, on the host's standard input and output.
namespace NativeMessaging {

// Larger than any message the extension sends (a page address, its cookies);
// a larger length is refused before anything is read or allocated for it.
inline constexpr std::size_t kMaximumMessageSize = 1024 * 1024;

struct Frame {
    enum class Status {
        complete,
        // The buffer ends inside the length or the message.
        incomplete,
        // The length is above the cap.
        oversized,
    };
    Status status = Status::incomplete;
    std::uint32_t length = 0;
    // The message's bytes, inside the buffer; complete frames only.
    std::string_view payload;
    // Bytes of the buffer that the frame takes; complete frames only.
    std::size_t consumed = 0;
};

// The first frame of the buffer.
Frame readFrame(std::string_view buffer, std::size_t maximumSize = kMaximumMessageSize);

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The frame of one message; Error when it is above the cap.
std::string encodeFrame(std::string_view payload, std::size_t maximumSize = kMaximumMessageSize);

// Reads frames from a file descriptor (the browser's pipe).
class Reader {
public:
    enum class Status {
        message,
        // The browser closed the pipe between two messages.
        end,
        // The pipe closed inside a frame.
        truncated,
        oversized,
        readFailed,
    };
    struct Result {
        Status status = Status::end;
        std::string payload;
        std::uint32_t length = 0;
    };

    explicit Reader(int fd, std::size_t maximumSize = kMaximumMessageSize)
        : fd_(fd), maximumSize_(maximumSize) {}
    Result next();

private:
    // Fills the buffer to `size` bytes; false at the end of the input.
    bool fill(std::size_t size);

    int fd_;
    std::size_t maximumSize_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace NativeMessaging
