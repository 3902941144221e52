#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Why a download or a link failed: a kind for the program, a text for people.
//
// The flag tells whether the text says more than the kind does (a server's
// status, a file's path); reports add the text to the kind only when it is set.
class ZRError {
public:
    // One byte, raw values fixed: the application tells the kinds apart by them.
    enum class ErrorType : std::uint8_t {
        unknown = 0,
        invalidLink = 1,         // not a URL the engine can load (malformed, unknown scheme)
        unsupportedContent = 2,  // the link answers with something that is no media
        httpError = 3,           // the server answered with an error status
        fileSystem = 4,          // a file or folder could not be written or moved
        network = 5,             // no connection, connection lost, timeout
        diskFull = 6,
        invalidResponse = 7,  // the server lied about lengths or ranges
        fileMissing = 8,      // a file vanished while the engine worked on it
        postprocessingFailed = 9,
        retryAdvised = 10,     // a passing failure: trying again is likely to work
        notSupportedYet = 11,  // a kind of download this engine cannot do yet
        cancelled = 12,
        retryable = 13,     // the download may be retried in place
        accessDenied = 14,  // 401, 403: a login or cookies are needed
        needsUserGuidedExtraction = 15,
        drmProtected = 16,
    };

    static const std::vector<ErrorType>& allCases();
    // The text for menus: "Network Error", ...
    static std::string localizedDescription(ErrorType type);
    // The case's name ("network"): how reports and logs name a kind.
    static std::string_view description(ErrorType type);
    static std::optional<ErrorType> fromRawValue(int raw);

    ZRError() = default;
    ZRError(ErrorType type, std::string text, bool hasDetailedText = true)
        : _type(type), _text(std::move(text)), _hasDetailedText(hasDetailedText) {}
    // The kind's own text, with the flag off.
    explicit ZRError(ErrorType type);

    ErrorType type() const { return _type; }
    int rawType() const { return static_cast<int>(_type); }
    const std::string& text() const { return _text; }
    bool hasDetailedText() const { return _hasDetailedText; }

    // What the user is shown: the text, or the kind's text without one.
    std::string localizedDescription() const;
    // "network - Could not connect to the server." for logs and reports.
    std::string description() const;

    bool isCancellation() const { return _type == ErrorType::cancelled; }

    friend bool operator==(const ZRError&, const ZRError&) = default;

private:
    ErrorType _type = ErrorType::unknown;
    std::string _text;
    bool _hasDetailedText = false;
};

std::ostream& operator<<(std::ostream& stream, const ZRError& error);
std::ostream& operator<<(std::ostream& stream, ZRError::ErrorType type);
