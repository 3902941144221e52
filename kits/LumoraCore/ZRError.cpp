/*
 * Turns an error kind into the words that menus, logs and reports use, and checks raw numbers
 * against the known kinds. Everything rests on one constant table that pairs each kind with its
 * program name and its display text; lookups scan it in order. The display text passes through
 * Localized() on each request, while the name is handed out as it is. Nothing here changes after
 * start-up, so there is no order of calls to keep.
 */
#include "LumoraCore/ZRError.h"

#include "ZRCore/Localization.h"

namespace {

struct Kind {
    ZRError::ErrorType type;
    std::string_view name;
    const char* text;
};

// The first row must stay unknown, because kindOf() falls back to it. A kind without a row would
// be described as unknown, be absent from allCases() and be refused by fromRawValue().
constexpr Kind kKinds[] = {
    {ZRError::ErrorType::unknown, "unknown", "Unknown Error"},
    {ZRError::ErrorType::invalidLink, "invalidLink", "Invalid Link"},
    {ZRError::ErrorType::unsupportedContent, "unsupportedContent", "No Media Found"},
    {ZRError::ErrorType::httpError, "httpError", "Server Error"},
    {ZRError::ErrorType::fileSystem, "fileSystem", "File Error"},
    {ZRError::ErrorType::network, "network", "Network Error"},
    {ZRError::ErrorType::diskFull, "diskFull", "Disk Full"},
    {ZRError::ErrorType::invalidResponse, "invalidResponse", "Invalid Server Response"},
    {ZRError::ErrorType::fileMissing, "fileMissing", "File Missing"},
    {ZRError::ErrorType::postprocessingFailed, "postprocessingFailed", "Postprocessing Failed"},
    {ZRError::ErrorType::retryAdvised, "retryAdvised", "Please Try Again"},
    {ZRError::ErrorType::notSupportedYet, "notSupportedYet", "Not Supported"},
    {ZRError::ErrorType::cancelled, "cancelled", "Cancelled"},
    {ZRError::ErrorType::retryable, "retryable", "Download Interrupted"},
    {ZRError::ErrorType::accessDenied, "accessDenied", "Access Denied"},
    {ZRError::ErrorType::needsUserGuidedExtraction, "needsUserGuidedExtraction",
     "Needs User-Guided Extraction"},
    {ZRError::ErrorType::drmProtected, "drmProtected", "DRM Protected"},
};

const Kind& kindOf(ZRError::ErrorType type) {
    for (const auto& kind : kKinds) {
        if (kind.type == type) {
            return kind;
        }
    }
    return kKinds[0];
}

}  // namespace

// The list is built on the first call and shared from then on, in the order of the table.
const std::vector<ZRError::ErrorType>& ZRError::allCases() {
    static const std::vector<ErrorType> cases = [] {
        std::vector<ErrorType> all;
        for (const auto& kind : kKinds) {
            all.push_back(kind.type);
        }
        return all;
    }();
    return cases;
}

std::string ZRError::localizedDescription(ErrorType type) {
    return Localized(kindOf(type).text);
}

std::string_view ZRError::description(ErrorType type) {
    return kindOf(type).name;
}

// A number outside the table gives nothing instead of unknown: 5 gives network, 99 gives nullopt.
std::optional<ZRError::ErrorType> ZRError::fromRawValue(int raw) {
    for (const auto& kind : kKinds) {
        if (static_cast<int>(kind.type) == raw) {
            return kind.type;
        }
    }
    return std::nullopt;
}

ZRError::ZRError(ErrorType type) : _type(type), _text(localizedDescription(type)), _hasDetailedText(false) {}

// A default-made error has an empty text, so it is the kind's text that is shown.
std::string ZRError::localizedDescription() const {
    return _text.empty() ? localizedDescription(_type) : _text;
}

// With the flag off only the name appears, since the text would merely repeat the kind.
std::string ZRError::description() const {
    std::string text(description(_type));
    if (_hasDetailedText && !_text.empty()) {
        text += " - " + _text;
    }
    return text;
}

std::ostream& operator<<(std::ostream& stream, const ZRError& error) {
    return stream << error.description();
}

std::ostream& operator<<(std::ostream& stream, ZRError::ErrorType type) {
    return stream << ZRError::description(type);
}
