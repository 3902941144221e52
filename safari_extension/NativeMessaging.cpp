/*
 * Converts between raw bytes and length-prefixed messages. readFrame and encodeFrame work on
 * memory alone, while Reader pulls bytes from a descriptor and uses readFrame twice per message:
 * once to learn the length and once to take the payload.
 */
#include "safari_extension/NativeMessaging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace NativeMessaging {

Frame readFrame(std::string_view buffer, std::size_t maximumSize) {
    // A new frame starts as incomplete, so both early returns for a short buffer report that
    // without setting it.
    Frame frame;
    if (buffer.size() < sizeof(std::uint32_t)) {
        return frame;
    }
    // Copying the bytes avoids an unaligned read from the buffer. In a complete frame with length
    // 5, total is 9 and the payload starts at offset 4.
    std::memcpy(&frame.length, buffer.data(), sizeof(std::uint32_t));
    if (frame.length > maximumSize) {
        frame.status = Frame::Status::oversized;
        return frame;
    }
    const std::size_t total = sizeof(std::uint32_t) + frame.length;
    if (buffer.size() < total) {
        return frame;
    }
    frame.status = Frame::Status::complete;
    frame.payload = buffer.substr(sizeof(std::uint32_t), frame.length);
    frame.consumed = total;
    return frame;
}

// The size check also guards the narrowing to 32 bits below, as long as maximumSize itself fits in
// 32 bits.
std::string encodeFrame(std::string_view payload, std::size_t maximumSize) {
    if (payload.size() > maximumSize) {
        throw Error("A message of " + std::to_string(payload.size()) + " bytes is larger than the " +
                    std::to_string(maximumSize) + " bytes allowed.");
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame(sizeof(length), '\0');
    std::memcpy(frame.data(), &length, sizeof(length));
    frame.append(payload);
    return frame;
}

bool Reader::fill(std::size_t size) {
    while (buffer_.size() < size) {
        char chunk[65536];
        // Never asks for more than is still lacking, so bytes of the next message are not
        // swallowed.
        const std::size_t wanted = std::min(sizeof(chunk), size - buffer_.size());
        const ssize_t n = ::read(fd_, chunk, wanted);
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failed_ = true;
            return false;
        }
        if (n == 0) {
            // End of input leaves failed_ false, which is how next() tells a closed pipe from a
            // read error.
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

Reader::Result Reader::next() {
    Result result;
    buffer_.clear();
    // Only what a frame says it holds is read, so a message that follows stays in the pipe.
    if (!fill(sizeof(std::uint32_t))) {
        // No bytes at all means the pipe closed between messages; one to three bytes mean it
        // closed inside a length.
        result.status = failed_ ? Status::readFailed : buffer_.empty() ? Status::end : Status::truncated;
        return result;
    }
    Frame frame = readFrame(buffer_, maximumSize_);
    result.length = frame.length;
    if (frame.status == Frame::Status::oversized) {
        result.status = Status::oversized;
        return result;
    }
    if (!fill(sizeof(std::uint32_t) + frame.length)) {
        result.status = failed_ ? Status::readFailed : Status::truncated;
        return result;
    }
    // Parsed again because the first pass saw only the length. The payload is then copied, as the
    // view points into buffer_, which the following call clears.
    frame = readFrame(buffer_, maximumSize_);
    result.status = Status::message;
    result.payload = std::string(frame.payload);
    return result;
}

}  // namespace NativeMessaging
