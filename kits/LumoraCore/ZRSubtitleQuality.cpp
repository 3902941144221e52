/*
 * Turns subtitle formats into raw numbers, MIME types, extensions and display names, and back
 * again. The lookups scan the constant tables below: text is normalised first and then compared
 * exactly, while a kind goes through info(). Unknown text ends as an absent value, and a kind
 * without a table row, such as `other`, makes the callers of info() fall back to the stored name
 * or an empty string. Nothing here changes after initialisation.
 */
#include "LumoraCore/ZRSubtitleQuality.h"

#include "LumoraCore/ZRSubtitleParser.h"
#include "ZRCore/ZRString.h"

#include <array>

namespace {

using Kind = ZRSubtitleFormat::Kind;

struct KindInfo {
    Kind kind;
    std::string_view name;  // the case's name, for logs
    std::string_view text;  // for menus
    std::string_view nativeExtension;
};

// `other` has no row on purpose: info() then returns null, and its callers use that as the sign to
// fall back. The size is written out, so it has to be raised together with a new row.
constexpr std::array<KindInfo, 7> kKinds = {{
    {Kind::ttml, "ttml", "TTML", "ttml"},
    {Kind::srt, "srt", "SRT", "srt"},
    {Kind::webVTT, "webVTT", "WebVTT", "vtt"},
    {Kind::sbv, "sbv", "SBV", "sbv"},
    {Kind::ass, "ass", "ASS", "ass"},
    {Kind::xml, "xml", "XML", "xml"},
    {Kind::sub, "sub", "SUB", "sub"},
}};

// Keys must be lower case and without the dot, because fromPathExtension() compares them exactly
// after folding its input. Several keys may lead to one kind. The order here is also the order in
// which supportedPathExtensions() lists them.
constexpr std::pair<std::string_view, Kind> kExtensions[] = {
    {"ttml", Kind::ttml},  {"dfxp", Kind::ttml},     {"tt", Kind::ttml},  {"srt", Kind::srt},
    {"vtt", Kind::webVTT}, {"webvtt", Kind::webVTT}, {"sbv", Kind::sbv},  {"ass", Kind::ass},
    {"ssa", Kind::ass},    {"xml", Kind::xml},       {"srv1", Kind::xml}, {"srv2", Kind::xml},
    {"srv3", Kind::xml},   {"sub", Kind::sub},
};

// Keys are bare lower-case types without parameters. Generic types such as "text/plain" have no
// row, so a track served that way gets no format from its MIME type.
constexpr std::pair<std::string_view, Kind> kMimeTypes[] = {
    {"text/vtt", Kind::webVTT},
    {"text/webvtt", Kind::webVTT},
    {"application/ttml+xml", Kind::ttml},
    {"application/ttaf+xml", Kind::ttml},
    {"application/x-subrip", Kind::srt},
    {"application/x-srt", Kind::srt},
    {"text/srt", Kind::srt},
    {"text/x-srt", Kind::srt},
    {"text/x-subrip", Kind::srt},
    {"text/x-ssa", Kind::ass},
    {"text/x-ass", Kind::ass},
    {"application/x-ass", Kind::ass},
    {"application/x-ssa", Kind::ass},
    {"text/x-microdvd", Kind::sub},
    {"text/x-sbv", Kind::sbv},
};

const KindInfo* info(Kind kind) {
    for (const auto& entry : kKinds) {
        if (entry.kind == kind) {
            return &entry;
        }
    }
    return nullptr;
}

// Cutting at the semicolon can leave a space before it, hence the second trim: " Text/VTT ;
// charset=utf-8" becomes "text/vtt ; charset=utf-8", then "text/vtt".
std::string normalisedType(std::string_view text) {
    std::string type = ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(text));
    if (const auto semicolon = type.find(';'); semicolon != std::string::npos) {
        type = ZRString::trimmingWhitespaceAndNewlines(type.substr(0, semicolon));
    }
    return type;
}

}  // namespace

// Static initialisers in other source files may run before these constants are set up, so they
// must not read them. ZRSubtitleQuality does so indirectly, since its default format is a copy of
// srt.
const ZRSubtitleFormat ZRSubtitleFormat::ttml{Kind::ttml};
const ZRSubtitleFormat ZRSubtitleFormat::srt{Kind::srt};
const ZRSubtitleFormat ZRSubtitleFormat::webVTT{Kind::webVTT};
const ZRSubtitleFormat ZRSubtitleFormat::sbv{Kind::sbv};
const ZRSubtitleFormat ZRSubtitleFormat::ass{Kind::ass};
const ZRSubtitleFormat ZRSubtitleFormat::xml{Kind::xml};
const ZRSubtitleFormat ZRSubtitleFormat::sub{Kind::sub};

