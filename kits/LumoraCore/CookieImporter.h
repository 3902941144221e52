#pragma once

#include "ZRCore/URL.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The browser's cookies, handed to the engine so that its requests carry
// them. They live in memory for the run; a download that goes out with some
// keeps them in its record of the queue file, which only the user can read.
// Cookies are secrets: nothing here logs a name or a value, only counts.
//
// Matching follows the browser's rules (RFC 6265): a host-only cookie goes to
// its host alone, a domain cookie also to the hosts below its domain (never
// from an IP address); the request path must be the cookie's path or lie
// below it; secure cookies go over https only; expired cookies go nowhere.
//
// Any thread.
class CookieImporter {
public:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case, without a leading dot
        std::string path = "/";
        bool hostOnly = true;
        bool secure = false;
        bool httpOnly = false;
        // Absent for a cookie of the session.
        std::optional<std::chrono::system_clock::time_point> expires;

        // A cookie as a browser's cookie manager lists it: a leading dot of
        // its domain makes it a domain cookie; expires is Unix time, none for
        // a cookie of the session.
        static Cookie fromListed(std::string name, std::string value, std::string_view domain,
                                 std::string_view path, bool secure, bool httpOnly,
                                 std::optional<std::int64_t> expires);

        bool isExpired(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
        bool matches(const URL& url,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
        friend bool operator==(const Cookie&, const Cookie&) = default;
    };

    // More than this many, and the oldest are dropped.
    static constexpr std::size_t kMaximumCookieCount = 10000;

    static CookieImporter& shared();
    CookieImporter() = default;
    CookieImporter(const CookieImporter&) = delete;
    CookieImporter& operator=(const CookieImporter&) = delete;

    // Takes the cookies over, in order: one with the name, domain and path of
    // a kept one replaces it; an expired one removes it. Cookies without a
    // name or domain, or with line breaks or ";" in them, are skipped.
    void importCookies(const std::vector<Cookie>& cookies);

    // The cookies a request for the URL carries: longer paths first, then
    // in the order they came.
    std::vector<Cookie> cookies(const URL& url) const;
    // Their Cookie header ("a=1; b=2"), merged after the cookies the request
    // already has (those win on equal names); absent when there are none.
    std::optional<std::string> cookieHeader(const URL& url,
                                            const std::optional<std::string>& existing = std::nullopt) const;

    std::size_t count() const;
    void removeAllCookies();
    // Removes the cookies the test picks; answers how many went.
    std::size_t removeCookies(const std::function<bool(const Cookie&)>& shouldRemove);

private:
    struct Entry {
        Cookie cookie;
        std::uint64_t order = 0;
    };

    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
    std::uint64_t _nextOrder = 0;
};
