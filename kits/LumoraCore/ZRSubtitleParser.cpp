/*
 * Reads subtitle tracks in seven text formats into timed cues, writes cues as SRT, and chooses and
 * saves the tracks that belong to a download. parse() checks the size and passes the document to a
 * format's parseDocument(), which puts its cues through addCue(). saveSubtitles() fetches a track,
 * looks at its contents to learn the real format, and converts when the destination ends in "srt".
 * The selection functions pick tracks by the user's settings; saveBeside() logs a track's failure
 * and goes on, while saveAlone() lets it reach the caller.
 */
#include "LumoraCore/ZRSubtitleParser.h"

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRTrackSelection.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRRegex.h"
#include "ZRCore/ZRString.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace fs = std::filesystem;
using Kind = ZRSubtitleFormat::Kind;

namespace {

// ---- Text helpers ----

ZRSubtitleParser::Error notThisFormat(std::string_view name) {
    // Builds the error without throwing it; the callers throw. The name in brackets tells which
    // parser turned the document down.
    return ZRSubtitleParser::Error(
        ZRError(ZRError::ErrorType::unsupportedContent,
                Localized("The subtitles are not in the expected format") + " (" + std::string(name) + ")."));
}

// Without a byte-order mark, with "\n" line ends.
std::string normalisedText(std::string_view text) {
    // Left in place, the mark would stand before "WEBVTT" or the first counter and the tests at
    // position 0 would fail.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both "\r\n" and a lone "\r" become one "\n": "a\r\nb\rc" turns into "a\nb\nc". The
        // helpers below look for "\n" alone and rely on this.
        if (text[i] == '\r') {
            result.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    std::size_t begin = 0;
    // The comparison includes the end, so "a\n" gives "a" and an empty last line, and an empty
    // text gives one empty line.
    while (begin <= text.size()) {
        const auto end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            result.emplace_back(text.substr(begin));
            break;
        }
        result.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Runs of lines separated by blank lines.
std::vector<std::vector<std::string>> blocks(std::string_view text) {
    std::vector<std::vector<std::string>> result;
    std::vector<std::string> current;
    for (auto& line : lines(text)) {
        if (isBlank(line)) {
            if (!current.empty()) {
                result.push_back(std::move(current));
                // A vector that was moved from is in an unspecified state; clearing makes it a
                // proper empty one for the next block.
                current.clear();
            }
        } else {
            current.push_back(std::move(line));
        }
    }
    // The last block often has no blank line after it and would be lost without this.
    if (!current.empty()) {
        result.push_back(std::move(current));
    }
    return result;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\n");
    return std::string(text.substr(first, last - first + 1));
}

// Each line trimmed, empty lines at either end dropped.
std::string tidyLines(std::string_view text) {
    std::vector<std::string> kept;
    for (const auto& line : lines(text)) {
        kept.push_back(trimmed(line));
    }
    // Empty lines go from the end first, then from the front; those between two lines of text
    // stay.
    while (!kept.empty() && kept.back().empty()) {
        kept.pop_back();
    }
    std::size_t first = 0;
    while (first < kept.size() && kept[first].empty()) {
        ++first;
    }
    std::string result;
    for (std::size_t i = first; i < kept.size(); ++i) {
        // The first line kept is not empty, so later lines get their break even when they are
        // empty themselves: "a", "", "b" gives "a\n\nb".
        if (!result.empty()) {
            result.push_back('\n');
        }
        result += kept[i];
    }
    return result;
}

void appendUTF8(std::string& out, std::uint32_t code) {
    // Zero, surrogate halves and numbers past the end of Unicode have no valid UTF-8 form here and
    // become the replacement character U+FFFD.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        out += "\xEF\xBF\xBD";
    } else if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        // Two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The longer forms split
        // off six bits at a time in the same way.
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The HTML character references subtitles use; unknown ones stay as written.
std::string decodeEntities(std::string_view text) {
    static const std::map<std::string_view, std::string_view> named = {
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"quot", "\""},
        {"apos", "'"},
        {"nbsp", "\xC2\xA0"},
        {"lrm", "\xE2\x80\x8E"},
        {"rlm", "\xE2\x80\x8F"},
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const auto semicolon = text.find(';', i + 1);
        // A reference must end within ten characters of its "&". A bare "&" in running text, with
        // a semicolon much further on, therefore stays an ampersand.
        if (semicolon == std::string_view::npos || semicolon - i > 10) {
            out.push_back('&');
            continue;
        }
        const std::string_view name = text.substr(i + 1, semicolon - i - 1);
        if (!name.empty() && name.front() == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // The digits must be used up completely, so "&#12x;" stays as written. A number too
            // large for 32 bits fails as well, while one that fits but is no character goes on to
            // appendUTF8().
            if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
                appendUTF8(out, code);
                // The loop's own step then moves past the semicolon. Decoded text is not looked at
                // again, so "&amp;lt;" gives "&lt;" and not "<".
                i = semicolon;
                continue;
            }
        } else if (auto found = named.find(name); found != named.end()) {
            out += found->second;
            i = semicolon;
            continue;
        }
        // Just the ampersand is written here; the rest of an unknown reference is copied by the
        // following rounds.
        out.push_back('&');
    }
    return out;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one non-negative number: "12a", " 12", "-1", an empty text and a
    // value that overflows all give nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDecimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", so being parsed is not enough; the finite test
    // keeps them out of the time arithmetic.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

// A fraction of a second in any number of digits ("5" is 500 ms).
std::optional<std::int64_t> fractionMilliseconds(std::string_view digits) {
    // The digit test comes first, so a sign or a space can't reach the padded number.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Digits after the third are cut, not rounded: "05" becomes "050", which is 50 ms, and "1234"
    // becomes 123 ms.
    std::string padded(digits.substr(0, 3));
    padded.resize(3, '0');
    return parseInteger(padded);
}

constexpr std::int64_t kMaximumTime = ZRSubtitleParser::kMaximumTime;
// Whole hours within kMaximumTime. Clock readers compare the leading number with it before they
// multiply, which keeps the sums small.
constexpr std::int64_t kMaximumHours = kMaximumTime / 3'600'000;

// Seconds as whole milliseconds; nothing for what is no time or too late.
std::optional<std::int64_t> milliseconds(double seconds) {
    const double value = std::round(seconds * 1000);
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // The range must be checked before the cast, as converting a double that does not fit is
    // undefined.
    if (!(value >= 0 && value <= static_cast<double>(kMaximumTime))) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// "[hh:]mm:ss[.,]fff": WebVTT, SubRip, SubViewer and ASS clocks.
std::optional<std::int64_t> parseClock(std::string_view text) {
    const std::string value = trimmed(text);
    std::string_view rest = value;
    std::int64_t fraction = 0;
    // The first dot or comma ends the clock part. An empty fraction, as in "1:02.", makes the
    // whole time unreadable.
    if (const auto dot = rest.find_first_of(".,"); dot != std::string_view::npos) {
        auto parsed = fractionMilliseconds(rest.substr(dot + 1));
        if (!parsed) {
            return std::nullopt;
        }
        fraction = *parsed;
        rest = rest.substr(0, dot);
    }
    const auto parts = ZRString::components(rest, ":");
    // A bare number is refused: without a colon it could be seconds, frames or a counter line.
    if (parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto number = parseInteger(parts[i]);
        // The parts after the first stop at 59. The first has the hour bound even when it stands
        // for minutes, so a clock like "75:10" can be read.
        if (!number || *number > (i > 0 ? 59 : kMaximumHours - 1)) {
            return std::nullopt;
        }
        // Each part shifts the sum by 60: "1:02:03,5" goes 1, 62, 3723 and ends as 3723500 ms.
        total = total * 60 + *number;
    }
    return total * 1000 + fraction;
}

// "start --> end [settings]" of WebVTT and SubRip.
std::optional<std::pair<std::int64_t, std::int64_t>> parseArrowTiming(std::string_view line) {
    const auto arrow = line.find("-->");
    if (arrow == std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = parseClock(line.substr(0, arrow));
    std::string after = trimmed(line.substr(arrow + 3));
    // Cue settings may follow the end time: "00:05.000 line:0" is cut to "00:05.000" before the
    // clock is read.
    after = after.substr(0, after.find_first_of(" \t"));
    const auto end = parseClock(after);
    if (!start || !end) {
        return std::nullopt;
    }
    return std::make_pair(*start, *end);
}

// The common gate for cues of all formats. The text is tidied before it is tested, so a cue of
// blanks is dropped, as are those that end at or before their start or past kMaximumTime. Dropping
// is silent: one bad cue does not spoil the document.
void addCue(std::vector<ZRSubtitleCue>& cues, std::int64_t start, std::int64_t end, std::string text) {
    text = tidyLines(text);
    if (end <= start || end > kMaximumTime || text.empty()) {
        return;
    }
    cues.push_back({start, end, std::move(text)});
}

bool isStyleTag(std::string_view name) {
    return name == "i" || name == "b" || name == "u";
}

// WebVTT cue text: voice, class, language, ruby and timestamp tags go,
// i/b/u stay without their classes; then the character references.
std::string webVTTText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '<') {
            out.push_back(text[i]);
            continue;
        }
        const auto close = text.find('>', i);
        // A "<" without a ">" after it is ordinary text, as in "3 < 5".
        if (close == std::string_view::npos) {
            out.push_back('<');
            continue;
        }
        std::string_view tag = text.substr(i + 1, close - i - 1);
        const bool closing = !tag.empty() && tag.front() == '/';
        if (closing) {
            tag.remove_prefix(1);
        }
        // The name ends at a class or an annotation: "<b.loud>" becomes "<b>", while "<c.yellow>"
        // and "<v Anna>" have the names "c" and "v" and vanish. The text between the tags remains.
        const std::string name = ZRString::lowercasedASCII(tag.substr(0, tag.find_first_of(". \t")));
        if (isStyleTag(name)) {
            out += closing ? "</" + name + ">" : "<" + name + ">";
        }
        i = close;
    }
    // References are decoded after the tags are gone. The other way round, an escaped "&lt;c&gt;"
    // would turn into a tag and be removed instead of shown.
    return decodeEntities(out);
}

// ---- Parsers ----

class SRTParser : public ZRSubtitleParser {
public:
    ZRSubtitleFormat format() const override { return ZRSubtitleFormat::srt; }

