/*
 * Keeps cookies in memory and works out which of them a request to a given URL carries. Imported
 * cookies are brought to one form, checked and stored under the mutex in order of arrival; a
 * request copies the matching ones out, sorts them and joins them into a header after those it
 * already has. The matching relies on the form the import gives: a lower-case domain without
 * leading dots and a path that begins with a slash.
 */
#include "LumoraCore/CookieImporter.h"

#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

#include <glib.h>

#include <algorithm>
#include <set>

namespace {

using Clock = std::chrono::system_clock;

// Refuses control bytes, DEL and ";", which could end a header line or split one cookie into two.
// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, fall
// below 0x20 and be refused.
bool isSafeText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == ';';
    });
}

std::string normalisedDomain(std::string_view domain) {
    std::string text = ZRString::lowercasedASCII(domain);
    while (!text.empty() && text.front() == '.') {
        text.erase(0, 1);
    }
    return text;
}

// The path as the URL writes it, without query or fragment: cookie paths are
// compared as written, not decoded.
std::string rawPath(const URL& url) {
    const std::string& text = url.absoluteString();
    auto start = text.find("://");
    start = start == std::string::npos ? 0 : text.find('/', start + 3);
    if (start == std::string::npos) {
        return "/";
    }
    const auto end = text.find_first_of("?#", start);
    std::string path = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return path.empty() ? "/" : path;
}

bool domainMatches(const std::string& host, const CookieImporter::Cookie& cookie) {
    if (host == cookie.domain) {
        return true;
    }
    if (cookie.hostOnly || g_hostname_is_ip_address(host.c_str())) {
        return false;
    }
    return host.size() > cookie.domain.size() &&
           host.compare(host.size() - cookie.domain.size(), cookie.domain.size(), cookie.domain) == 0 &&
           host[host.size() - cookie.domain.size() - 1] == '.';
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) {
        return true;
    }
    if (requestPath.rfind(cookiePath, 0) != 0) {
        return false;
    }
    // Equal paths returned above, so the request path is longer here and the index is in range.
    // "/docs" covers "/docs/a" but not "/docsearch". back() needs a cookie path that is not empty.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

}  // namespace

CookieImporter& CookieImporter::shared() {
    static auto* importer = new CookieImporter();
    return *importer;
}

CookieImporter::Cookie CookieImporter::Cookie::fromListed(std::string name, std::string value,
                                                          std::string_view domain, std::string_view path,
                                                          bool secure, bool httpOnly,
                                                          std::optional<std::int64_t> expires) {
    Cookie cookie;
    cookie.name = std::move(name);
    cookie.value = std::move(value);
    // Read from the domain as given, before normalisedDomain strips the dot that tells the two
    // kinds apart.
    cookie.hostOnly = domain.empty() || domain.front() != '.';
    cookie.domain = normalisedDomain(domain);
    cookie.path = !path.empty() && path.front() == '/' ? std::string(path) : "/";
    cookie.secure = secure;
    cookie.httpOnly = httpOnly;
    if (expires) {
        cookie.expires = Clock::time_point(std::chrono::seconds(*expires));
    }
    return cookie;
}

bool CookieImporter::Cookie::isExpired(Clock::time_point now) const {
    return expires && *expires <= now;
}

bool CookieImporter::Cookie::matches(const URL& url, Clock::time_point now) const {
    if (isExpired(now)) {
        return false;
    }
    const std::string scheme = ZRString::lowercasedASCII(url.scheme());
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    if (secure && scheme != "https") {
        return false;
    }
    const std::string host = ZRString::lowercasedASCII(url.host().value_or(""));
    return !host.empty() && domainMatches(host, *this) && pathMatches(rawPath(url), path);
}