// The name takes part in the comparison, so two `other` formats are equal only when their names
// are the same, case included.
ZRSubtitleFormat ZRSubtitleFormat::other(std::string name) {
    ZRSubtitleFormat format(Kind::other);
    format._otherName = std::move(name);
    return format;
}

std::optional<ZRSubtitleFormat> ZRSubtitleFormat::fromRawValue(int rawValue) {
    // The range is checked before the cast. 7, the number of `other`, is refused too, since a
    // number alone cannot bring back its name.
    if (rawValue < 0 || rawValue > 6) {
        return std::nullopt;
    }
    return ZRSubtitleFormat(static_cast<Kind>(rawValue));
}

bool ZRSubtitleFormat::canHandleMimeType(std::string_view mimeType) {
    return fromMimeType(mimeType).has_value();
}

std::optional<ZRSubtitleFormat> ZRSubtitleFormat::fromMimeType(std::string_view mimeType) {
    const std::string type = normalisedType(mimeType);
    for (const auto& [name, kind] : kMimeTypes) {
        if (type == name) {
            return ZRSubtitleFormat(kind);
        }
    }
    return std::nullopt;
}

std::optional<ZRSubtitleFormat> ZRSubtitleFormat::fromPathExtension(std::string_view pathExtension) {
    std::string extension = normalisedType(pathExtension);
    // One leading dot is dropped: ".SRT" finds "srt", while "..srt" becomes ".srt" and finds
    // nothing.
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    for (const auto& [name, kind] : kExtensions) {
        if (extension == name) {
            return ZRSubtitleFormat(kind);
        }
    }
    return std::nullopt;
}

const std::vector<std::string>& ZRSubtitleFormat::supportedPathExtensions() {
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // ends, so callers may hold on to the reference.
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> list;
        for (const auto& entry : kExtensions) {
            list.emplace_back(entry.first);
        }
        return list;
    }();
    return extensions;
}

std::optional<int> ZRSubtitleFormat::rawValue() const {
    if (_kind == Kind::other) {
        return std::nullopt;
    }
    return static_cast<int>(_kind);
}

const ZRSubtitleParser* ZRSubtitleFormat::formatClass() const {
    return ZRSubtitleParser::parser(*this);
}

std::string ZRSubtitleFormat::pathExtension(bool keepOriginalFormat) const {
    if (!keepOriginalFormat) {
        return "srt";
    }
    // There is no default case, which lets the compiler warn when a new Kind is not handled here.
    // The return after the switch covers values outside the enumeration.
    switch (_kind) {
        case Kind::ttml:
            return "ttml";
        case Kind::ass:
            return "ass";
        case Kind::xml:
            return "xml";
        case Kind::sub:
            return "sub";
        case Kind::srt:
        case Kind::webVTT:
        case Kind::sbv:
        case Kind::other:
            return "srt";
    }
    return "srt";
}

// Unlike pathExtension(), this gives "vtt" and "sbv" for the two formats that are saved as SubRip.
// `other` gives an empty string, which callers must expect.
std::string ZRSubtitleFormat::nativePathExtension() const {
    const KindInfo* entry = info(_kind);
    return entry ? std::string(entry->nativeExtension) : std::string();
}

std::string ZRSubtitleFormat::stringValue() const {
    const KindInfo* entry = info(_kind);
    // An `other` name is lowered for display, whereas description() keeps its case: "JSON3" reads
    // "json3" here and "other(JSON3)" there.
    return entry ? std::string(entry->text) : ZRString::lowercasedASCII(_otherName);
}

std::string ZRSubtitleFormat::description() const {
    const KindInfo* entry = info(_kind);
    return entry ? std::string(entry->name) : "other(" + _otherName + ")";
}

std::string ZRSubtitleQuality::displayTitle() const {
    // An empty title or language counts as missing. The result can still be empty, for an `other`
    // format without a name.
    if (title && !title->empty()) {
        return *title;
    }
    if (language && !language->empty()) {
        return *language;
    }
    return format.stringValue();
}