    std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const override {
        std::vector<ZRSubtitleCue> cues;
        bool sawTiming = false;
        for (const auto& block : blocks(normalisedText(document))) {
            std::size_t timing = 0;
            // The timing is looked for in the first two lines of a block, so the counter before it
            // may be missing. Stopping at two keeps an arrow deep in the text from being taken for
            // a timing.
            while (timing < block.size() && timing < 2 && block[timing].find("-->") == std::string::npos) {
                ++timing;
            }
            if (timing == block.size() || timing == 2) {
                continue;
            }
            const auto times = parseArrowTiming(block[timing]);
            if (!times) {
                continue;
            }
            // Set before addCue() judges the cue: a document whose cues are all dropped is still
            // SRT, and gives an empty list instead of an error.
            sawTiming = true;
            std::string text;
            for (std::size_t i = timing + 1; i < block.size(); ++i) {
                text += (text.empty() ? "" : "\n") + block[i];
            }
            addCue(cues, times->first, times->second, std::move(text));
        }
        // An empty document is accepted as one without cues; text with no readable timing is
        // refused.
        if (!sawTiming && !isBlank(normalisedText(document))) {
            throw notThisFormat("SRT");
        }
        return cues;
    }
};

class WebVTTParser : public ZRSubtitleParser {
public:
    ZRSubtitleFormat format() const override { return ZRSubtitleFormat::webVTT; }

    std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const override {
        const std::string text = normalisedText(document);
        // The signature must be followed by a space, a tab, a line end or nothing, so "WEBVTTX" is
        // not accepted.
        if (text.rfind("WEBVTT", 0) != 0 ||
            (text.size() > 6 && text[6] != ' ' && text[6] != '\t' && text[6] != '\n')) {
            throw notThisFormat("WebVTT");
        }
        std::vector<ZRSubtitleCue> cues;
        const auto all = blocks(text);
        // The first block is the signature with the header lines under it, so cues are looked for
        // from the second on.
        for (std::size_t b = 1; b < all.size(); ++b) {
            const auto& block = all[b];
            const std::string& first = block.front();
            if (first.rfind("NOTE", 0) == 0 || first.rfind("STYLE", 0) == 0 ||
                first.rfind("REGION", 0) == 0) {
                continue;
            }
            // An identifier line may stand before the timing.
            const std::size_t timing = first.find("-->") != std::string::npos ? 0 : 1;
            // A block of a single line without an arrow has no second line to read a timing from.
            if (timing >= block.size()) {
                continue;
            }
            const auto times = parseArrowTiming(block[timing]);
            if (!times) {
                continue;
            }
            std::string cueText;
            for (std::size_t i = timing + 1; i < block.size(); ++i) {
                cueText += (cueText.empty() ? "" : "\n") + block[i];
            }
            // The lines are joined before the tags are read, so a tag that is broken over two
            // lines is still found whole.
            addCue(cues, times->first, times->second, webVTTText(cueText));
        }
        return cues;
    }
};

class SBVParser : public ZRSubtitleParser {
public:
    ZRSubtitleFormat format() const override { return ZRSubtitleFormat::sbv; }

