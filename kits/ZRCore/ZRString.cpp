#include "ZRCore/ZRString.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 3> kLinkSchemes = {"https://", "http://", "lumora://"};
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool startsWithCaseInsensitive(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The length of the UTF-8 character at the start of text, or 0 when it is
// not valid UTF-8; the character itself goes to character.
std::size_t decodeCharacter(std::string_view text, gunichar& character) {
    const gchar* start = text.data();
    character = g_utf8_get_char_validated(start, static_cast<gssize>(text.size()));
    if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
        return 0;
    }
    return static_cast<std::size_t>(g_utf8_next_char(start) - start);
}

// Foundation's whitespacesAndNewlines: GLib's spaces lack the vertical tab and NEL.
bool isWhitespaceOrNewline(gunichar character) {
    return g_unichar_isspace(character) || character == 0x0B || character == 0x85;
}

// Where a link that starts at text's beginning ends, before trimming.
std::size_t linkRunEnd(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        const unsigned char c = text[position];
        if (c < 0x80) {
            if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '`') {
                break;
            }
            ++position;
            continue;
        }
        gunichar character = 0;
        const std::size_t length = decodeCharacter(text.substr(position), character);
        if (length == 0 || isWhitespaceOrNewline(character)) {
            break;
        }
        // Quotes, brackets and full stops of other scripts close a link as well.
        switch (g_unichar_type(character)) {
            case G_UNICODE_INITIAL_PUNCTUATION:
            case G_UNICODE_FINAL_PUNCTUATION:
            case G_UNICODE_OPEN_PUNCTUATION:
            case G_UNICODE_CLOSE_PUNCTUATION:
            case G_UNICODE_OTHER_PUNCTUATION:
                return position;
            default:
                break;
        }
        position += length;
    }
    return position;
}

// Drops sentence punctuation and unmatched closing brackets from the end.
std::string_view trimLinkEnd(std::string_view link) {
    while (!link.empty()) {
        const char last = link.back();
        if (std::string_view(".,;:!?'*").find(last) != std::string_view::npos) {
            link.remove_suffix(1);
            continue;
        }
        const char opening = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : '\0';
        if (opening != '\0' &&
            std::count(link.begin(), link.end(), opening) < std::count(link.begin(), link.end(), last)) {
            link.remove_suffix(1);
            continue;
        }
        break;
    }
    return link;
}

// Escapes what a browser would escape before sending the link: non-ASCII
// bytes, stray "%" and characters that are not legal in a URL; brackets only
// outside the host, where an IPv6 address needs them.
std::string escapeLink(std::string_view link, std::size_t authorityBegin) {
    const std::size_t authorityEnd = std::min(link.find_first_of("/?#", authorityBegin), link.size());
    std::string out;
    for (std::size_t i = 0; i < link.size(); ++i) {
        const unsigned char c = link[i];
        bool escape =
            c >= 0x80 || std::string_view("{}|\\^").find(static_cast<char>(c)) != std::string_view::npos;
        if (c == '%') {
            escape = !(i + 2 < link.size() && g_ascii_isxdigit(link[i + 1]) && g_ascii_isxdigit(link[i + 2]));
        }
        if ((c == '[' || c == ']') && i >= authorityEnd) {
            escape = true;
        }
        if (escape) {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool continuesAWord(std::string_view text, std::size_t position) {
    return position > 0 && g_ascii_isalnum(text[position - 1]);
}

}  // namespace

std::vector<URL> allURLs(std::string_view text) {
    std::vector<URL> urls;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t schemeLength = 0;
        for (std::string_view scheme : kLinkSchemes) {
            if (startsWithCaseInsensitive(text.substr(position), scheme) && !continuesAWord(text, position)) {
                schemeLength = scheme.size();
                break;
            }
        }
        if (schemeLength == 0) {
            ++position;
            continue;
        }
        const std::string_view run = text.substr(position, linkRunEnd(text.substr(position)));
        const std::string_view link = trimLinkEnd(run);
        std::optional<URL> url;
        if (link.size() > schemeLength) {
            url = URL::fromString(escapeLink(link, schemeLength));
        }
        if (url) {
            urls.push_back(std::move(*url));
            position += link.size();
        } else {
            // Past the whole run: starting again inside it would make long
            // runs of broken links cost quadratic time.
            position += std::max(run.size(), schemeLength);
        }
    }
    return urls;
}

namespace ZRString {

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        gunichar character = 0;
        std::size_t length = decodeCharacter(text.substr(position), character);
        const bool space = length != 0 && isWhitespaceOrNewline(character);
        if (length == 0) {
            length = 1;  // a byte that is not UTF-8 is kept like any other text
        }
        if (!space) {
            begin = std::min(begin, position);
            end = position + length;
        }
        position += length;
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = g_ascii_tolower(c);
    }
    return out;
}

std::vector<std::string> components(std::string_view text, std::string_view separatedBy) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find_first_of(separatedBy, begin);
        if (end == text.npos) {
            parts.emplace_back(text.substr(begin));
            return parts;
        }
        parts.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

std::string replacingOccurrences(std::string_view text, std::string_view of, std::string_view with) {
    if (of.empty()) {
        return std::string(text);
    }
    std::string out;
    std::size_t begin = 0;
    while (true) {
        const std::size_t found = text.find(of, begin);
        if (found == text.npos) {
            out += text.substr(begin);
            return out;
        }
        out += text.substr(begin, found - begin);
        out += with;
        begin = found + of.size();
    }
}

}  // namespace ZRString
