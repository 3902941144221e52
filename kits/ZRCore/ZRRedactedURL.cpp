/*
 * Copies a URL for the log piece by piece, putting a marker where a secret may stand. It takes the
 * authority first, then the query item by item, then the rest from "#" on. Text outside the
 * replaced parts comes through unchanged, so the logged URL keeps its shape.
 */
#include "ZRCore/ZRRedactedURL.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    // The unsigned char matters: std::tolower is undefined for negative values, which non-ASCII
    // bytes may be as plain char.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

constexpr std::string_view kRedacted = "<redacted>";

// Looks for the words anywhere in the key, so "access_token" and "apiKey" match, and so does
// "monkey".
bool isSecretQueryKey(std::string_view key) {
    const std::string lower = lowercased(key);
    for (const char* word :
         {"cookie", "token", "password", "passwd", "secret", "auth", "session", "key", "sig"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ZRRedactedURLForLog(std::string_view url) {
    std::string result;
    size_t position = 0;
    // Without "#" this is the URL's length, so the last append adds nothing.
    const size_t fragment = std::min(url.find('#'), url.size());

    const size_t authorityStart = url.find("://");
    if (authorityStart != std::string_view::npos && authorityStart < fragment) {
        const size_t start = authorityStart + 3;
        const size_t end = std::min(url.find_first_of("/?#", start), url.size());
        const std::string_view authority = url.substr(start, end - start);
        // The last "@" splits, so "u:p@ss@host" becomes "<redacted>@host".
        const size_t at = authority.rfind('@');
        result.append(url.substr(0, start));
        if (at != std::string_view::npos) {
            result.append(kRedacted);
            result.append(authority.substr(at));
        } else {
            result.append(authority);
        }
        position = end;
    }

    const size_t query = url.find('?', position);
    if (query == std::string_view::npos || query > fragment) {
        result.append(url.substr(position));
        return result;
    }
    result.append(url.substr(position, query + 1 - position));
    // For "a?k=1#f", query is 1 and fragment 5, giving 3 characters: "k=1".
    std::string_view items = url.substr(query + 1, fragment - query - 1);
    bool first = true;
    while (true) {
        const size_t ampersand = items.find('&');
        const std::string_view item = items.substr(0, ampersand);
        if (!first) {
            result.push_back('&');
        }
        first = false;
        const size_t equals = item.find('=');
        if (equals != std::string_view::npos && isSecretQueryKey(item.substr(0, equals))) {
            result.append(item.substr(0, equals + 1));
            result.append(kRedacted);
        } else {
            result.append(item);
        }
        if (ampersand == std::string_view::npos) {
            break;
        }
        items.remove_prefix(ampersand + 1);
    }
    result.append(url.substr(fragment));
    return result;
}