    std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const override {
        std::vector<ZRSubtitleCue> cues;
        bool sawTiming = false;
        for (const auto& block : blocks(normalisedText(document))) {
            const std::string& timing = block.front();
            // The comma parts the two times: "0:00:01.000,0:00:03.500" gives 1000 and 3500 ms.
            // parseClock() would take a comma as a decimal mark too, so the line has to be split
            // first.
            const auto comma = timing.find(',');
            if (comma == std::string::npos) {
                continue;
            }
            const auto start = parseClock(timing.substr(0, comma));
            const auto end = parseClock(timing.substr(comma + 1));
            if (!start || !end) {
                continue;
            }
            sawTiming = true;
            std::string text;
            for (std::size_t i = 1; i < block.size(); ++i) {
                text += (text.empty() ? "" : "\n") + block[i];
            }
            // "[br]" becomes a real line end before addCue(), which then trims the lines on both
            // sides of it.
            addCue(cues, *start, *end, ZRString::replacingOccurrences(text, "[br]", "\n"));
        }
        if (!sawTiming && !isBlank(normalisedText(document))) {
            throw notThisFormat("SBV");
        }
        return cues;
    }
};

class ASSParser : public ZRSubtitleParser {
public:
    ZRSubtitleFormat format() const override { return ZRSubtitleFormat::ass; }

    std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const override {
        // The column order comes from the document's own Format line, so a Dialogue line that
        // stands before one is skipped.
        std::vector<std::string> fields;
        bool inEvents = false;
        bool sawEvents = false;
        std::vector<ZRSubtitleCue> cues;
        for (const auto& rawLine : lines(normalisedText(document))) {
            const std::string line = trimmed(rawLine);
            if (!line.empty() && line.front() == '[') {
                // A section name in any letter case is recognised. Leaving the events section
                // turns reading off, so that the Format line of a style section can't replace the
                // event columns.
                inEvents = ZRString::lowercasedASCII(line) == "[events]";
                sawEvents = sawEvents || inEvents;
                continue;
            }
            if (!inEvents) {
                continue;
            }
            if (line.rfind("Format:", 0) == 0) {
                fields.clear();
                for (const auto& field : ZRString::components(line.substr(7), ",")) {
                    fields.push_back(ZRString::lowercasedASCII(trimmed(field)));
                }
                continue;
            }
            if (line.rfind("Dialogue:", 0) != 0 || fields.empty()) {
                continue;
            }
            // The text is the last field and may hold commas itself.
            std::vector<std::string> values;
            // 9 is the length of "Dialogue:". The view points into `line`, which lives until the
            // end of this round.
            std::string_view rest = std::string_view(line).substr(9);
            // It splits once less than there are columns. With start, end and text,
            // "0:00:01.00,0:00:02.00,Hi, you" leaves "Hi, you" whole as the third value.
            for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
                const auto comma = rest.find(',');
                if (comma == std::string_view::npos) {
                    break;
                }
                values.push_back(trimmed(rest.substr(0, comma)));
                rest.remove_prefix(comma + 1);
            }
            values.emplace_back(rest);
            // A line with too few commas ends the splitting early and is skipped, because its
            // values would land in the wrong columns.
            if (values.size() != fields.size()) {
                continue;
            }
            std::optional<std::int64_t> start, end;
            std::string text;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i] == "start") {
                    start = parseClock(values[i]);
                } else if (fields[i] == "end") {
                    end = parseClock(values[i]);
                } else if (fields[i] == "text") {
                    text = assText(values[i]);
                }
            }
            // Both times must have been found and readable; a missing text column leaves the text
            // empty, and addCue() drops it.
            if (start && end) {
                addCue(cues, *start, *end, std::move(text));
            }
        }
        // An events section without a line in it is a valid empty document; what is refused is a
        // document that has no such section.
        if (!sawEvents) {
            throw notThisFormat("ASS");
        }
        // Events need not be written in time order. The stable sort keeps cues with the same start
        // in the order of the document.
        std::stable_sort(cues.begin(), cues.end(),
                         [](const ZRSubtitleCue& a, const ZRSubtitleCue& b) { return a.start < b.start; });
        return cues;
    }

private:
    // Override blocks give i/b/u; drawing and positioning codes go.
    static std::string assText(std::string_view text) {
        std::string out;
        // The tags open at this point. A code that repeats the current state writes nothing, so
        // "{\\i1}{\\i1}" opens italics once.
        std::set<std::string> open;
        const auto toggle = [&](const std::string& tag, bool on) {
            if (on && !open.count(tag)) {
                out += "<" + tag + ">";
                open.insert(tag);
            } else if (!on && open.count(tag)) {
                out += "</" + tag + ">";
                open.erase(tag);
            }
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '{') {
                const auto close = text.find('}', i);
                // An opening brace that is not closed ends the text: what follows it is left out
                // rather than shown as codes.
                if (close == std::string_view::npos) {
                    break;
                }
                const std::string_view block = text.substr(i + 1, close - i - 1);
                for (std::size_t j = 0; j < block.size(); ++j) {
                    if (block[j] != '\\' || j + 1 >= block.size()) {
                        continue;
                    }
                    const char code = block[j + 1];
                    // A digit must follow the letter directly. That tells "\\b1" from longer codes
                    // that start with the same letter, such as "\\bord2".
                    if ((code == 'i' || code == 'b' || code == 'u') && j + 2 < block.size() &&
                        std::isdigit(static_cast<unsigned char>(block[j + 2]))) {
                        std::size_t k = j + 2;
                        while (k < block.size() && std::isdigit(static_cast<unsigned char>(block[k]))) {
                            ++k;
                        }
                        // Anything but 0 switches on, so a weight such as "\\b700" counts as bold;
                        // "\\b0" switches off.
                        const auto value = parseInteger(block.substr(j + 2, k - j - 2)).value_or(0);
                        toggle(std::string(1, code), value != 0);
                    }
                }
                i = close;
            } else if (text[i] == '\\' && i + 1 < text.size() &&
                       (text[i + 1] == 'N' || text[i + 1] == 'n' || text[i + 1] == 'h')) {
                // "\\h" is a hard space and becomes a plain one; both kinds of line break become
                // "\n".
                out.push_back(text[i + 1] == 'h' ? ' ' : '\n');
                ++i;
            } else {
                out.push_back(text[i]);
            }
        }
        // Styles may run to the end of an event without being switched off. Closing what is still
        // open keeps them from running on in a player that reads the SRT.
        for (const char* tag : {"u", "b", "i"}) {
            toggle(tag, false);
        }
        return out;
    }
};

class MicroDVDParser : public ZRSubtitleParser {
public:
    ZRSubtitleFormat format() const override { return ZRSubtitleFormat::sub; }

