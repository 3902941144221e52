#include "LumoraCore/ZRPathUtilities.h"

#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRString.h"

#include <cctype>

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
            if (charset == "utf-8") {
                extended = bytes;
            } else if (charset == "iso-8859-1") {
                extended = latin1ToUTF8(bytes);
            }
        }
    }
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

std::string ZRPathUtilities::sanitizedFileName(std::string_view wanted, std::string_view extension) {
    std::string name(wanted);
    const std::string stem = ZRString::trimmingWhitespaceAndNewlines(name);
    if (stem.find_first_not_of('.') == std::string::npos) {
        name = "Untitled";  // nothing would be left but the extension
    }
    if (!extension.empty()) {
        const std::string suffix = "." + std::string(extension);
        if (name.size() < suffix.size() ||
            ZRString::lowercasedASCII(name.substr(name.size() - suffix.size())) !=
                ZRString::lowercasedASCII(suffix)) {
            name += suffix;
        }
    }
    return ZRFileUtilities::sanitizedFileName(
        name, extension.empty() ? "Untitled" : "Untitled." + std::string(extension));
}
