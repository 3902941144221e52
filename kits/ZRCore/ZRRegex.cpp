/*
 * Compiles a pattern with GLib and searches texts with it, returning captured groups as copied
 * strings. The constructor checks options and pattern text before GLib sees them, then keeps the
 * compiled form in a shared pointer, so copies of an expression use the same one. Searches go
 * through search(), which gives back a match state that frees itself, or null; the callers read
 * group positions out of it. The ZRString functions only forward to the class.
 */
#include "ZRCore/ZRRegex.h"

#include <glib.h>

namespace {

struct MatchInfoFree {
    void operator()(GMatchInfo* info) const { g_match_info_free(info); }
};
using MatchInfo = std::unique_ptr<GMatchInfo, MatchInfoFree>;

// GLib reports byte offsets, which index the view directly. For "=(\d+)" on "id=42", group 1 runs
// from 3 to 5, so substr(3, 2) gives "42". The result holds groupCount + 1 entries.
ZRRegex::Captures capturesOf(const GMatchInfo* info, int groupCount, std::string_view text) {
    ZRRegex::Captures captures;
    captures.reserve(static_cast<std::size_t>(groupCount) + 1);
    for (int group = 0; group <= groupCount; ++group) {
        int begin = -1;
        int end = -1;
        // A group that took no part has begin -1. One that matched empty text has begin equal to
        // end and yields an empty string, not an absent one.
        if (g_match_info_fetch_pos(info, group, &begin, &end) && begin >= 0) {
            captures.emplace_back(std::string(text.substr(begin, end - begin)));
        } else {
            captures.emplace_back(std::nullopt);
        }
    }
    return captures;
}

}  // namespace

ZRRegex::ZRRegex(std::string_view pattern, unsigned options) : pattern_(pattern) {
    // Any bit besides caseInsensitive (1) is refused: options 3 leaves 3 & ~1 = 2.
    if ((options & ~static_cast<unsigned>(caseInsensitive)) != 0) {
        throw Error("Unknown regular expression options " + std::to_string(options) + " for ‘" + pattern_ +
                    "’");
    }
    // g_regex_new() reads a C string and would stop at the NUL, compiling only the part before it.
    if (pattern_.find('\0') != std::string::npos) {
        throw Error("The regular expression ‘" + pattern_ + "’ holds a NUL character");
    }
    // GLib compiles a pattern that is not UTF-8 without a word; what it would match is undefined.
    if (!g_utf8_validate_len(pattern_.data(), pattern_.size(), nullptr)) {
        throw Error("The regular expression ‘" + pattern_ + "’ is not UTF-8 text");
    }
    // No G_REGEX_OPTIMIZE: GLib then sets up the JIT lazily inside the
    // GRegex while matching, which would race between threads.
    const auto flags = (options & caseInsensitive) ? G_REGEX_CASELESS : G_REGEX_DEFAULT;
    GError* error = nullptr;
    GRegex* regex = g_regex_new(pattern_.c_str(), flags, G_REGEX_MATCH_DEFAULT, &error);
    if (!regex) {
        std::string message =
            error ? error->message : "The regular expression ‘" + pattern_ + "’ is not valid";
        g_clear_error(&error);
        throw Error(message);
    }
    regex_.reset(regex, &g_regex_unref);
}

namespace {

// Starts a search; null when the text cannot match. Throws on a matching error.
MatchInfo search(GRegex* regex, const std::string& pattern, std::string_view text) {
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        return nullptr;
    }
    GMatchInfo* rawInfo = nullptr;
    GError* error = nullptr;
    // An empty view may hold a null pointer, and GLib wants a real string.
    const gchar* subject = text.empty() ? "" : text.data();
    const bool found = g_regex_match_full(regex, subject, static_cast<gssize>(text.size()), 0,
                                          G_REGEX_MATCH_DEFAULT, &rawInfo, &error);
    MatchInfo info(rawInfo);
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        throw ZRRegex::Error(message.empty() ? "Matching ‘" + pattern + "’ failed" : message);
    }
    return found ? std::move(info) : nullptr;
}

}  // namespace

bool ZRRegex::matches(std::string_view text) const {
    return search(regex_.get(), pattern_, text) != nullptr;
}

std::optional<ZRRegex::Captures> ZRRegex::firstMatch(std::string_view text) const {
    MatchInfo info = search(regex_.get(), pattern_, text);
    if (!info) {
        return std::nullopt;
    }
    return capturesOf(info.get(), g_regex_get_capture_count(regex_.get()), text);
}

std::vector<ZRRegex::Captures> ZRRegex::allMatches(std::string_view text) const {
    std::vector<Captures> matches;
    MatchInfo info = search(regex_.get(), pattern_, text);
    if (!info) {
        return matches;
    }
    const int groupCount = g_regex_get_capture_count(regex_.get());
    do {
        matches.push_back(capturesOf(info.get(), groupCount, text));
        GError* error = nullptr;
        const bool more = g_match_info_next(info.get(), &error);
        // g_match_info_next() returns false both at the end and on failure; without this check a
        // failed search would pass for a complete list.
        if (error) {
            std::string message = error->message;
            g_error_free(error);
            throw Error(message);
        }
        if (!more) {
            break;
        }
    } while (true);
    return matches;
}

std::optional<std::string> ZRRegex::value(std::string_view groupName, std::string_view text) const {
    const std::string name(groupName);
    // The name is checked before the search, so an unknown group costs no matching. A NUL would
    // cut the name short and could find another group.
    if (name.find('\0') != std::string::npos || g_regex_get_string_number(regex_.get(), name.c_str()) < 0) {
        return std::nullopt;
    }
    MatchInfo info = search(regex_.get(), pattern_, text);
    int begin = -1;
    int end = -1;
    if (!info || !g_match_info_fetch_named_pos(info.get(), name.c_str(), &begin, &end) || begin < 0) {
        return std::nullopt;
    }
    return std::string(text.substr(begin, end - begin));
}

namespace ZRString {

bool matches(std::string_view text, const ZRRegex& regex) {
    return regex.matches(text);
}

// Compiles on every call; for repeated use, keep a ZRRegex and call the other overload.
bool matches(std::string_view text, std::string_view pattern, unsigned options) {
    return ZRRegex(pattern, options).matches(text);
}

std::optional<std::string> value(std::string_view text, std::string_view of, const ZRRegex& inRegex) {
    return inRegex.value(of, text);
}

}  // namespace ZRString