    std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const override {
        // The end frame may be empty, as in "{10}{}text"; start and end must be whole numbers. The
        // expression is static, so it is built once for all documents.
        static const ZRRegex line(R"(^\{(\d+)\}\{(\d*)\}(.*)$)");
        // Used when the document names no rate: {50}{100} then runs from 2000 to 4000 ms.
        double framesPerSecond = 25;
        bool sawLine = false;
        std::vector<ZRSubtitleCue> cues;
        for (const auto& text : lines(normalisedText(document))) {
            const auto match = line.firstMatch(trimmed(text));
            if (!match) {
                continue;
            }
            const auto startFrame = parseInteger(*(*match)[1]).value_or(0);
            const auto endFrame = parseInteger((*match)[2].value_or(""));
            const std::string body = (*match)[3].value_or("");
            // "{1}{1}23.976" names the frame rate.
            if (!sawLine && startFrame <= 1 && endFrame.value_or(0) <= 1) {
                if (auto rate = parseDecimal(trimmed(body)); rate && *rate > 0 && *rate < 200) {
                    framesPerSecond = *rate;
                    sawLine = true;
                    continue;
                }
            }
            sawLine = true;
            // Without an end frame the length is unknown, so the line gives no cue.
            if (!endFrame) {
                continue;
            }
            const auto start = milliseconds(static_cast<double>(startFrame) / framesPerSecond);
            const auto end = milliseconds(static_cast<double>(*endFrame) / framesPerSecond);
            if (start && end) {
                addCue(cues, *start, *end, microDVDText(body));
            }
        }
        if (!sawLine && !isBlank(normalisedText(document))) {
            throw notThisFormat("MicroDVD");
        }
        return cues;
    }

private:
    static std::string microDVDText(const std::string& text) {
        // A style under "Y" holds for this line and the ones after it, one under "y" for its own
        // line: "{y:i}One|Two" gives "<i>One</i>" and a plain "Two".
        std::string wholeStyle;
        std::string out;
        for (const auto& piece : ZRString::components(text, "|")) {
            std::string_view rest = piece;
            std::string lineStyle;
            // Several codes may stand in a row before the text. Each is taken off the front, and
            // those that are not styles are dropped. A brace that is not closed stops this and
            // stays in the text.
            while (!rest.empty() && rest.front() == '{') {
                const auto close = rest.find('}');
                if (close == std::string_view::npos) {
                    break;
                }
                const std::string code(rest.substr(1, close - 1));
                if (code.size() >= 3 && (code[0] == 'y' || code[0] == 'Y') && code[1] == ':') {
                    std::string style;
                    for (char c : code.substr(2)) {
                        if (c == 'i' || c == 'b' || c == 'u') {
                            style.push_back(c);
                        }
                    }
                    (code[0] == 'Y' ? wholeStyle : lineStyle) = style;
                }
                rest.remove_prefix(close + 1);
            }
            std::string line(rest);
            // Each letter wraps what is there already, so tags nest properly: "ib" gives
            // "<b><i>text</i></b>".
            for (char c : lineStyle + wholeStyle) {
                line = "<" + std::string(1, c) + ">" + line + "</" + std::string(1, c) + ">";
            }
            out += (out.empty() ? "" : "\n") + line;
        }
        return out;
    }
};

std::string localName(const char* name) {
    // Prefixes differ between documents, so "tt:p" and "p" both count as "p". The prefix is cut
    // off, not looked up as a namespace.
    std::string_view text(name);
    const auto colon = text.rfind(':');
    return std::string(colon == std::string_view::npos ? text : text.substr(colon + 1));
}

// The first attribute with that local name wins. When there is none the result is an empty
// attribute, whose value() is "", so callers can parse it without asking first.
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view local) {
    for (auto attr : node.attributes()) {
        if (localName(attr.name()) == local) {
            return attr;
        }
    }
    return {};
}

// Walks the tree without recursion, stopping at the first node too deep.
struct NestingCheck : pugi::xml_tree_walker {
    // This bounds the recursion of walk() and contents(), which go down one call for each level of
    // the tree. Returning false makes traverse() stop and report it.
    bool for_each(pugi::xml_node&) override { return depth() < ZRSubtitleParser::kMaximumNesting; }
};

pugi::xml_document loadXML(std::string_view document, std::string_view formatName) {
    pugi::xml_document xml;
    // parse_ws_pcdata keeps text nodes of nothing but white space. Without it the space in
    // "<span>a</span> <span>b</span>" would be lost and the words would run together.
    const auto result = xml.load_buffer(document.data(), document.size(),
                                        pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!result) {
        throw notThisFormat(formatName);
    }
    NestingCheck check;
    if (!xml.traverse(check)) {
        throw ZRSubtitleParser::Error(ZRError(ZRError::ErrorType::unsupportedContent,
                                              Localized("The subtitles are nested too deeply to be read.")));
    }
    return xml;
}

std::string collapsedWhitespace(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        // A run of white space becomes one space, also at either end: " a\n  b " gives " a b ".
        // The outer spaces part neighbouring spans, and addCue() trims those at the ends of a
        // line.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        if (space) {
            out.push_back(' ');
        }
        space = false;
        out.push_back(c);
    }
    if (space) {
        out.push_back(' ');
    }
    return out;
}

class TTMLParser : public ZRSubtitleParser {
public:
    ZRSubtitleFormat format() const override { return ZRSubtitleFormat::ttml; }

    std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const override {
        const auto xml = loadXML(document, "TTML");
        const auto root = xml.document_element();
        // Well-formed XML with another root is refused, even if it holds elements named like those
        // of TTML.
        if (localName(root.name()) != "tt") {
            throw notThisFormat("TTML");
        }
        // The timing values are settled in full before the body is walked, since parseTime()
        // divides by them. Values that are missing, unreadable or 0 leave the defaults, so there
        // is no division by zero.
        Context context;
        if (auto rate = parseDecimal(attribute(root, "frameRate").value()); rate && *rate > 0) {
            context.frameRate = *rate;
        }
        const auto multiplier = ZRString::components(attribute(root, "frameRateMultiplier").value(), " ");
        if (multiplier.size() == 2) {
            const auto a = parseDecimal(multiplier[0]);
            const auto b = parseDecimal(multiplier[1]);
            if (a && b && *a > 0 && *b > 0) {
                // With a frame rate of 30, "1000 1001" gives 30 * 1000 / 1001, about 29.97 frames
                // a second.
                context.frameRate = context.frameRate * *a / *b;
            }
        }
        if (auto rate = parseDecimal(attribute(root, "subFrameRate").value()); rate && *rate > 0) {
            context.subFrameRate = *rate;
        }
        if (auto rate = parseDecimal(attribute(root, "tickRate").value()); rate && *rate > 0) {
            context.tickRate = *rate;
        } else {
            // Without its own rate a tick is one sub-frame, so this has to come after both other
            // rates. With the defaults that is 30 * 1 = 30, and "60t" means 2 seconds.
            context.tickRate = context.frameRate * context.subFrameRate;
        }
        // Styles are gathered from the whole document before the walk, as styleOf() looks them up
        // by id. The stored nodes are handles into `xml`, which must outlive the context. When an
        // id occurs twice, the later element counts.
        for (auto node : root.select_nodes(".//*")) {
            const auto element = node.node();
            if (localName(element.name()) == "style") {
                const std::string id = attribute(element, "id").value();
                if (!id.empty()) {
                    context.styles[id] = element;
                }
            }
        }
        std::vector<ZRSubtitleCue> cues;
        for (auto child : root.children()) {
            if (localName(child.name()) == "body") {
                walk(context, child, 0, std::nullopt, {}, cues);
            }
        }
        return cues;
    }

private:
    struct Style {
        bool italic = false;
        bool bold = false;
        bool underline = false;
    };