void CookieImporter::importCookies(const std::vector<Cookie>& cookies) {
    const auto now = Clock::now();
    std::size_t skipped = 0;
    std::lock_guard lock(_mutex);
    for (Cookie cookie : cookies) {
        cookie.domain = normalisedDomain(cookie.domain);
        if (cookie.path.empty() || cookie.path.front() != '/') {
            cookie.path = "/";
        }
        // A "=" in the name would shift the border between name and value, since a header's name
        // ends at its first "=".
        if (cookie.name.empty() || cookie.domain.empty() || !isSafeText(cookie.name) ||
            !isSafeText(cookie.value) || !isSafeText(cookie.domain) || !isSafeText(cookie.path) ||
            cookie.name.find('=') != std::string::npos) {
            ++skipped;
            continue;
        }
        // hostOnly is not part of the key, so a domain cookie replaces a host-only one of the same
        // name, domain and path.
        auto existing = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& entry) {
            return entry.cookie.name == cookie.name && entry.cookie.domain == cookie.domain &&
                   entry.cookie.path == cookie.path;
        });
        if (cookie.isExpired(now)) {
            if (existing != _entries.end()) {
                _entries.erase(existing);
            }
            continue;
        }
        if (existing != _entries.end()) {
            // Replacing keeps the first arrival's place, as browsers keep the creation time.
            existing->cookie = std::move(cookie);
        } else {
            _entries.push_back({std::move(cookie), _nextOrder++});
        }
    }
    // Expired entries go first so that they do not count towards the limit. New entries are
    // appended and replaced ones keep their place, so the front holds the oldest: with 10003 left,
    // the first three go.
    std::erase_if(_entries, [now](const Entry& entry) { return entry.cookie.isExpired(now); });
    if (_entries.size() > kMaximumCookieCount) {
        _entries.erase(_entries.begin(),
                       _entries.begin() + static_cast<std::ptrdiff_t>(_entries.size() - kMaximumCookieCount));
    }
    if (skipped > 0) {
        ZRDebugLog(std::to_string(skipped) + " unusable cookies were not imported");
    }
}

std::vector<CookieImporter::Cookie> CookieImporter::cookies(const URL& url) const {
    const auto now = Clock::now();
    std::vector<Entry> found;
    {
        std::lock_guard lock(_mutex);
        for (const auto& entry : _entries) {
            if (entry.cookie.matches(url, now)) {
                found.push_back(entry);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        if (a.cookie.path.size() != b.cookie.path.size()) {
            return a.cookie.path.size() > b.cookie.path.size();
        }
        return a.order < b.order;
    });
    std::vector<Cookie> result;
    result.reserve(found.size());
    for (auto& entry : found) {
        result.push_back(std::move(entry.cookie));
    }
    return result;
}

std::optional<std::string> CookieImporter::cookieHeader(const URL& url,
                                                        const std::optional<std::string>& existing) const {
    std::string header;
    std::set<std::string> names;
    if (existing) {
        for (const auto& pair : ZRString::components(*existing, ";")) {
            const std::string item = ZRString::trimmingWhitespaceAndNewlines(pair);
            if (item.empty() || !isSafeText(item)) {
                continue;
            }
            // Without a "=", find gives npos and the whole item counts as the name.
            names.insert(item.substr(0, item.find('=')));
            header += (header.empty() ? "" : "; ") + item;
        }
    }
    for (const auto& cookie : cookies(url)) {
        // Only names from the existing header hold a cookie back: with "a=1" there and a=9 and c=3
        // stored, the result is "a=1; c=3". Two stored cookies of one name but different paths
        // both go out.
        if (!names.count(cookie.name)) {
            header += (header.empty() ? "" : "; ") + cookie.name + "=" + cookie.value;
        }
    }
    if (header.empty()) {
        return std::nullopt;
    }
    return header;
}

std::size_t CookieImporter::count() const {
    std::lock_guard lock(_mutex);
    return _entries.size();
}

void CookieImporter::removeAllCookies() {
    std::lock_guard lock(_mutex);
    _entries.clear();
}

// The test runs under the mutex, which is not recursive, so it must not call back into this
// importer.
std::size_t CookieImporter::removeCookies(const std::function<bool(const Cookie&)>& shouldRemove) {
    std::lock_guard lock(_mutex);
    return std::erase_if(_entries, [&](const Entry& entry) { return shouldRemove(entry.cookie); });
}
