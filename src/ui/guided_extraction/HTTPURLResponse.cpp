/*
 * Turns a reply of the HTTP client into the response form of the extraction browser and works out
 * the type and size of the body from its header fields. fromClientResponse fills the fields and
 * leaves the defaults where a header is absent or unreadable; the heuristic length later weighs
 * the stored length against the Content-Range total. One strict number parser serves both, so
 * malformed text is not taken for a size. The descriptions are cut down for logging by
 * URLLogDescription.
 */
#include "ui/guided_extraction/HTTPURLResponse.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRURLHandler.h"

namespace {

// A whole decimal number with an optional sign and nothing else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // The sign is taken off first, because from_chars accepts none for an unsigned type. The digit
    // check then refuses a lone sign, a second sign, blanks and units.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Only digits are left at this point, so what fails here is a number too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        return magnitude <= largest ? std::optional<std::int64_t>(static_cast<std::int64_t>(magnitude))
                                    : std::nullopt;
    }
    // The negative range reaches one further than the positive one, so a magnitude of largest + 1
    // is still valid after a minus sign.
    if (magnitude > largest + 1) {
        return std::nullopt;
    }
    // That one magnitude has no positive counterpart in the signed type, so the minimum is
    // returned directly instead of being negated.
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
}

// How much of a data: URL a log line shows: enough to tell what it is.
constexpr std::size_t kLoggedDataURLPrefix = 48;

}  // namespace

std::string URLResponse::description() const {
    return "<URLResponse: " + (url ? URLLogDescription(*url) : std::string("no URL")) + ">";
}

HTTPURLResponse HTTPURLResponse::fromClientResponse(const ZRHTTPClient::Response& response) {
    HTTPURLResponse result(URL::fromString(response.url));
    result.statusCode = static_cast<int>(response.statusCode);
    result.allHeaderFields = response.headers;
    // contentType() reads allHeaderFields, which therefore has to be filled before this.
    // "Text/HTML; charset=utf-8" becomes "text/html"; a value with nothing before the semicolon
    // leaves mimeType absent.
    if (auto type = result.contentType()) {
        std::string bare = type->substr(0, type->find(';'));
        bare = ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(bare));
        if (!bare.empty()) {
            result.mimeType = bare;
        }
    }
    if (auto length = response.headers.value("Content-Length")) {
        // A negative or malformed length is passed over, so the field keeps -1, its mark for
        // unknown.
        if (auto number = wholeNumber(ZRString::trimmingWhitespaceAndNewlines(*length));
            number && *number >= 0) {
            result.expectedContentLength = *number;
        }
    }
    return result;
}

std::optional<std::string> HTTPURLResponse::contentType() const {
    auto value = allHeaderFields.value("Content-Type");
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::int64_t HTTPURLResponse::expectedContentLengthWithHeuristics() const {
    const std::int64_t length = expectedContentLength;
    if (length > 999) {
        return length;
    }
    auto range = allHeaderFields.value("Content-Range");
    if (!range) {
        return length;
    }
    // Empty pieces count: "bytes 0-99/" is two pieces, the second empty.
    const std::size_t slash = range->find('/');
    // Exactly one slash is required; with none or several, the field is ignored.
    if (slash == std::string::npos || range->find('/', slash + 1) != std::string::npos) {
        return length;
    }
    if (auto total = wholeNumber(std::string_view(*range).substr(slash + 1))) {
        // A length of 2 with "bytes 0-1/5000" gives 5000. A total of "*" is no number, so there
        // the 2 stays.
        return std::max(length, *total);
    }
    return length;
}

std::string HTTPURLResponse::description() const {
    std::string text = "<HTTPURLResponse: " + (url ? URLLogDescription(*url) : std::string("no URL"));
    text += ", status " + std::to_string(statusCode);
    if (auto type = contentType()) {
        text += ", " + *type;
    }
    return text + ">";
}

std::string URLLogDescription(const URL& url) {
    const std::string& text = url.absoluteString();
    if (ZRString::lowercasedASCII(url.scheme()) == "data") {
        // The payload is the page's data, and may run to megabytes.
        const std::size_t comma = text.find(',');
        // A missing comma is npos, the largest value, so the text's size or the prefix limit
        // decides instead. "data:text/plain,hi" is logged as "data:text/plain,…".
        std::string head = text.substr(0, std::min({comma, text.size(), kLoggedDataURLPrefix}));
        return head + ",…";
    }
    const std::size_t end = std::min(text.find_first_of("?#"), text.size());
    return ZRRedactedURLForLog(std::string_view(text).substr(0, end));
}
