#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// An absolute URL (RFC 3986), kept as the text it was made from; GLib's GUri
// checks it, takes its authority apart and resolves relative references.
// Equality, ordering and hashing follow the absolute string, as Foundation's do.
class URL {
public:
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;  // absent for "name" without "="
        bool operator==(const QueryItem&) const = default;
    };

    // Absent unless the text is a whole absolute URL: a scheme, only characters
    // legal in a URL (no spaces, no non-ASCII) and valid percent escapes.
    static std::optional<URL> fromString(std::string_view text);
    // A reference (absolute, or relative such as "../a?b") resolved against base.
    static std::optional<URL> fromString(std::string_view text, const URL& base);
    // A relative path is taken from the current folder; a directory ends in "/".
    static URL fileURL(const std::filesystem::path& path, bool isDirectory = false);

    // Percent-escapes the bytes that keep typed text from parsing: non-ASCII
    // bytes, spaces and a "%" that starts no escape. Valid escapes and other
    // ASCII stay as they are.
    static std::string fixedUpURLStringByEscapingNonASCIICharacters(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    // As written: callers compare schemes case-sensitively.
    std::string scheme() const;
    // Percent-decoded; absent when the URL has no authority ("mailto:", "data:").
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    // Percent-decoded, without a trailing "/" unless it is the root (as Foundation gives it).
    std::string path() const;
    // Percent-encoded as written; absent when there is no "?" / "#".
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;
    // The query's items in order, percent-decoded; "+" stays "+".
    std::vector<QueryItem> queryItems() const;

    std::string lastPathComponent() const;
    // Text after the last "." of the last path component, case kept; "" when none.
    std::string pathExtension() const;

    // Path edits keep scheme, authority, query and fragment.
    URL deletingLastPathComponent() const;
    URL deletingPathExtension() const;
    // The component is percent-encoded; a "/" inside it separates components.
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    URL appendingPathComponents(const std::vector<std::string>& components) const;
    URL appendingPathExtension(std::string_view pathExtension) const;

    bool isFileURL() const;
    // The local path of a file URL; empty for any other URL and for file URLs
    // naming another host or holding a NUL.
    std::filesystem::path fileSystemPath() const;

    bool operator==(const URL& other) const { return text_ == other.text_; }
    std::strong_ordering operator<=>(const URL& other) const { return text_ <=> other.text_; }

private:
    // Offsets into text_ of the parts that RFC 3986 names.
    struct Parts {
        std::size_t schemeEnd = 0;  // position of the ":"
        bool hasAuthority = false;
        std::size_t pathBegin = 0;
        std::size_t pathEnd = 0;
        std::size_t queryBegin = std::string::npos;     // after "?"
        std::size_t fragmentBegin = std::string::npos;  // after "#"
    };

    URL(std::string text, Parts parts) : text_(std::move(text)), parts_(parts) {}
    static std::optional<URL> parse(std::string text);
    std::string_view rawPath() const;
    URL replacingRawPath(std::string_view rawPath) const;

    std::string text_;
    Parts parts_;
    std::optional<std::string> host_;
    std::optional<int> port_;
};

std::ostream& operator<<(std::ostream& stream, const URL& url);

template <>
struct std::hash<URL> {
    std::size_t operator()(const URL& url) const noexcept {
        return std::hash<std::string>()(url.absoluteString());
    }
};

// Which characters addingPercentEncoding leaves as they are.
enum class URLAllowedCharacters {
    query,        // Foundation's urlQueryAllowed: a whole URL stays readable inside a query
    queryValue,   // unreserved only, so "&", "=" and "+" inside a name or value survive a form decoder
    pathSegment,  // Foundation's urlPathAllowed without "/"
    host,         // Foundation's urlHostAllowed
};

std::string addingPercentEncoding(std::string_view text, URLAllowedCharacters allowed);
// Absent when an escape is broken or the result is not UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

// A query ("a=1&b=2", without "?") as name to value: percent-decoded, "+" kept,
// the last of repeated names wins, a name without "=" maps to "".
std::map<std::string, std::string> urlQueryDictionary(std::string_view query);
// The opposite: name=value pairs joined by "&", both percent-encoded as queryValue.
std::string urlQueryString(const std::map<std::string, std::string>& items);
