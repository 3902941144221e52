#pragma once

#include "ZRCore/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZRSubtitleParser;

// The kind of a subtitle track. Raw values 0 to 6 are fixed (they are stored
// and shown in menus); `other` carries the MIME type or extension of a track
// the engine cannot read, and has no raw value.
class ZRSubtitleFormat {
public:
    enum class Kind : int {
        ttml = 0,    // TTML and DFXP
        srt = 1,     // SubRip
        webVTT = 2,  // WebVTT
        sbv = 3,     // SubViewer, as video sites serve it
        ass = 4,     // Advanced SubStation Alpha, SSA
        xml = 5,     // the timed-text XML of web players (<transcript>, <timedtext>)
        sub = 6,     // MicroDVD
        other = 7,
    };

    static const ZRSubtitleFormat ttml;
    static const ZRSubtitleFormat srt;
    static const ZRSubtitleFormat webVTT;
    static const ZRSubtitleFormat sbv;
    static const ZRSubtitleFormat ass;
    static const ZRSubtitleFormat xml;
    static const ZRSubtitleFormat sub;
    // A track named by a type no parser reads ("application/json", "json3").
    static ZRSubtitleFormat other(std::string name);

    ZRSubtitleFormat() = default;
    ZRSubtitleFormat(Kind kind) : _kind(kind) {}

    static std::optional<ZRSubtitleFormat> fromRawValue(int rawValue);
    static bool canHandleMimeType(std::string_view mimeType);
    // init(mimeType:): parameters and case are ignored; absent for types that are no subtitles.
    static std::optional<ZRSubtitleFormat> fromMimeType(std::string_view mimeType);
    // init(pathExtension:): "vtt", ".SRT", ...; absent for others.
    static std::optional<ZRSubtitleFormat> fromPathExtension(std::string_view pathExtension);
    // Every extension fromPathExtension() knows, lower case, without the dot.
    static const std::vector<std::string>& supportedPathExtensions();

    Kind kind() const { return _kind; }
    // Absent for `other`.
    std::optional<int> rawValue() const;
    // The type an `other` track was named by; empty for the others.
    const std::string& otherName() const { return _otherName; }

    // The parser that reads this format; null for `other`.
    const ZRSubtitleParser* formatClass() const;

    // The extension of a saved track: "srt" unless the original format is to
    // be kept, then ttml, srt, srt, srt, ass, xml, sub by raw value (WebVTT and
    // SubViewer are converted to SubRip either way), "srt" for `other`.
    std::string pathExtension(bool keepOriginalFormat) const;
    // The format's own extension: "ttml", "srt", "vtt", "sbv", "ass", "xml", "sub".
    std::string nativePathExtension() const;
    // For menus: "WebVTT", "SRT", ...
    std::string stringValue() const;
    // "webVTT", "other(json3)": for logs.
    std::string description() const;

    friend bool operator==(const ZRSubtitleFormat&, const ZRSubtitleFormat&) = default;

private:
    Kind _kind = Kind::srt;
    std::string _otherName;
};

// One subtitle track of a download: where it is, what it is called, its format.
//     ZRSubtitleQuality{url, "English", ZRSubtitleFormat::webVTT}
struct ZRSubtitleQuality {
    using Format = ZRSubtitleFormat;

    URL url;
    std::optional<std::string> title;
    Format format = Format::srt;
    // A language code ("en", "pt-BR") when the source names one.
    std::optional<std::string> language;

    // The title, else the language, else the format's name.
    std::string displayTitle() const;

    friend bool operator==(const ZRSubtitleQuality&, const ZRSubtitleQuality&) = default;
};
