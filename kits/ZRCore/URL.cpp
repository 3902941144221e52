/*
 * Holds a URL as its text plus offsets marking where the scheme, path, query and fragment lie.
 * Both fromString overloads, fileURL and the editing methods end in parse, which checks the text
 * and works out the offsets, so the accessors can slice without checking again. Editing methods
 * build a new raw path, splice it between the untouched prefix and suffix, and parse the result
 * into a new URL. Splitting is done on the encoded text and decoding comes last, so an escaped
 * delimiter such as %2F never acts as a separator.
 */
#include "ZRCore/URL.h"

#include <glib.h>

#include <memory>

#include "ZRCore/ZRLog.h"

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool isAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(unsigned char c) {
    return g_ascii_isxdigit(c);
}

bool isUnreserved(unsigned char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isOneOf(unsigned char c, std::string_view set) {
    return set.find(static_cast<char>(c)) != set.npos;
}

// Every character RFC 3986 allows somewhere in a URL.
bool isURLCharacter(unsigned char c) {
    return isUnreserved(c) || isOneOf(c, ":/?#[]@!$&'()*+,;=%");
}

// No set contains '%', so encoding text that already has escapes encodes them again: "%20" becomes
// "%2520".
bool isAllowed(unsigned char c, URLAllowedCharacters allowed) {
    if (isUnreserved(c)) {
        return true;
    }
    switch (allowed) {
        case URLAllowedCharacters::query:
            return isOneOf(c, "!$&'()*+,/:;=?@");
        case URLAllowedCharacters::queryValue:
            // Only unreserved characters stay, so '&', '=' and '+' inside a name or value cannot
            // be taken for query syntax.
            return false;
        case URLAllowedCharacters::pathSegment:
            // '/' is left out, so a slash inside one segment becomes %2F; encodePath lets it
            // through separately.
            return isOneOf(c, "!$&'()*+,:=@");
        case URLAllowedCharacters::host:
            return isOneOf(c, "!$&'()*+,:;=[]");
    }
    return false;
}

// "%" at position followed by two hex digits.
bool startsValidEscape(std::string_view text, std::size_t position) {
    // Tests the length before reading the digits: "%4" at position 0 gives 2 < 2 and is refused.
    // The caller has already seen the '%'.
    return position + 2 < text.size() && isHexDigit(text[position + 1]) && isHexDigit(text[position + 2]);
}

// The parameter must stay unsigned, or bytes from 0x80 up would give a negative index. 0xE9 gives
// digits 14 and 9, so "%E9".
void appendEscape(std::string& out, unsigned char c) {
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

// Path text with its "/" kept: a path-segment encoding of each segment.
std::string encodePath(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '/' || isAllowed(c, URLAllowedCharacters::pathSegment)) {
            out += static_cast<char>(c);
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

// Decodes escapes into bytes, whatever they spell; absent on a broken escape.
std::optional<std::string> decodePercentBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (!startsValidEscape(text, i)) {
            return std::nullopt;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The extra step of 2 and the loop's own step
        // together pass the whole escape.
        out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
        i += 2;
    }
    return out;
}

// The fallback covers the whole text: one broken escape, or bytes that are not UTF-8, leaves every
// escape in it undecoded.
std::string decodedOrRaw(std::string_view text) {
    auto decoded = removingPercentEncoding(text);
    return decoded ? *decoded : std::string(text);
}

// Splits before decoding, so an escaped '&' or '=' stays inside its name or value. "a=1&&b" gives
// a with value "1" and b with no value; "a=" has an empty value instead. '+' is not turned into a
// space.
std::vector<URL::QueryItem> parseQueryItems(std::string_view query) {
    std::vector<URL::QueryItem> items;
    std::size_t begin = 0;
    while (begin <= query.size()) {
        std::size_t end = query.find('&', begin);
        if (end == query.npos) {
            end = query.size();
        }
        std::string_view segment = query.substr(begin, end - begin);
        if (!segment.empty()) {
            const std::size_t equals = segment.find('=');
            URL::QueryItem item;
            // Without '=', equals is npos and the whole segment is the name. Only the first '='
            // splits, so "x=1=2" has the value "1=2".
            item.name = decodedOrRaw(segment.substr(0, equals));
            if (equals != segment.npos) {
                item.value = decodedOrRaw(segment.substr(equals + 1));
            }
            items.push_back(std::move(item));
        }
        // After the last segment end is the text's size, so begin passes it and the loop stops.
        begin = end + 1;
    }
    return items;
}

// unique_ptr skips its deleter for null, so g_error_free is not called when there was no error.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GUriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

std::optional<URL> URL::fromString(std::string_view text) {
    return parse(std::string(text));
}

// Text that parses by itself wins and the base is not used. Otherwise it is resolved as a
// reference against the base, and the result goes through parse like any other URL.
std::optional<URL> URL::fromString(std::string_view text, const URL& base) {
    if (auto absolute = parse(std::string(text))) {
        return absolute;
    }
    for (unsigned char c : text) {
        if (!isURLCharacter(c)) {
            return std::nullopt;
        }
    }
    GError* rawError = nullptr;
    std::unique_ptr<GUri, GUriUnref> baseURI(g_uri_parse(base.text_.c_str(), G_URI_FLAGS_ENCODED, &rawError));
    std::unique_ptr<GError, GErrorFree> error(rawError);
    if (!baseURI) {
        return std::nullopt;
    }
    // rawError is still null here because the base parsed; GLib requires that before another call
    // may report into it. The copy gives GLib a terminated string.
    const std::string reference(text);
    std::unique_ptr<GUri, GUriUnref> resolved(
        g_uri_parse_relative(baseURI.get(), reference.c_str(), G_URI_FLAGS_ENCODED, &rawError));
    error.reset(rawError);
    if (!resolved) {
        return std::nullopt;
    }
    // Dot segments can leave a path starting with "//" and no authority
    // ("t:/.//"): no URL can spell that, and GLib gives up on it.
    const char* path = g_uri_get_path(resolved.get());
    if (!g_uri_get_host(resolved.get()) && path && path[0] == '/' && path[1] == '/') {
        return std::nullopt;
    }
    std::unique_ptr<char, decltype(&g_free)> joined(g_uri_to_string(resolved.get()), &g_free);
    if (!joined) {
        return std::nullopt;
    }
    return parse(std::string(joined.get()));
}

std::optional<URL> URL::parse(std::string text) {
    for (unsigned char c : text) {
        if (!isURLCharacter(c)) {
            return std::nullopt;
        }
    }
    const std::size_t colon = text.find(':');
    if (colon == text.npos || colon == 0 || !isAlpha(text[0])) {
        return std::nullopt;
    }
    // A relative reference can hold a colon too: in "a/b:c" the '/' before it fails this test, so
    // the text is not taken for an absolute URL.
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = text[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    Parts parts;
    parts.schemeEnd = colon;
    std::size_t position = colon + 1;
    if (text.compare(position, 2, "//") == 0) {
        parts.hasAuthority = true;
        position = text.find_first_of("/?#", position + 2);
        if (position == text.npos) {
            position = text.size();
        }
    }
    parts.pathBegin = position;
    parts.pathEnd = text.find_first_of("?#", position);
    if (parts.pathEnd == text.npos) {
        parts.pathEnd = text.size();
    }
    // A bare '?' still sets the offset, so "a:b?" has an empty query, not an absent one. A '?'
    // after '#' belongs to the fragment, since pathEnd stops at the '#'.
    if (parts.pathEnd < text.size() && text[parts.pathEnd] == '?') {
        parts.queryBegin = parts.pathEnd + 1;
    }
    const std::size_t hash = text.find('#', parts.pathEnd);
    if (hash != text.npos) {
        parts.fragmentBegin = hash + 1;
        if (text.find('#', parts.fragmentBegin) != text.npos) {
            return std::nullopt;
        }
    }
    // Brackets belong to an IPv6 host only.
    if (text.find_first_of("[]", parts.pathBegin) != text.npos) {
        return std::nullopt;
    }

    // GUri checks escapes, the port and the host's form.
    GError* rawError = nullptr;
    char* host = nullptr;
    int port = -1;
    const bool valid = g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, &host, &port, nullptr,
                                   nullptr, nullptr, &rawError);
    std::unique_ptr<GError, GErrorFree> error(rawError);
    std::unique_ptr<char, decltype(&g_free)> hostText(host, &g_free);
    if (!valid) {
        return std::nullopt;
    }
    URL url(std::move(text), parts);
    if (hostText && *hostText) {
        url.host_ = decodedOrRaw(hostText.get());
    }
    // Only a port written in the text is stored; none is derived from the scheme.
    if (port >= 0) {
        url.port_ = port;
    }
    return url;
}

URL URL::fileURL(const std::filesystem::path& path, bool isDirectory) {
    std::error_code ignored;
    std::filesystem::path absolute =
        path.empty() ? std::filesystem::current_path(ignored) : std::filesystem::absolute(path, ignored);
    if (absolute.empty()) {
        absolute = "/";
    }
    std::string text = absolute.string();
    if (isDirectory && text.back() != '/') {
        text += '/';
    }
    auto url = parse("file://" + encodePath(text));
    if (!url) {
        ZRFatalError("an encoded file path did not form a URL");
    }
    return *url;
}

// Keeps valid escapes and repairs the rest: "a b%20c%" becomes "a%20b%20c%25". A second pass
// changes nothing. Other characters, such as '<', pass through, so parse can still refuse the
// result.
std::string URL::fixedUpURLStringByEscapingNonASCIICharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c >= 0x80 || c == ' ' || (c == '%' && !startsValidEscape(text, i))) {
            appendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string URL::scheme() const {
    return text_.substr(0, parts_.schemeEnd);
}

std::optional<std::string> URL::host() const {
    return host_;
}

std::optional<int> URL::port() const {
    return port_;
}

// The view points into text_, so it must not outlive this URL or an assignment to it.
std::string_view URL::rawPath() const {
    return std::string_view(text_).substr(parts_.pathBegin, parts_.pathEnd - parts_.pathBegin);
}

// Drops one trailing slash but keeps a lone "/". A decoded %2F looks like a separator here, so the
// methods that take paths apart start from rawPath.
std::string URL::path() const {
    std::string path = decodedOrRaw(rawPath());
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::optional<std::string> URL::query() const {
    if (parts_.queryBegin == std::string::npos) {
        return std::nullopt;
    }
    // fragmentBegin - 1 is the position of the '#', where the query ends.
    const std::size_t end =
        parts_.fragmentBegin == std::string::npos ? text_.size() : parts_.fragmentBegin - 1;
    return text_.substr(parts_.queryBegin, end - parts_.queryBegin);
}

std::optional<std::string> URL::fragment() const {
    if (parts_.fragmentBegin == std::string::npos) {
        return std::nullopt;
    }
    return text_.substr(parts_.fragmentBegin);
}

std::vector<URL::QueryItem> URL::queryItems() const {
    const auto text = query();
    return text ? parseQueryItems(*text) : std::vector<QueryItem>{};
}

// Trailing slashes are skipped: "/a/b//" gives "b". A path of slashes alone gives "/", an empty
// one gives an empty string, and "a%2Fb" is one component, "a/b".
std::string URL::lastPathComponent() const {
    std::string_view path = rawPath();
    const std::size_t last = path.find_last_not_of('/');
    if (last == path.npos) {
        return path.empty() ? std::string() : std::string("/");
    }
    path = path.substr(0, last + 1);
    const std::size_t slash = path.rfind('/');
    return decodedOrRaw(slash == path.npos ? path : path.substr(slash + 1));
}

std::string URL::pathExtension() const {
    const std::string name = lastPathComponent();
    const std::size_t dot = name.rfind('.');
    // A leading dot marks no extension and neither does a final one: ".profile" and "a." give an
    // empty string, "a.tar.gz" gives "gz".
    if (dot == name.npos || dot == 0 || dot + 1 == name.size() || name == "/") {
        return {};
    }
    return name.substr(dot + 1);
}

// The argument goes in as it is, so it must already be encoded. After an authority it must be
// empty or start with '/', or it would run into the host. Text that does not parse is fatal.
URL URL::replacingRawPath(std::string_view rawPath) const {
    std::string text = text_.substr(0, parts_.pathBegin);
    text += rawPath;
    // The suffix starts at the '?' or '#' itself, so query and fragment survive the edit.
    text += std::string_view(text_).substr(parts_.pathEnd);
    auto url = parse(std::move(text));
    if (!url) {
        ZRFatalError("an edited path did not form a URL");
    }
    return *url;
}

URL URL::deletingLastPathComponent() const {
    const std::string_view path = rawPath();
    const std::size_t last = path.find_last_not_of('/');
    if (last == path.npos) {
        return replacingRawPath(parts_.hasAuthority || !path.empty() ? "/" : "");
    }
    // In "/a/b/" last is 3 and slash is 2, so the first three characters, "/a/", remain. The slash
    // is kept, marking the parent as a directory.
    const std::size_t slash = path.rfind('/', last);
    return replacingRawPath(slash == path.npos ? std::string_view() : path.substr(0, slash + 1));
}

URL URL::deletingPathExtension() const {
    const std::string_view path = rawPath();
    const std::size_t last = path.find_last_not_of('/');
    if (last == path.npos) {
        return *this;
    }
    const std::size_t slash = path.rfind('/', last);
    const std::size_t nameBegin = slash == path.npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.', last);
    // A dot at or before nameBegin starts a hidden name or lies in an earlier directory: in
    // "/a.b/c" the dot is at 2 and the name begins at 5.
    if (dot == path.npos || dot <= nameBegin || dot == last) {
        return *this;
    }
    std::string edited(path.substr(0, dot));
    // Puts trailing slashes back, so "/a/b.txt/" becomes "/a/b/".
    edited += path.substr(last + 1);
    return replacingRawPath(edited);
}

// The component is plain text, so its '%' is escaped. Leading slashes are dropped to avoid
// doubling the separator, while inner ones remain: "b/c" adds two segments.
URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    while (!component.empty() && component.front() == '/') {
        component.remove_prefix(1);
    }
    std::string path(rawPath());
    if (path.empty() ? parts_.hasAuthority : path.back() != '/') {
        path += '/';
    }
    path += encodePath(component);
    if (isDirectory && path.back() != '/') {
        path += '/';
    }
    return replacingRawPath(path);
}

URL URL::appendingPathComponents(const std::vector<std::string>& components) const {
    URL url = *this;
    for (const auto& component : components) {
        url = url.appendingPathComponent(component);
    }
    return url;
}

// The extension goes before trailing slashes: "/a/" with "txt" becomes "/a.txt/". A '/' in it is
// escaped, so it cannot start a new segment. An empty extension or a path without a name changes
// nothing.
URL URL::appendingPathExtension(std::string_view pathExtension) const {
    const std::string_view path = rawPath();
    const std::size_t last = path.find_last_not_of('/');
    if (pathExtension.empty() || last == path.npos) {
        return *this;
    }
    std::string edited(path.substr(0, last + 1));
    edited += '.';
    edited += addingPercentEncoding(pathExtension, URLAllowedCharacters::pathSegment);
    edited += path.substr(last + 1);
    return replacingRawPath(edited);
}

// parse keeps the scheme's spelling, so "FILE:" has to match here too.
bool URL::isFileURL() const {
    return g_ascii_strcasecmp(scheme().c_str(), "file") == 0;
}

// An empty result means there is no local path: another scheme, a host other than localhost, or a
// path that fails the checks below.
std::filesystem::path URL::fileSystemPath() const {
    if (!isFileURL() || (host_ && g_ascii_strcasecmp(host_->c_str(), "localhost") != 0)) {
        return {};
    }
    // File names are bytes: no UTF-8 requirement here.
    auto path = decodePercentBytes(rawPath());
    // A relative path, as in "file:a", is refused. So is a decoded NUL, which would cut the name
    // short in calls taking C strings.
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) {
        return {};
    }
    if (path->size() > 1 && path->back() == '/') {
        path->pop_back();
    }
    return std::filesystem::path(*path);
}

std::ostream& operator<<(std::ostream& stream, const URL& url) {
    return stream << url.absoluteString();
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives "%C3%A9".
std::string addingPercentEncoding(std::string_view text, URLAllowedCharacters allowed) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isAllowed(c, allowed)) {
            out += static_cast<char>(c);
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

// Stricter than decodePercentBytes: the bytes must also be UTF-8, and the length-taking check
// refuses NUL, so "%00" gives no value.
std::optional<std::string> removingPercentEncoding(std::string_view text) {
    auto decoded = decodePercentBytes(text);
    if (!decoded || !g_utf8_validate_len(decoded->data(), decoded->size(), nullptr)) {
        return std::nullopt;
    }
    return decoded;
}

std::map<std::string, std::string> urlQueryDictionary(std::string_view query) {
    std::map<std::string, std::string> dictionary;
    for (auto& item : parseQueryItems(query)) {
        // The last duplicate wins: "a=1&a=2" keeps "2". An item without '=' maps to an empty
        // string, the same as "a=".
        dictionary[item.name] = item.value.value_or(std::string());
    }
    return dictionary;
}

// Pairs come out in the map's key order, not in the order they were added. A key k with the value
// "a b&c" gives "k=a%20b%26c", and an empty value still gets its '='.
std::string urlQueryString(const std::map<std::string, std::string>& items) {
    std::string out;
    for (const auto& [name, value] : items) {
        if (!out.empty()) {
            out += '&';
        }
        out += addingPercentEncoding(name, URLAllowedCharacters::queryValue);
        out += '=';
        out += addingPercentEncoding(value, URLAllowedCharacters::queryValue);
    }
    return out;
}