    // What one document says about its timing and styles. It is filled in parseDocument() and
    // read-only from there on, so the shared parser itself keeps no state.
    struct Context {
        double frameRate = 30;
        double subFrameRate = 1;
        double tickRate = 1;
        std::map<std::string, pugi::xml_node> styles;
    };

    // An attribute that is present decides both ways: fontStyle "normal" switches inherited
    // italics off. One that is absent leaves the inherited value.
    static void applyStyleAttributes(const pugi::xml_node& node, Style& style) {
        if (auto value = attribute(node, "fontStyle")) {
            style.italic =
                std::string_view(value.value()) == "italic" || std::string_view(value.value()) == "oblique";
        }
        if (auto value = attribute(node, "fontWeight")) {
            style.bold = std::string_view(value.value()) == "bold";
        }
        if (auto value = attribute(node, "textDecoration")) {
            style.underline = std::string_view(value.value()).find("underline") != std::string_view::npos &&
                              std::string_view(value.value()).find("noUnderline") == std::string_view::npos;
        }
    }

    // Referenced styles first (each may refer to others), then the node's own
    // attributes. Styles that refer to each other many times over are read
    // only so far: `visits` bounds the work of one node.
    static Style styleOf(const Context& context, const pugi::xml_node& node, Style inherited) {
        int visits = 64;
        return styleOf(context, node, inherited, 0, visits);
    }

    static Style styleOf(const Context& context, const pugi::xml_node& node, Style inherited, int depth,
                         int& visits) {
        // A chain of styles that leads back to itself ends here. The attributes of the node
        // reached are still applied.
        if (depth < 8) {
            for (const auto& id : ZRString::components(attribute(node, "style").value(), " ")) {
                if (visits <= 0) {
                    break;
                }
                if (auto found = context.styles.find(id); found != context.styles.end() && !id.empty()) {
                    --visits;
                    // Each result is the start of the next, so with style "a b" what b sets wins
                    // over a.
                    inherited = styleOf(context, found->second, inherited, depth + 1, visits);
                }
            }
        }
        applyStyleAttributes(node, inherited);
        return inherited;
    }

    std::optional<std::int64_t> parseTime(const Context& context, std::string_view text) const {
        const std::string value = trimmed(text);
        if (value.empty()) {
            return std::nullopt;
        }
        if (value.find(':') != std::string::npos) {
            // hh:mm:ss, hh:mm:ss.fff or hh:mm:ss:ff[.sub]
            const auto parts = ZRString::components(value, ":");
            if (parts.size() == 4) {
                const auto hours = parseInteger(parts[0]);
                const auto minutes = parseInteger(parts[1]);
                const auto seconds = parseInteger(parts[2]);
                const auto frames = parseDecimal(parts[3]);
                // The bounds are checked before the multiplication, so the sum of seconds can't
                // overflow. At 30 frames a second "00:00:10:15" is 10 + 15 / 30 = 10.5 seconds, or
                // 10500 ms.
                if (!hours || !minutes || !seconds || !frames || *hours >= kMaximumHours || *minutes > 59 ||
                    *seconds > 59) {
                    return std::nullopt;
                }
                return milliseconds(static_cast<double>(*hours * 3600 + *minutes * 60 + *seconds) +
                                    *frames / context.frameRate);
            }
            // Clocks of two or three parts follow the rules of the other formats; parseClock()
            // refuses any other number of parts.
            return parseClock(value);
        }
        static const ZRRegex offset(R"(^([0-9]+(?:\.[0-9]+)?)(h|ms|m|s|f|t)$)");
        const auto match = offset.firstMatch(value);
        // A number must carry its unit: "2.5m" is 150000 ms, but a bare "2.5" is no time.
        if (!match) {
            return std::nullopt;
        }
        const auto number = parseDecimal(*(*match)[1]);
        if (!number) {
            return std::nullopt;
        }
        const std::string unit = *(*match)[2];
        double seconds = *number;
        if (unit == "h") {
            seconds = *number * 3600;
        } else if (unit == "m") {
            seconds = *number * 60;
        } else if (unit == "ms") {
            seconds = *number / 1000;
        } else if (unit == "f") {
            seconds = *number / context.frameRate;
        } else if (unit == "t") {
            // Seconds need no step of their own, because `seconds` starts out as the plain number.
            seconds = *number / context.tickRate;
        }
        return milliseconds(seconds);
    }

    void walk(const Context& context, const pugi::xml_node& node, std::int64_t offset,
              std::optional<std::int64_t> parentEnd, Style style, std::vector<ZRSubtitleCue>& cues) const {
        // Times count from the start of the parent. In a div that begins at 10s, a paragraph with
        // begin 2s and end 5s runs from 12000 to 15000 ms. An element without a begin starts with
        // its parent.
        const auto begin = parseTime(context, attribute(node, "begin").value());
        const std::int64_t start = offset + begin.value_or(0);
        std::optional<std::int64_t> end = parentEnd;
        // An end counts from the parent's start, a duration from the element's own. The end wins
        // when both are given; with neither, the parent's end is passed on.
        if (auto value = parseTime(context, attribute(node, "end").value())) {
            end = offset + *value;
        } else if (auto duration = parseTime(context, attribute(node, "dur").value())) {
            end = start + *duration;
        }
        style = styleOf(context, node, style);
        // A paragraph makes one cue, and its children are read as text, not walked. With no end of
        // its own or from a parent it gives no cue.
        if (localName(node.name()) == "p") {
            if (end) {
                addCue(cues, start, *end, text(context, node, style));
            }
            return;
        }
        for (auto child : node.children()) {
            // Text that stands outside a paragraph is left out.
            if (child.type() == pugi::node_element) {
                walk(context, child, start, end, style, cues);
            }
        }
    }

    static std::string wrapped(std::string text, const Style& style, const Style& outer) {
        // A tag is written just where the outer style lacks it, so a bold span in a bold paragraph
        // is not marked twice. Italics end up outermost: "<i><b><u>x</u></b></i>".
        if (style.underline && !outer.underline) {
            text = "<u>" + text + "</u>";
        }
        if (style.bold && !outer.bold) {
            text = "<b>" + text + "</b>";
        }
        if (style.italic && !outer.italic) {
            text = "<i>" + text + "</i>";
        }
        return text;
    }

