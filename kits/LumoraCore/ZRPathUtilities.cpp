/*
 * Tells whether a URL points straight at a downloadable file, joins the paths of the cache and
 * data folders, and turns names from servers and callers into usable file names. A
 * Content-Disposition value is cut into parameters, decoded and reduced to one candidate.
 * sanitizedFileName works on any wanted name: it settles the extension, looks at the stem before
 * it, puts in a substitute where nothing visible is left, and hands the result to ZRFileUtilities
 * for the final cleaning. The extension set serves both the link test and the reading of names
 * such as ".mp4".
 */
#include "LumoraCore/ZRPathUtilities.h"

#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRString.h"

#include "ZRCore/Localization.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

// Built once, on the first call, and shared from then on. Entries have to be lower case, because
// the callers lowercase an extension before they look it up; an entry in capitals would never
// match.
const std::set<std::string, std::less<>>& ZRPathUtilities::directFileExtensions() {
    static const std::set<std::string, std::less<>> extensions = {
        // video
        "3gp", "asf", "avi", "divx", "f4v", "flv", "m2ts", "m4v", "mkv", "mov", "mp4", "mpeg", "mpg", "mts",
        "ogv", "ts", "vob", "webm", "wmv",
        // audio
        "aac", "aif", "aiff", "alac", "ape", "flac", "m4a", "m4b", "mka", "mp2", "mp3", "oga", "ogg", "opus",
        "wav", "weba", "wma",
        // common downloads
        "7z", "apk", "bz2", "deb", "dmg", "epub", "exe", "gz", "iso", "msi", "pdf", "rar", "rpm", "tar",
        "tgz", "xz", "zip", "zst"};
    return extensions;
}

bool ZRPathUtilities::isDirectFile(const URL& url) {
    if (!isDownloadableScheme(url) && !url.isFileURL()) {
        return false;
    }
    // Lowercased to match the set, so "Movie.MP4" is looked up as "mp4". A path without an
    // extension is no direct file.
    const std::string extension = ZRString::lowercasedASCII(url.pathExtension());
    return !extension.empty() && directFileExtensions().contains(extension);
}

bool ZRPathUtilities::isDownloadableScheme(const URL& url) {
    const std::string scheme = ZRString::lowercasedASCII(url.scheme());
    return scheme == "http" || scheme == "https";
}

std::filesystem::path ZRPathUtilities::temporaryDirectory() {
    return ZRFileUtilities::cacheDirectory() / "lumora" / "Temporary";
}

URL ZRPathUtilities::temporaryDirectoryURL() {
    return URL::fileURL(temporaryDirectory(), true);
}

std::filesystem::path ZRPathUtilities::partialDownloadsDirectory() {
    return ZRFileUtilities::cacheDirectory() / "lumora" / "Partial Downloads";
}

std::filesystem::path ZRPathUtilities::dataDirectory() {
    return ZRFileUtilities::dataDirectory() / "lumora";
}

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9. ASCII bytes stay as they are.
std::string latin1ToUTF8(std::string_view text) {
    std::string result;
    for (unsigned char c : text) {
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

// The value of one parameter: a quoted string with its escapes, or a token.
std::string parameterValue(std::string_view value) {
    value = trim(value);
    // A lone quote is too short to be a quoted string and is returned as a token. Inside quotes a
    // backslash makes the next character literal, so "a\"b" yields a"b; without a closing quote
    // the value runs to the end.
    if (value.size() >= 2 && value.front() == '"') {
        std::string result;
        for (std::size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                result += value[++i];
            } else if (value[i] == '"') {
                break;
            } else {
                result += value[i];
            }
        }
        return result;
    }
    return std::string(value);
}

// Splits at ";" outside quotes.
std::vector<std::string_view> parameters(std::string_view header) {
    // The parts are views into the header, so they are valid only as long as its text is. For
    // attachment; filename="a;b.txt" the result has two parts, because the second semicolon stands
    // inside quotes.
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == '"' && (i == 0 || header[i - 1] != '\\')) {
            quoted = !quoted;
        } else if (header[i] == ';' && !quoted) {
            parts.push_back(header.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    parts.push_back(header.substr(begin));
    return parts;
}

std::string lastComponent(std::string name) {
    // Servers sometimes send a whole path, in either separator.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    return name;
}

}  // namespace

std::optional<std::string> ZRPathUtilities::fileNameFromContentDisposition(std::string_view header) {
    // Both forms are gathered before one is chosen, since the header may give them in either
    // order. When a form is repeated, the last one that can be decoded counts.
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    for (std::string_view part : parameters(header)) {
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string name = ZRString::lowercasedASCII(trim(part.substr(0, equals)));
        const std::string_view rawValue = trim(part.substr(equals + 1));
        if (name == "filename") {
            plain = parameterValue(rawValue);
        } else if (name == "filename*") {
            // charset'language'percent-encoded
            const auto first = rawValue.find('\'');
            // Without a first apostrophe this stays npos, so the single test below covers a value
            // that lacks either of them.
            const auto second = first == std::string_view::npos ? first : rawValue.find('\'', first + 1);
            if (second == std::string_view::npos) {
                continue;
            }
            const std::string charset = ZRString::lowercasedASCII(rawValue.substr(0, first));
            std::string encoded(rawValue.substr(second + 1));
            // A decoder that insists on UTF-8 would refuse Latin-1 bytes, so decode by hand.
            std::string bytes;
            bool broken = false;
            for (std::size_t i = 0; i < encoded.size(); ++i) {
                if (encoded[i] == '%') {
                    // An escape needs two hex digits after the percent sign. Checking them here
                    // keeps std::stoi from throwing; a damaged escape drops the whole extended
                    // value, and the plain filename can still be used.
                    if (i + 2 >= encoded.size() ||
                        !std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) ||
                        !std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
                        broken = true;
                        break;
                    }
                    bytes += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    bytes += encoded[i];
                }
            }
            if (broken) {
                continue;
            }
            // A charset other than these two leaves the extended name unset, so the plain one is
            // used.
            if (charset == "utf-8") {
                extended = bytes;
            } else if (charset == "iso-8859-1") {
                extended = latin1ToUTF8(bytes);
            }
        }
    }
    // The extended name goes first. A candidate that ends in a separator, such as "dir/", has an
    // empty last component and is passed over like "." and "..", which would name folders.
    for (const auto& candidate : {extended, plain}) {
        if (!candidate) {
            continue;
        }
        std::string name = lastComponent(*candidate);
        const std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(name);
        if (!trimmed.empty() && trimmed != "." && trimmed != "..") {
            return trimmed;
        }
    }
    return std::nullopt;
}

