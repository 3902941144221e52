#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

// Runs code that may throw where a failure must not travel further, such as a
// user's regular expression being tried: the caller gets the message instead.
// Only std::exception is caught; anything else is a programming error.
class ZRExceptionCatcher {
public:
    // Absent when block ran to its end, else the exception's message.
    static std::optional<std::string> performBlock(const std::function<void()>& block) {
        try {
            block();
        } catch (const std::exception& exception) {
            return std::string(exception.what());
        }
        return std::nullopt;
    }

    // withCatchHandler receives the message; returns whether block ran to its end.
    static bool performBlock(const std::function<void()>& block,
                             const std::function<void(const std::string& message)>& withCatchHandler) {
        if (auto message = performBlock(block)) {
            withCatchHandler(*message);
            return false;
        }
        return true;
    }
};
