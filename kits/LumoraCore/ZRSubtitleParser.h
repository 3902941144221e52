#pragma once

#include "LumoraCore/ZRError.h"
#include "LumoraCore/ZRSubtitleQuality.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One subtitle: when it shows, in milliseconds, and its text. Lines are
// separated by "\n"; italic, bold and underline are marked as SubRip marks
// them (<i>, <b>, <u>); every other markup of the source is gone.
struct ZRSubtitleCue {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string text;

    friend bool operator==(const ZRSubtitleCue&, const ZRSubtitleCue&) = default;
};

// Reads one subtitle format. There is one parser per format, reached through
// ZRSubtitleFormat::formatClass():
//     if (const ZRSubtitleParser* parser = quality.format.formatClass()) {
//         parser->saveSubtitles(quality, destination);
//     }
// Parsers hold no state: any thread may use them at once.
class ZRSubtitleParser {
public:
    // A track that could not be fetched, read or written.
    class Error : public std::runtime_error {
    public:
        explicit Error(ZRError error);
        const ZRError& error() const { return _error; }

    private:
        ZRError _error;
    };

    // The largest track that is fetched or read; subtitles are small.
    static constexpr std::size_t kMaximumTrackSize = 32 * 1024 * 1024;
    // Deeper XML (TTML, timed text) is refused: real tracks nest a few levels.
    static constexpr int kMaximumNesting = 64;
    // Times from one million hours on are refused as no time.
    static constexpr std::int64_t kMaximumTime = 1'000'000LL * 3600 * 1000;

    virtual ~ZRSubtitleParser() = default;

    // The parser of a format; null for ZRSubtitleFormat::other.
    static const ZRSubtitleParser* parser(const ZRSubtitleFormat& format);

    virtual ZRSubtitleFormat format() const = 0;

    // The cues of a whole document, in the document's order (ASS in order of
    // time). Cues without timing or text are left out, and so are times past
    // kMaximumTime. Throws Error (kind 2) when the text is not of this format
    // at all, is larger than kMaximumTrackSize or nests deeper than
    // kMaximumNesting.
    std::vector<ZRSubtitleCue> parse(std::string_view document) const;

    // Fetches the track (http, https or a local file) and writes it to the
    // destination, a file URL, atomically. A destination ending in ".srt" gets
    // SubRip, converted from whatever the track holds; any other destination
    // gets the track as it came. The format is taken from the contents when
    // they show it, else from this parser. Returns the URL written; throws
    // Error. Blocks: never call it on the main thread.
    URL saveSubtitles(const ZRSubtitleQuality& quality, const URL& destination) const;

    // The format of the track at a URL, by its extension; a local file with
    // no known extension is read and recognised by its contents. Nothing is
    // loaded over the network, so the main thread may ask.
    static std::optional<ZRSubtitleFormat> detectSubtitlesFormat(const URL& url);
    // The format that a document's contents show.
    static std::optional<ZRSubtitleFormat> detectSubtitlesFormatOfContents(std::string_view contents);

    // The cues as a SubRip document, numbered from 1.
    static std::string srtDocument(const std::vector<ZRSubtitleCue>& cues);
    // "01:02:03,004"; hours grow past two digits when they must.
    static std::string srtTimestamp(std::int64_t milliseconds);

protected:
    // The format's own reading, of a document within the size limit.
    virtual std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const = 0;
};

// Which tracks of a finished download are kept, and where they go: beside
// the media file, named after it.
class ZRSubtitleSelection {
public:
    // The track a new download starts with: the first that matches the
    // earliest entry of automaticSubtitleSelectionTitles, while
    // downloadsSubtitles is on. A track matches an entry that equals its
    // language or title, or begins its title, in any case.
    static std::optional<ZRSubtitleQuality> automaticTrack(const std::vector<ZRSubtitleQuality>& tracks);

    // What a finished download keeps: nothing while downloadsSubtitles is
    // off; in single mode the selected track (the user may have chosen none);
    // in multiple mode the selected track and every track matching any entry.
    static std::vector<ZRSubtitleQuality> tracksToSave(const std::vector<ZRSubtitleQuality>& tracks,
                                                       const std::optional<ZRSubtitleQuality>& selected);

    // Saves each track beside the media file: "Movie.srt" for one track,
    // "Movie.<language or title>.srt" for several; the track's own extension
    // while keepOriginalSubtitlesFormat is on. Names already taken are never
    // replaced. Returns the files written; tracks that fail are logged (by
    // host only) and skipped. Blocks: call it on a worker.
    static std::vector<std::filesystem::path> saveBeside(const std::filesystem::path& mediaFile,
                                                         const std::vector<ZRSubtitleQuality>& tracks);

    // The track alone, for downloads of subtitles only: "<baseName>.srt" in
    // the folder (the track's own extension while keepOriginalSubtitlesFormat
    // is on), never over another file. Returns the file; throws
    // ZRSubtitleParser::Error and leaves nothing behind. Blocks.
    static std::filesystem::path saveAlone(const ZRSubtitleQuality& track,
                                           const std::filesystem::path& folder, const std::string& baseName);
};

namespace ZRCorePreferences {
// The texts that pick subtitle and audio tracks on their own, in order of
// preference: language codes or titles ("en", "English"). None by default,
// so only a track the user picked is saved.
inline const ZRPreferenceKey<std::vector<std::string>> automaticSubtitleSelectionTitles{
    "ZRAutomaticSubtitleSelectionTitles", {}};
inline const ZRPreferenceKey<std::vector<std::string>> automaticAudioSelectionTitles{
    "ZRAutomaticAudioSelectionTitles", {}};
}  // namespace ZRCorePreferences