namespace {

// Nothing a file name could show: dots, blanks, control and format
// characters (direction marks, zero-width spaces). Invalid UTF-8 shows.
bool showsNothing(std::string_view text) {
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    while (cursor < end) {
        // The remaining length keeps the decoder inside the view, which need not end in a null
        // byte. The values -1 and -2 mark invalid and incomplete sequences. Empty text falls
        // through the loop and counts as showing nothing.
        const gunichar c = g_utf8_get_char_validated(cursor, end - cursor);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            return false;
        }
        if (c != '.' && !g_unichar_isspace(c) && !g_unichar_iscntrl(c) &&
            g_unichar_type(c) != G_UNICODE_FORMAT && c != 0x2028 && c != 0x2029) {
            return false;
        }
        cursor = g_utf8_next_char(cursor);
    }
    return true;
}

bool endsWithExtension(std::string_view name, std::string_view extension) {
    // The name has to be longer than the extension, otherwise the index of the dot would wrap
    // below zero. So "mp4" does not end with the extension "mp4", while ".mp4" does.
    return name.size() > extension.size() && name[name.size() - extension.size() - 1] == '.' &&
           ZRString::lowercasedASCII(name.substr(name.size() - extension.size())) ==
               ZRString::lowercasedASCII(extension);
}

// The extension of a name that holds nothing else (".mp4", " .mp4"): a short
// word of letters and digits after the last dot. A lone leading dot counts
// only before a known file type, so ".hidden" stays a name.
std::string_view bareExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    const std::string_view extension = name.substr(dot + 1);
    // The length limit and the letters-and-digits test keep ordinary text after a dot from passing
    // as an extension. The returned view points into the name that was passed in.
    if (extension.empty() || extension.size() > 16 ||
        !std::all_of(extension.begin(), extension.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) ||
        !showsNothing(name.substr(0, dot))) {
        return {};
    }
    if (dot == 0 && !ZRPathUtilities::directFileExtensions().contains(ZRString::lowercasedASCII(extension))) {
        return {};
    }
    return extension;
}

// What stands in for a name that shows nothing: the link's name (without
// its extension when the file gets one), else "Download".
std::string substituteName(const std::optional<URL>& link, std::string_view extension) {
    if (!link) {
        return "Untitled";
    }
    std::string name = link->lastPathComponent();
    if (name.empty() || name == "/") {
        return Localized("Download");
    }
    if (!extension.empty()) {
        // When the link's name already ends in the wanted extension, exactly that is cut, even if
        // it has several parts: "a.tar.gz" with "tar.gz" leaves "a". Otherwise the link's own
        // extension goes, so "clip.webm" with "mp4" leaves "clip".
        name = endsWithExtension(name, extension) ? name.substr(0, name.size() - extension.size() - 1)
                                                  : link->deletingPathExtension().lastPathComponent();
    }
    // The link's name can be as empty to the eye as the wanted one, for example ".mp4", so it
    // passes the same test before it is used.
    if (showsNothing(name) || !bareExtension(name).empty()) {
        return Localized("Download");
    }
    return name;
}

}  // namespace

std::string ZRPathUtilities::sanitizedFileName(std::string_view wanted, std::string_view extension,
                                               const std::optional<URL>& link) {
    std::string name(wanted);
    std::string suffix(extension);
    // An extension given by the caller wins; only without one is it read from a name that consists
    // of nothing else. For ".mp4" with a link ending in "clip.webm", the suffix is "mp4", the stem
    // is empty, the link supplies "clip", and the result before cleaning is "clip.mp4".
    if (suffix.empty()) {
        suffix = bareExtension(wanted);
    }
    if (!suffix.empty()) {
        const std::string_view stem = endsWithExtension(name, suffix)
                                          ? std::string_view(name).substr(0, name.size() - suffix.size() - 1)
                                          : std::string_view(name);
        // The second test catches a stem that is itself only an extension, as when ".mp4" is
        // wanted with the extension "mp3". The stem is a view into name and must not be used after
        // this assignment.
        if (showsNothing(stem) || !bareExtension(stem).empty()) {
            name = substituteName(link, suffix);
        }
        // ".ext" alone is a hidden name, not a name with its extension.
        if (!endsWithExtension(name, suffix) ||
            showsNothing(std::string_view(name).substr(0, name.size() - suffix.size() - 1))) {
            name += "." + suffix;
        }
    } else if (showsNothing(name)) {
        name = substituteName(link, {});
    }
    // The fallback carries the suffix too, so the file type is not lost if the cleaning has to use
    // it.
    return ZRFileUtilities::sanitizedFileName(name, suffix.empty() ? "Untitled" : "Untitled." + suffix);
}