    // The text of a paragraph: spans give their style, <br/> a new line.
    std::string text(const Context& context, const pugi::xml_node& paragraph, const Style& style) const {
        const std::string inner = contents(context, paragraph, style);
        // The paragraph's style is compared with an empty one and wraps the whole text once.
        // contents() gets the same style as the outer one, so that spans add just what differs.
        return wrapped(inner, style, Style{});
    }

    std::string contents(const Context& context, const pugi::xml_node& node, const Style& style) const {
        std::string out;
        for (auto child : node.children()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                // Line ends in the source are mere white space; a new line in the cue comes from a
                // br element.
                out += collapsedWhitespace(child.value());
            } else if (child.type() == pugi::node_element) {
                const std::string name = localName(child.name());
                if (name == "br") {
                    out += "\n";
                } else if (name == "span") {
                    // The span's style builds on the one around it. Elements other than br and
                    // span are skipped with what they contain.
                    const Style inner = styleOf(context, child, style);
                    std::string piece = contents(context, child, inner);
                    // Style marks go inside each line, as SubRip readers expect.
                    const auto pieceLines = lines(piece);
                    for (std::size_t k = 0; k < pieceLines.size(); ++k) {
                        if (k > 0) {
                            out += "\n";
                        }
                        // An italic span "One<br/>Two" gives "<i>One</i>" and "<i>Two</i>" on two
                        // lines. Blank lines stay bare: a pair of tags around nothing would count
                        // as text, and addCue() would keep an empty cue.
                        out += trimmed(pieceLines[k]).empty() ? pieceLines[k]
                                                              : wrapped(pieceLines[k], inner, style);
                    }
                }
            }
        }
        return out;
    }
};

class TimedTextXMLParser : public ZRSubtitleParser {
public:
    ZRSubtitleFormat format() const override { return ZRSubtitleFormat::xml; }

    std::vector<ZRSubtitleCue> parseDocument(std::string_view document) const override {
        const auto xml = loadXML(document, "XML");
        const auto root = xml.document_element();
        const std::string rootName = localName(root.name());
        if (rootName != "transcript" && rootName != "timedtext") {
            throw notThisFormat("XML");
        }
        std::vector<ZRSubtitleCue> cues;
        for (auto found : root.select_nodes(".//*")) {
            const auto element = found.node();
            const std::string name = localName(element.name());
            if (name != "text" && name != "p") {
                continue;
            }
            std::optional<std::int64_t> start, duration;
            // Two ways of timing are read: "start" and "dur" in seconds, or "t" and "d" in
            // milliseconds. start 1.5 with dur 2 runs from 1500 to 3500 ms, the same as t 1500
            // with d 2000. A missing length counts as 0, and addCue() then drops the cue.
            if (auto seconds = parseDecimal(element.attribute("start").value())) {
                start = milliseconds(*seconds);
                duration = milliseconds(parseDecimal(element.attribute("dur").value()).value_or(0));
            } else if (auto ms = parseInteger(element.attribute("t").value())) {
                start = *ms;
                duration = parseInteger(element.attribute("d").value()).value_or(0);
            }
            // Start and length are held to the limit one by one before they are added, so a huge
            // number in the document can't overflow the sum.
            if (!start || !duration || *start > kMaximumTime || *duration > kMaximumTime) {
                continue;
            }
            std::string text;
            // Text is gathered at any depth, so a line that is split into child elements comes out
            // whole.
            for (auto piece : element.select_nodes(".//text()")) {
                text += piece.node().value();
            }
            // Players escape the text once more inside the XML.
            addCue(cues, *start, *start + duration.value_or(0), decodeEntities(text));
        }
        return cues;
    }
};

// One parser per format serves all callers. They have no fields that change and parseDocument() is
// const, so sharing them needs no lock.
const SRTParser kSRT;
const WebVTTParser kWebVTT;
const TTMLParser kTTML;
const SBVParser kSBV;
const ASSParser kASS;
const TimedTextXMLParser kXML;
const MicroDVDParser kMicroDVD;

// ---- Fetching ----

std::string fetchTrack(const URL& url) {
    using Error = ZRSubtitleParser::Error;
    if (url.isFileURL()) {
        const fs::path path = url.fileSystemPath();
        std::error_code code;
        const auto size = fs::file_size(path, code);
        // The size is checked before the file is read into memory. If it can't be found out,
        // reading goes ahead and reports what is wrong.
        if (!code && size > ZRSubtitleParser::kMaximumTrackSize) {
            throw Error(ZRError(ZRError::ErrorType::unsupportedContent,
                                Localized("The subtitle file is too large.")));
        }
        try {
            return ZRFileUtilities::readFile(path);
        } catch (const ZRFileUtilities::Error& error) {
            throw Error(ZRError(ZRError::ErrorType::fileMissing,
                                Localized("The subtitle file could not be read.") + " (" +
                                    error.path().string() + ": " + error.code().message() + ")"));
        }
    }
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        throw Error(ZRError(ZRError::ErrorType::invalidLink,
                            Localized("Only http and https links can be downloaded.")));
    }
    auto request = ZRHTTPClient::Request::get(url.absoluteString());
    request.headers.set("User-Agent", ZRDownloader::defaultUserAgent());
    // A track may need the same login as its page, so the cookies kept for this link go along when
    // there are some.
    if (auto cookies = CookieImporter::shared().cookieHeader(url)) {
        request.headers.set("Cookie", *cookies);
    }
    // The sink holds references of its own to both values, so they stay alive for as long as the
    // request keeps it.
    auto body = std::make_shared<std::string>();
    auto tooLarge = std::make_shared<bool>(false);
    request.bodySink = [body, tooLarge](std::string_view bytes) {
        // The test comes before the append, so the body stays within kMaximumTrackSize whatever
        // length the server announced.
        if (body->size() + bytes.size() > ZRSubtitleParser::kMaximumTrackSize) {
            *tooLarge = true;
            return false;
        }
        body->append(bytes);
        return true;
    };
    const auto result = ZRHTTPClient::shared().performSynchronously(std::move(request));
    // This is asked before the transfer's own error: refusing data may make the transfer fail, and
    // the user would then be told of a network problem.
    if (*tooLarge) {
        throw Error(
            ZRError(ZRError::ErrorType::unsupportedContent, Localized("The subtitle file is too large.")));
    }
    if (result.error) {
        throw Error(ZRError(ZRError::ErrorType::network,
                            Localized("The subtitles could not be loaded.") + " " + result.error->text));
    }
    // The body of such an answer is an error page, and it must not be saved as subtitles.
    if (result.response.statusCode >= 400) {
        throw Error(ZRError(ZRError::ErrorType::httpError,
                            Localized("The subtitles could not be loaded.") + " (HTTP " +
                                std::to_string(result.response.statusCode) + ")"));
    }
    return std::move(*body);
}

