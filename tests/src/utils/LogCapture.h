#pragma once

#include <optional>
#include <string>
#include <vector>

namespace utils_tests {

// The lines logged through ZRLog while it lives, with the function that logged each.
class LogCapture {
public:
    struct Line {
        std::string message;
        std::string function;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    std::vector<std::string> messages() const;
    // The first line whose message contains the text, else null.
    std::optional<Line> find(const std::string& text) const;
};

}  // namespace utils_tests