std::string hostForLog(const URL& url) {
    // The log gets the host alone, without the link's path and query.
    return url.isFileURL() ? std::string("a local file") : url.host().value_or("?");
}

}  // namespace

// The base class is built before the member, so the description is read before the error is moved
// from.
ZRSubtitleParser::Error::Error(ZRError error)
    : std::runtime_error(error.localizedDescription()), _error(std::move(error)) {}

// The result points to a shared parser that the caller must not delete. It is null for `other`, so
// check it before use.
const ZRSubtitleParser* ZRSubtitleParser::parser(const ZRSubtitleFormat& format) {
    switch (format.kind()) {
        case Kind::ttml:
            return &kTTML;
        case Kind::srt:
            return &kSRT;
        case Kind::webVTT:
            return &kWebVTT;
        case Kind::sbv:
            return &kSBV;
        case Kind::ass:
            return &kASS;
        case Kind::xml:
            return &kXML;
        case Kind::sub:
            return &kMicroDVD;
        case Kind::other:
            return nullptr;
    }
    return nullptr;
}

std::vector<ZRSubtitleCue> ZRSubtitleParser::parse(std::string_view document) const {
    // The limit applies here too, because a caller may bring text that did not come through
    // fetchTrack().
    if (document.size() > kMaximumTrackSize) {
        throw Error(
            ZRError(ZRError::ErrorType::unsupportedContent, Localized("The subtitle file is too large.")));
    }
    return parseDocument(document);
}

std::optional<ZRSubtitleFormat> ZRSubtitleParser::detectSubtitlesFormatOfContents(std::string_view contents) {
    // The beginning is enough to tell the formats apart, so a large document is not normalised in
    // full.
    const std::string text = normalisedText(contents.substr(0, 64 * 1024));
    const std::string start = trimmed(text.substr(0, 4096));
    if (start.rfind("WEBVTT", 0) == 0) {
        return ZRSubtitleFormat::webVTT;
    }
    // An ASS document may begin with something other than its script header; an events section at
    // the start of a line is then the sign.
    if (start.rfind("[Script Info]", 0) == 0 || text.find("\n[Events]") != std::string::npos) {
        return ZRSubtitleFormat::ass;
    }
    if (!start.empty() && start.front() == '<') {
        static const ZRRegex root(R"(<(?:[A-Za-z_][\w.-]*:)?(tt|transcript|timedtext)[\s>/])");
        // The root is searched for, not expected first, since an XML declaration or comments may
        // stand before it. A document that begins with "<" but has no such root ends here and is
        // not tried as one of the plain formats.
        if (auto match = root.firstMatch(text)) {
            return *(*match)[1] == "tt" ? ZRSubtitleFormat::ttml : ZRSubtitleFormat::xml;
        }
        return std::nullopt;
    }
    static const ZRRegex microDVD(R"(^\{\d+\}\{\d*\})");
    static const ZRRegex srt(R"((?m)^\s*\d+:\d\d:\d\d[.,]\d+\s*-->\s*\d+:\d\d:\d\d[.,]\d+)");
    static const ZRRegex sbv(R"((?m)^\d+:\d\d:\d\d\.\d+,\d+:\d\d:\d\d\.\d+\s*$)");
    // This pattern is tied to the start of the text, so it needs the trimmed beginning; the two
    // below may match at any line of `head`.
    if (microDVD.matches(start)) {
        return ZRSubtitleFormat::sub;
    }
    const std::string head = text.substr(0, 4096);
    if (srt.matches(head)) {
        return ZRSubtitleFormat::srt;
    }
    if (sbv.matches(head)) {
        return ZRSubtitleFormat::sbv;
    }
    return std::nullopt;
}

std::optional<ZRSubtitleFormat> ZRSubtitleParser::detectSubtitlesFormat(const URL& url) {
    if (auto format = ZRSubtitleFormat::fromPathExtension(url.pathExtension())) {
        // The extension "xml" does not settle a local file, which may hold TTML as well, so its
        // contents decide. For a remote link the extension has to do.
        if (format->kind() != Kind::xml || !url.isFileURL()) {
            return format;
        }
    }
    // Nothing is fetched from the network just to find out a format.
    if (!url.isFileURL()) {
        return std::nullopt;
    }
    try {
        return detectSubtitlesFormatOfContents(fetchTrack(url));
    } catch (const Error&) {
        // A file that is too large or can't be read counts as unknown; whoever goes on to save it
        // gets the real error.
        return std::nullopt;
    }
}

std::string ZRSubtitleParser::srtTimestamp(std::int64_t milliseconds) {
    // A negative time is written as zero, since the format has no sign.
    milliseconds = std::max<std::int64_t>(0, milliseconds);
    char text[48];
    // 3723500 ms becomes "01:02:03,500". Hours have at least two digits and grow when they need
    // more.
    std::snprintf(
        text, sizeof text, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(milliseconds / 3600000),
        static_cast<long long>(milliseconds / 60000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
        static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string ZRSubtitleParser::srtDocument(const std::vector<ZRSubtitleCue>& cues) {
    std::string document;
    int index = 0;
    for (const auto& cue : cues) {
        // Counters start at 1, and the empty line after the text ends the cue for readers such as
        // SRTParser.
        document += std::to_string(++index) + "\n" + srtTimestamp(cue.start) + " --> " +
                    srtTimestamp(cue.end) + "\n" + cue.text + "\n\n";
    }
    return document;
}

URL ZRSubtitleParser::saveSubtitles(const ZRSubtitleQuality& quality, const URL& destination) const {
    const fs::path path = destination.fileSystemPath();
    if (path.empty()) {
        throw Error(ZRError(ZRError::ErrorType::fileSystem,
                            Localized("The subtitles can only be saved to a local file.")));
    }
    const std::string contents = fetchTrack(quality.url);
    // What the contents show outranks the format the track was announced with; this parser's own
    // format is the fallback.
    const ZRSubtitleFormat actual = detectSubtitlesFormatOfContents(contents).value_or(format());
    std::string output;
    // The destination's extension decides: a WebVTT track saved as "x.srt" is converted, while for
    // "x.vtt" its bytes are written unchanged. A track that is SRT already is not rewritten.
    if (ZRString::lowercasedASCII(destination.pathExtension()) == "srt" && actual.kind() != Kind::srt) {
        const ZRSubtitleParser* reader = parser(actual);
        const auto cues = (reader ? reader : this)->parse(contents);
        // A conversion that yields nothing is an error, so the user does not end up with an empty
        // file that looks like a success.
        if (cues.empty()) {
            throw Error(ZRError(ZRError::ErrorType::unsupportedContent,
                                Localized("The subtitles hold no text that could be read.")));
        }
        output = srtDocument(cues);
    } else {
        output = contents;
    }
    try {
        ZRFileUtilities::writeFileAtomically(path, output, 0644);
    } catch (const ZRFileUtilities::Error& error) {
        throw Error(ZRError(ZRError::ErrorType::fileSystem, Localized("The subtitles could not be written.") +
                                                                " (" + error.path().string() + ": " +
                                                                error.code().message() + ")"));
    }
    return destination;
}

// ---- Selection ----

namespace {

bool trackMatches(const ZRSubtitleQuality& track, const std::string& entry) {
    return ZRTrackSelection::matches({track.language, track.title}, entry);
}

}  // namespace

std::optional<ZRSubtitleQuality> ZRSubtitleSelection::automaticTrack(
    const std::vector<ZRSubtitleQuality>& tracks) {
    auto& preferences = ZRPreferences::shared();
    if (tracks.empty() || !preferences.get(ZRCorePreferences::downloadsSubtitles)) {
        return std::nullopt;
    }
    std::vector<ZRTrackSelection::Labels> labels;
    for (const auto& track : tracks) {
        labels.push_back({track.language, track.title});
    }
    // The result holds positions in `labels`. They serve as positions in `tracks` because one
    // label was added for each track, in the same order.
    const auto found = ZRTrackSelection::matchingEarliestEntry(
        labels, preferences.get(ZRCorePreferences::automaticSubtitleSelectionTitles));
    if (found.empty()) {
        return std::nullopt;
    }
    return tracks[found.front()];
}

std::vector<ZRSubtitleQuality> ZRSubtitleSelection::tracksToSave(
    const std::vector<ZRSubtitleQuality>& tracks, const std::optional<ZRSubtitleQuality>& selected) {
    auto& preferences = ZRPreferences::shared();
    if (!preferences.get(ZRCorePreferences::downloadsSubtitles)) {
        return {};
    }
    std::vector<ZRSubtitleQuality> chosen;
    if (selected) {
        // The user's own choice comes first and needs no match in the settings; in single mode it
        // is the whole result.
        chosen.push_back(*selected);
    }
    if (preferences.get(ZRCorePreferences::subtitleDownloadMode) == ZRSubtitleDownloadMode::single) {
        return chosen;
    }
    const auto entries = preferences.get(ZRCorePreferences::automaticSubtitleSelectionTitles);
    for (const auto& track : tracks) {
        const bool wanted = std::any_of(entries.begin(), entries.end(),
                                        [&](const std::string& entry) { return trackMatches(track, entry); });
        // The chosen track usually stands in `tracks` too and may match an entry; without the
        // search it would be saved twice.
        if (wanted && std::find(chosen.begin(), chosen.end(), track) == chosen.end()) {
            chosen.push_back(track);
        }
    }
    return chosen;
}

namespace {

// One track under the name in the folder, with the extension the settings give.
fs::path saveTrack(const ZRSubtitleQuality& track, const fs::path& folder, const std::string& name) {
    const ZRSubtitleParser* parser = track.format.formatClass();
    if (!parser) {
        throw ZRSubtitleParser::Error(ZRError(ZRError::ErrorType::unsupportedContent,
                                              Localized("The subtitles are of a kind that cannot be read") +
                                                  " (" + track.format.description() + ")."));
    }
    const bool keepOriginal = ZRPreferences::shared().get(ZRCorePreferences::keepOriginalSubtitlesFormat);
    // This extension also steers saveSubtitles(), which converts to SRT when it sees "srt".
    const std::string extension = keepOriginal ? track.format.nativePathExtension() : "srt";
    fs::path target;
    try {
        // The file is made now, under a name not in use, and saveSubtitles() then replaces its
        // contents. The name is thus taken before the download of the track begins.
        target = ZRFileUtilities::createUniqueFile(folder,
                                                   ZRPathUtilities::sanitizedFileName(name, extension), 0644);
    } catch (const ZRFileUtilities::Error& error) {
        throw ZRSubtitleParser::Error(ZRError(
            ZRError::ErrorType::fileSystem, Localized("The subtitles could not be saved.") + " (" +
                                                error.path().string() + ": " + error.code().message() + ")"));
    }
    try {
        // When saving fails the empty file must go, or it would look like finished subtitles. The
        // removal uses an error code, so it can't throw in place of the error that is passed on.
        parser->saveSubtitles(track, URL::fileURL(target));
    } catch (...) {
        std::error_code ignored;
        fs::remove(target, ignored);
        throw;
    }
    return target;
}

}  // namespace

std::vector<fs::path> ZRSubtitleSelection::saveBeside(const fs::path& mediaFile,
                                                      const std::vector<ZRSubtitleQuality>& tracks) {
    const fs::path folder = mediaFile.parent_path();
    const std::string base = mediaFile.stem().string();
    std::vector<fs::path> written;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const ZRSubtitleQuality& track = tracks[i];
        if (!track.format.formatClass()) {
            ZRLog("No reader for subtitles of type " + track.format.description());
            continue;
        }
        std::string name = base;
        // A single track takes the plain name of the media file, as in "film.srt". Several need a
        // label: "film.en.srt", or "film.3.srt" for a third one with neither language nor title.
        if (tracks.size() > 1) {
            std::string label = track.language.value_or(track.title.value_or(""));
            if (label.empty()) {
                label = std::to_string(i + 1);
            }
            // A slash in the label would point to a folder that does not exist.
            name += "." + ZRString::replacingOccurrences(label, "/", "-");
        }
        try {
            written.push_back(saveTrack(track, folder, name));
        } catch (const ZRSubtitleParser::Error& error) {
            // Every track has its own try, so one that fails does not keep the others from being
            // saved. Disk errors are logged as local; the rest name the host the track came from.
            ZRLog((error.error().type() == ZRError::ErrorType::fileSystem
                       ? std::string("Subtitles could not be saved beside the download: ")
                       : "Subtitles from " + hostForLog(track.url) + " could not be saved: ") +
                  error.error().description());
        }
    }
    return written;
}

fs::path ZRSubtitleSelection::saveAlone(const ZRSubtitleQuality& track, const fs::path& folder,
                                        const std::string& baseName) {
    try {
        // The folder must exist before saveTrack() makes its file there. In contrast to
        // saveBeside(), errors go to the caller, since here the subtitles are the whole download.
        ZRFileUtilities::createDirectories(folder, 0755);
    } catch (const ZRFileUtilities::Error& error) {
        throw ZRSubtitleParser::Error(ZRError(
            ZRError::ErrorType::fileSystem,
            Localized("The destination folder cannot be made.") + " (" + error.path().string() + ")"));
    }
    return saveTrack(track, folder, baseName);
}
