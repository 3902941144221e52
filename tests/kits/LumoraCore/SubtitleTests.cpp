/*
 * Runs subtitle documents through the parsers as string literals and compares the SubRip text, the
 * cue list or the error that comes back. The conversion suites share one path: a format hands out
 * its parser through formatClass(), parse() yields cues, and srtDocument() renders them. Further
 * tests cover hostile sizes, nesting and clock values, how a format is recognised, and which
 * tracks the preferences select. The last fixtures fetch tracks from a local test server and write
 * them to disk, first through saveSubtitles() alone and then as part of a whole download.
 * Preferences are shared state, so a test sets them before the call that is meant to read them.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "testkit/TestServer.h"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

using namespace enginetest;
using Kind = ZRSubtitleFormat::Kind;

namespace {

// Needs a format that has a parser, because formatClass() is null for formats made with other().
// An Error thrown by parse() is not caught here and fails the calling test.
std::string srtOf(const ZRSubtitleFormat& format, const std::string& document) {
    return ZRSubtitleParser::srtDocument(format.formatClass()->parse(document));
}

// One row of a parameterised suite. The name also becomes part of the test name, so rows of one
// suite must still differ once punctuation has been turned into underscores.
struct Conversion {
    const char* name;
    std::string document;
    std::string srt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Conversion. It makes a failing row print its name instead of the raw bytes of the struct.
void PrintTo(const Conversion& conversion, std::ostream* out) {
    *out << conversion.name;
}

// ---- WebVTT ----

class WebVTTConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(WebVTTConversionTest, BecomesSubRip) {
    EXPECT_EQ(srtOf(ZRSubtitleFormat::webVTT, GetParam().document), GetParam().srt);
}

// The rows fix what survives conversion. Voice and class tags and inline timestamps vanish while b
// and i stay, entities are decoded, and "00:01.000" without hours reads as one second. Cue
// settings and identifiers are dropped. In the last row the cue with a bad clock and the one
// running from 5 s back to 4 s disappear, and the remaining cue is numbered 1, since numbers count
// the cues that were kept.
INSTANTIATE_TEST_SUITE_P(
    Cues, WebVTTConversionTest,
    ::testing::Values(
        Conversion{"plain", "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello\n",
                   "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"},
        Conversion{
            "styling",
            "WEBVTT\n\n00:01.000 --> 00:02.000\n<v Roger>Hi <c.yellow>there</c> <b.loud>now</b> <i>x</i>"
            "<00:00:01.500> &amp; &lt;3</v>\n",
            "1\n00:00:01,000 --> 00:00:02,000\nHi there <b>now</b> <i>x</i> & <3\n\n"},
        Conversion{
            "identifier, settings and two lines",
            "WEBVTT - a title\n\nintro\n00:01.000 --> 00:04.000 align:start line:0\nLine one\nLine two\n\n"
            "00:05.000 --> 00:06.000\nNext\n",
            "1\n00:00:01,000 --> 00:00:04,000\nLine one\nLine two\n\n2\n00:00:05,000 --> "
            "00:00:06,000\nNext\n\n"},
        Conversion{"hours", "WEBVTT\n\n101:02:03.004 --> 101:02:04.000\nLate\n",
                   "1\n101:02:03,004 --> 101:02:04,000\nLate\n\n"},
        Conversion{"notes, styles and regions",
                   "WEBVTT\n\nNOTE a comment\n-->\n\nSTYLE\n::cue { color: red }\n\n"
                   "REGION\nid:r\n\n00:00:01.000 --> 00:00:02.000\nKept\n",
                   "1\n00:00:01,000 --> 00:00:02,000\nKept\n\n"},
        Conversion{"byte-order mark and CRLF",
                   "\xEF\xBB\xBFWEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nA\r\nB\r\n",
                   "1\n00:00:01,000 --> 00:00:02,000\nA\nB\n\n"},
        Conversion{"broken cues are left out",
                   "WEBVTT\n\n00:00:xx.000 --> 00:00:02.000\nbad clock\n\n00:00:05.000 --> "
                   "00:00:04.000\nbackwards\n\n"
                   "00:00:07.000 --> 00:00:08.000\nGood\n",
                   "1\n00:00:07,000 --> 00:00:08,000\nGood\n\n"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            // GoogleTest accepts only letters, digits and underscores in a parameter name, so
            // "byte-order mark and CRLF" becomes "byte_order_mark_and_CRLF". The cast matters
            // because std::isalnum is undefined for negative char values.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(WebVTTParserTest, ADocumentWithoutItsSignatureIsRefused) {
    const auto* parser = ZRSubtitleFormat::webVTT.formatClass();
    // "WEBVTTX" is the subtle row: a document that merely begins with the signature's letters must
    // be refused as well.
    for (const char* document : {"00:00:01.000 --> 00:00:02.000\nHello\n", "WEBVTTX\n\n", "<tt/>"}) {
        try {
            parser->parse(document);
            // Reached only when parse() returned normally, so it reports the document that should
            // have been refused.
            ADD_FAILURE() << document;
        } catch (const ZRSubtitleParser::Error& error) {
            EXPECT_EQ(error.error().type(), ZRError::ErrorType::unsupportedContent);
        }
    }
    // The signature alone is a valid document without cues: parse() returns an empty list and does
    // not throw. Saving such a track is a different matter and ends in an error, as
    // FailuresAreErrorsAndWriteNothing expects.
    EXPECT_TRUE(parser->parse("WEBVTT\n").empty());
}

// ---- TTML ----

class TTMLConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(TTMLConversionTest, BecomesSubRip) {
    EXPECT_EQ(srtOf(ZRSubtitleFormat::ttml, GetParam().document), GetParam().srt);
}

// Wraps a body in a complete TTML document with the styling and parameter namespaces declared, so
// rows can use the tts: and ttp: prefixes. The attributes land inside the opening tt tag and the
// head inside the head element. Nothing is escaped, so callers pass well-formed markup.
std::string tt(const std::string& body, const std::string& attributes = "", const std::string& head = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?><tt xmlns="http://www.w3.org/ns/ttml" )"
           R"(xmlns:tts="http://www.w3.org/ns/ttml#styling" xmlns:ttp="http://www.w3.org/ns/ttml#parameter" )" +
           attributes + "><head>" + head + "</head><body>" + body + "</body></tt>";
}

// The expected times follow from the units. With a tick rate of 10000000, 25000000t is 2.5 s; at
// 25 frames a second, frame 12 is 12/25 = 0.48 s, giving 00:00:01,480; 0.05h is 180 s; 1.5s plus a
// duration of 500ms ends at 2 s. A timed div shifts its paragraphs, so 10 s + 1 s starts at 11 s.
// A style named on the paragraph wraps the whole text, with the span's own style nested inside it.
INSTANTIATE_TEST_SUITE_P(
    Cues, TTMLConversionTest,
    ::testing::Values(
        Conversion{"clock times and line breaks",
                   tt(R"(<div><p begin="00:00:01.000" end="00:00:02.000">Hello<br/>World</p></div>)"),
                   "1\n00:00:01,000 --> 00:00:02,000\nHello\nWorld\n\n"},
        Conversion{"offsets and durations",
                   tt(R"(<div><p begin="1.5s" dur="500ms">A</p><p begin="2s" end="0.05h">B</p></div>)"),
                   "1\n00:00:01,500 --> 00:00:02,000\nA\n\n2\n00:00:02,000 --> 00:03:00,000\nB\n\n"},
        Conversion{
            "ticks",
            tt(R"(<div><p begin="10000000t" end="25000000t">Tick</p></div>)", R"(ttp:tickRate="10000000")"),
            "1\n00:00:01,000 --> 00:00:02,500\nTick\n\n"},
        Conversion{
            "frames",
            tt(R"(<div><p begin="00:00:01:12" end="00:00:02:00">Frame</p></div>)", R"(ttp:frameRate="25")"),
            "1\n00:00:01,480 --> 00:00:02,000\nFrame\n\n"},
        Conversion{
            "styles inline and by reference",
            tt(R"(<div><p begin="1s" end="2s" style="loud"><span tts:fontStyle="italic">it</span> plain</p>)"
               R"(<p begin="3s" end="4s"><span tts:textDecoration="underline">under</span></p></div>)",
               "", R"(<styling><style xml:id="loud" tts:fontWeight="bold"/></styling>)"),
            "1\n00:00:01,000 --> 00:00:02,000\n<b><i>it</i> plain</b>\n\n"
            "2\n00:00:03,000 --> 00:00:04,000\n<u>under</u>\n\n"},
        Conversion{"times inside a timed division",
                   tt(R"(<div begin="10s"><p begin="1s" end="2s">Later</p></div>)"),
                   "1\n00:00:11,000 --> 00:00:12,000\nLater\n\n"},
        Conversion{"white space",
                   tt("<div><p begin=\"1s\" end=\"2s\">\n   several   \n  words <span>here</span></p></div>"),
                   "1\n00:00:01,000 --> 00:00:02,000\nseveral words here\n\n"},
        Conversion{"hours and paragraphs without timing",
                   tt(R"(<div><p>untimed</p><p begin="12:00:00.000" end="12:00:01.250">Noon</p></div>)"),
                   "1\n12:00:00,000 --> 12:00:01,250\nNoon\n\n"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(TTMLParserTest, WhatIsNoTTMLIsRefused) {
    const auto* parser = ZRSubtitleFormat::ttml.formatClass();
    // Three different reasons to refuse: XML that breaks off inside a tag, well-formed XML with
    // another root element, and text that is no XML.
    for (const char* document :
         {"<tt><body><p begin='1s'", "<transcript><text start='1'>a</text></transcript>", "WEBVTT\n"}) {
        EXPECT_THROW(parser->parse(document), ZRSubtitleParser::Error) << document;
    }
}

// Checks both the error type and its exact text, so rewording a message in the parser means
// changing the callers' strings too. The failure message gives the document's size because callers
// pass documents of hundreds of kilobytes. Other exception types are not caught and fail the test
// by escaping.
void expectRefused(const ZRSubtitleFormat& format, const std::string& document, const std::string& text) {
    try {
        format.formatClass()->parse(document);
        ADD_FAILURE() << format.description() << " read " << document.size() << " bytes";
    } catch (const ZRSubtitleParser::Error& error) {
        EXPECT_EQ(error.error().type(), ZRError::ErrorType::unsupportedContent);
        EXPECT_EQ(error.error().text(), text);
    }
}

TEST(TTMLParserTest, DeepNestingIsRefusedAndShallowNestingRead) {
    // Builds depth opening tags, the word "deep" and as many closing tags, so the markup stays
    // balanced and depth is the only unusual thing about it.
    const auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += open;
        }
        text += "deep";
        for (int i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    const std::string deepSpans =
        tt("<div><p begin=\"1s\" end=\"2s\">" + nested(20000, "<span>", "</span>") + "</p></div>");
    // Makes sure the input really is large: 20000 pairs of "<span>" and "</span>" are 20000 * 13 =
    // 260000 characters before the wrapper is added.
    EXPECT_GT(deepSpans.size(), 250'000u);
    expectRefused(ZRSubtitleFormat::ttml, deepSpans, "The subtitles are nested too deeply to be read.");
    // Here the nesting lies outside any paragraph, so the depth limit has to cover the whole tree
    // and not only the text of a cue. The next call asks the same of the transcript parser.
    expectRefused(ZRSubtitleFormat::ttml, tt(nested(20000, "<div>", "</div>")),
                  "The subtitles are nested too deeply to be read.");
    expectRefused(ZRSubtitleFormat::xml,
                  "<transcript>" + nested(20000, "<text start=\"1\" dur=\"1\">", "</text>") + "</transcript>",
                  "The subtitles are nested too deeply to be read.");

    // Forty levels are within the limit. Each of them asks for italics, yet the result must hold a
    // single pair of i tags, so a style that is already in force is not opened again.
    const std::string styled = tt("<div><p begin=\"1s\" end=\"2s\">" +
                                  nested(40, "<span tts:fontStyle=\"italic\">", "</span>") + "</p></div>");
    EXPECT_EQ(srtOf(ZRSubtitleFormat::ttml, styled), "1\n00:00:01,000 --> 00:00:02,000\n<i>deep</i>\n\n");
}

TEST(TTMLParserTest, StylesReferringToEachOtherManyTimesOverAreReadInBoundedWork) {
    // Each style names the next eight times: eight levels would be 8^8 visits per paragraph.
    std::string head = "<styling>";
    // Builds a chain from s0 to s7 in which s0 to s6 carry no property of their own. Only s7 is
    // bold, so the expected b tags prove that references are followed through all seven steps,
    // while the repeated names must not multiply the work.
    for (int level = 0; level < 7; ++level) {
        std::string refs;
        for (int k = 0; k < 8; ++k) {
            refs += " s" + std::to_string(level + 1);
        }
        head += "<style xml:id=\"s" + std::to_string(level) + "\" style=\"" + refs + "\"/>";
    }
    head += "<style xml:id=\"s7\" tts:fontWeight=\"bold\"/></styling>";
    std::string body = "<div>";
    // Each of the 200 paragraphs refers to s0 twice, on the p and on its span, which makes 400
    // lookups of the same chain. Bold arriving by both ways must still give one pair of b tags.
    for (int i = 0; i < 200; ++i) {
        body += "<p begin=\"" + std::to_string(i) + "s\" end=\"" + std::to_string(i + 1) +
                "s\" style=\"s0\"><span style=\"s0\">x</span></p>";
    }
    const auto cues = ZRSubtitleFormat::ttml.formatClass()->parse(tt(body + "</div>", "", head));
    // Fatal on purpose of the next line, which reads cues[0] and would be out of bounds on an
    // empty list.
    ASSERT_EQ(cues.size(), 200u);
    EXPECT_EQ(cues[0].text, "<b>x</b>");
}

TEST(SubtitleParserTest, TracksLargerThanTheLimitAreRefused) {
    std::string large = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n\n";
    // One byte over the limit, padded with line feeds after a valid cue, so for the WebVTT parser
    // size is the only thing wrong.
    large.resize(ZRSubtitleParser::kMaximumTrackSize + 1, '\n');
    // The same WebVTT text goes to all seven parsers and must give the size message each time. A
    // parser that looked at the syntax before the size would answer with a different text here.
    for (int raw = 0; raw <= 6; ++raw) {
        expectRefused(*ZRSubtitleFormat::fromRawValue(raw), large, "The subtitle file is too large.");
    }
}

// Clock hours far beyond any track: the cue goes, the rest is read.
TEST(SubtitleParserTest, TimesOutOfRangeLeaveTheirCueOut) {
    // The number itself fits a signed 64-bit integer, but multiplied by 3600000 milliseconds per
    // hour it comes to about 3.3e22, far above the maximum of about 9.2e18.
    const std::string huge = "9223372036854775";  // hours whose milliseconds pass any integer
    struct Case {
        const char* name;
        ZRSubtitleFormat format;
        std::string document;
        // True when the document also holds a good cue from 1 s to 2 s that must survive. False
        // means parse() must return an empty list, still without throwing.
        bool keepsOne = true;
    };
    // The rows reach the limit in different ways. 1000000 hours is the first whole hour refused,
    // as 999999 still reads below. In the nested row each begin of 3599999999 s lies just under
    // 1000000 hours, and only their sum, about three million hours, goes over. Five frames at a
    // rate of 1e-300 are 5e300 seconds, and 400 nines do not fit a double at all. In the second
    // transcript cue the start is fine and only the end is out of range. The MicroDVD row without
    // a rate line needs 25 frames a second for {25}{50} to become 1 s to 2 s.
    const Case cases[] = {
        {"srt", ZRSubtitleFormat::srt,
         "1\n" + huge + ":00:00,000 --> " + huge +
             ":00:01,000\nLost\n\n2\n00:00:01,000 --> 00:00:02,000\nKept\n"},
        {"webvtt", ZRSubtitleFormat::webVTT,
         "WEBVTT\n\n" + huge + ":00:00.000 --> " + huge +
             ":00:01.000\nLost\n\n00:00:01.000 --> 00:00:02.000\nKept\n"},
        {"webvtt at the limit", ZRSubtitleFormat::webVTT,
         "WEBVTT\n\n1000000:00:00.000 --> 1000000:00:01.000\nLost\n\n00:00:01.000 --> 00:00:02.000\nKept\n"},
        {"sbv", ZRSubtitleFormat::sbv,
         huge + ":00:00.000," + huge + ":00:01.000\nLost\n\n0:00:01.000,0:00:02.000\nKept\n"},
        {"ass", ZRSubtitleFormat::ass,
         "[Script Info]\n\n[Events]\nFormat: Layer, Start, End, Text\nDialogue: 0," + huge + ":00:00.00," +
             huge + ":00:01.00,Lost\nDialogue: 0,0:00:01.00,0:00:02.00,Kept\n"},
        {"ttml clock", ZRSubtitleFormat::ttml,
         tt("<div><p begin=\"" + huge + ":00:00.000\" end=\"" + huge +
            ":00:01.000\">Lost</p><p begin=\"1s\" end=\"2s\">Kept</p></div>")},
        {"ttml frames", ZRSubtitleFormat::ttml,
         tt("<div><p begin=\"" + huge + ":00:00:01\" end=\"" + huge +
            ":00:01:00\">Lost</p><p begin=\"1s\" end=\"2s\">Kept</p></div>")},
        {"ttml offsets", ZRSubtitleFormat::ttml,
         tt("<div><p begin=\"1e300h\" end=\"" + std::string(400, '9') +
            "h\">Lost</p><p begin=\"9223372036854775807h\" dur=\"9223372036854775807h\">Lost</p>"
            "<p begin=\"1s\" end=\"2s\">Kept</p></div>")},
        {"ttml nested offsets", ZRSubtitleFormat::ttml,
         tt("<div begin=\"3599999999s\"><div begin=\"3599999999s\"><p begin=\"3599999999s\" "
            "end=\"3600000000s\">Lost</p></div></div><div><p begin=\"1s\" end=\"2s\">Kept</p></div>")},
        {"ttml tiny frame rate", ZRSubtitleFormat::ttml,
         tt("<div><p begin=\"00:00:00:05\" end=\"00:00:00:09\">Lost</p><p begin=\"1s\" "
            "end=\"2s\">Kept</p></div>",
            "ttp:frameRate=\"1e-300\"")},
        {"transcript", ZRSubtitleFormat::xml,
         "<transcript><text start=\"1e300\" dur=\"1\">Lost</text><text start=\"1\" "
         "dur=\"1e300\">Lost</text><text start=\"1\" dur=\"1\">Kept</text></transcript>"},
        {"timedtext", ZRSubtitleFormat::xml,
         "<timedtext><body><p t=\"9223372036854775807\" d=\"9223372036854775807\">Lost</p>"
         "<p t=\"1000\" d=\"1000\">Kept</p></body></timedtext>"},
        {"microdvd", ZRSubtitleFormat::sub, "{9223372036854775000}{9223372036854775807}Lost\n{25}{50}Kept\n"},
        {"microdvd slow frames", ZRSubtitleFormat::sub,
         "{1}{1}0.000001\n{9223372036854775000}{9223372036854775807}Lost\n", false},
    };
    for (const auto& c : cases) {
        std::vector<ZRSubtitleCue> cues;
        // parse() must drop the bad cue and go on, so an exception is a failure here. Both ASSERT
        // macros end the whole test at the first bad row, and the count check protects the access
        // to cues[0].
        ASSERT_NO_THROW(cues = c.format.formatClass()->parse(c.document)) << c.name;
        ASSERT_EQ(cues.size(), c.keepsOne ? 1u : 0u) << c.name;
        if (c.keepsOne) {
            // Cue times are in milliseconds. The extra parentheses keep the preprocessor from
            // splitting the braced list at its commas.
            EXPECT_EQ(cues[0], (ZRSubtitleCue{1000, 2000, "Kept"})) << c.name;
        }
    }
    // Tracks of many hours still read.
    EXPECT_EQ(srtOf(ZRSubtitleFormat::srt, "1\n999999:00:00,000 --> 999999:00:01,000\nLate\n"),
              "1\n999999:00:00,000 --> 999999:00:01,000\nLate\n\n");
}

// ---- The other formats ----

struct OtherConversion {
    const char* name;
    // Held per row, unlike in Conversion, because this suite runs several parsers through one test
    // body.
    ZRSubtitleFormat format;
    std::string document;
    std::string srt;
};

void PrintTo(const OtherConversion& conversion, std::ostream* out) {
    *out << conversion.name;
}

class SubtitleFormatConversionTest : public ::testing::TestWithParam<OtherConversion> {};

TEST_P(SubtitleFormatConversionTest, BecomesSubRip) {
    EXPECT_EQ(srtOf(GetParam().format, GetParam().document), GetParam().srt);
}

// Each row pins a rule of its format. SubRip cues numbered 7 and 9 come out as 1 and 2. ASS lines
// are sorted by start time, and the last field keeps its commas. In the transcript "&amp;#39;" is
// decoded twice, first by XML to "&#39;" and then to an apostrophe. Timedtext counts in
// milliseconds, so 1000 + 1500 ends at 2.5 s, and its s pieces are joined without a space. The
// MicroDVD line {1}{1}25 sets the frame rate and makes no cue, so frame 75 is 75/25 = 3 s, and
// {y:i} covers only the line it stands on.
INSTANTIATE_TEST_SUITE_P(
    Formats, SubtitleFormatConversionTest,
    ::testing::Values(
        OtherConversion{
            "srt", ZRSubtitleFormat::srt,
            "7\n00:00:01,000 --> 00:00:02,000\n<i>One</i>\n\n\n\n9\n00:00:03,000 --> 00:00:04,000\nTwo\n",
            "1\n00:00:01,000 --> 00:00:02,000\n<i>One</i>\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\n"},
        OtherConversion{
            "sbv", ZRSubtitleFormat::sbv,
            "0:00:01.000,0:00:02.500\nFirst[br]line\n\n0:00:03.000,0:00:04.000\nSecond\n",
            "1\n00:00:01,000 --> 00:00:02,500\nFirst\nline\n\n2\n00:00:03,000 --> 00:00:04,000\nSecond\n\n"},
        OtherConversion{
            "ass", ZRSubtitleFormat::ass,
            "[Script Info]\nTitle: t\n\n[V4+ Styles]\nFormat: Name\n\n[Events]\n"
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
            "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,Later, with a comma\n"
            "Dialogue: 0,0:00:01.50,0:00:02.00,Default,,0,0,0,,{\\an8}{\\i1}Top{\\i0}\\Nline two\n",
            "1\n00:00:01,500 --> 00:00:02,000\n<i>Top</i>\nline two\n\n"
            "2\n00:00:05,000 --> 00:00:06,000\nLater, with a comma\n\n"},
        OtherConversion{
            "transcript xml", ZRSubtitleFormat::xml,
            R"(<?xml version="1.0"?><transcript><text start="1.5" dur="2">it&amp;#39;s</text>)"
            R"(<text start="4" dur="1">two</text></transcript>)",
            "1\n00:00:01,500 --> 00:00:03,500\nit's\n\n2\n00:00:04,000 --> 00:00:05,000\ntwo\n\n"},
        OtherConversion{
            "timedtext xml", ZRSubtitleFormat::xml,
            R"(<timedtext format="3"><body><p t="1000" d="1500"><s>Hel</s><s>lo</s></p></body></timedtext>)",
            "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"},
        OtherConversion{"microdvd", ZRSubtitleFormat::sub,
                        "{1}{1}25\n{25}{50}{y:i}First|Second\n{75}{100}Third\n",
                        "1\n00:00:01,000 --> 00:00:02,000\n<i>First</i>\nSecond\n\n2\n00:00:03,000 --> "
                        "00:00:04,000\nThird\n\n"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(SubtitleParserTest, TextOfAnotherFormatIsRefusedByEachParser) {
    // Plain prose without any timing must raise an error. An empty cue list would look like a
    // valid track that has no cues.
    const std::string garbage = "this is no subtitle file at all\n";
    for (int raw = 0; raw <= 6; ++raw) {
        const auto format = *ZRSubtitleFormat::fromRawValue(raw);
        EXPECT_THROW(format.formatClass()->parse(garbage), ZRSubtitleParser::Error) << format.description();
    }
}

// ---- Formats ----

TEST(ZRSubtitleFormatTest, ExtensionsOfSavedTracksFollowTheKeepOriginalSetting) {
    // Indexed by raw value, so renumbering the formats means reordering this table.
    const char* kept[] = {"ttml", "srt", "srt", "srt", "ass", "xml", "sub"};
    for (int raw = 0; raw <= 6; ++raw) {
        const auto format = ZRSubtitleFormat::fromRawValue(raw);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->rawValue(), raw);
        EXPECT_EQ(format->pathExtension(true), kept[raw]) << raw;
        EXPECT_EQ(format->pathExtension(false), "srt") << raw;
        EXPECT_NE(format->formatClass(), nullptr) << raw;
        // The round trip from format to parser and back must end at the same format, which catches
        // a parser registered under the wrong one.
        EXPECT_EQ(format->formatClass()->format(), *format);
    }
    // The values just outside 0 to 6 give an empty result, so callers must test it before
    // dereferencing.
    EXPECT_FALSE(ZRSubtitleFormat::fromRawValue(7));
    EXPECT_FALSE(ZRSubtitleFormat::fromRawValue(-1));

    // A format that is only known by name has no raw value and no parser. Code that goes on to
    // parse has to check formatClass() for null first, and the file extension falls back to srt.
    const auto other = ZRSubtitleFormat::other("application/json");
    EXPECT_FALSE(other.rawValue());
    EXPECT_EQ(other.formatClass(), nullptr);
    EXPECT_EQ(other.pathExtension(true), "srt");
    EXPECT_EQ(other.otherName(), "application/json");
}

TEST(ZRSubtitleFormatTest, MimeTypesAndExtensionsNameFormats) {
    // Case and parameters such as "; charset=utf-8" do not count. The general type application/xml
    // is not claimed, although the xml extension further down is.
    const std::pair<const char*, std::optional<Kind>> types[] = {
        {"text/vtt", Kind::webVTT},
        {"TEXT/VTT; charset=utf-8", Kind::webVTT},
        {"application/ttml+xml", Kind::ttml},
        {"application/x-subrip", Kind::srt},
        {"text/x-ssa", Kind::ass},
        {"video/mp4", std::nullopt},
        {"application/xml", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [type, kind] : types) {
        // Both functions must give the same answer for each type: one says whether a format
        // exists, the other returns it.
        EXPECT_EQ(ZRSubtitleFormat::canHandleMimeType(type), kind.has_value()) << type;
        const auto format = ZRSubtitleFormat::fromMimeType(type);
        // Turns a missing format into a missing kind, so that rows expecting nothing can be
        // compared without dereferencing an empty result.
        EXPECT_EQ(format ? std::optional<Kind>(format->kind()) : std::nullopt, kind) << type;
    }
    // A leading dot and upper case are accepted, and dfxp and ssa are other extensions for TTML
    // and ASS.
    const std::pair<const char*, std::optional<Kind>> extensions[] = {
        {"vtt", Kind::webVTT}, {".SRT", Kind::srt}, {"dfxp", Kind::ttml},  {"ssa", Kind::ass},
        {"sub", Kind::sub},    {"xml", Kind::xml},  {"mp4", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [extension, kind] : extensions) {
        const auto format = ZRSubtitleFormat::fromPathExtension(extension);
        EXPECT_EQ(format ? std::optional<Kind>(format->kind()) : std::nullopt, kind) << extension;
    }
    const auto& supported = ZRSubtitleFormat::supportedPathExtensions();
    for (const char* extension : {"ttml", "srt", "vtt", "ass", "xml", "sub", "sbv"}) {
        EXPECT_NE(std::find(supported.begin(), supported.end(), extension), supported.end()) << extension;
    }
}

TEST(ZRSubtitleFormatTest, ContentsShowTheirFormat) {
    // The rows that lie close together show what decides. A byte-order mark is skipped, and a
    // prefixed tt:tt root still counts as TTML while a transcript root is plain XML. A comma
    // between two clock times means SBV, where an arrow means SubRip. An HTML error page must not
    // pass for a subtitle file just because it has tags.
    const std::pair<std::string, std::optional<Kind>> documents[] = {
        {"\xEF\xBB\xBFWEBVTT\n\n", Kind::webVTT},
        {"<?xml version='1.0'?>\n<tt:tt xmlns:tt='http://www.w3.org/ns/ttml'/>", Kind::ttml},
        {"<transcript><text start='1'>a</text></transcript>", Kind::xml},
        {"[Script Info]\nTitle: x\n", Kind::ass},
        {"1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n", Kind::srt},
        {"0:00:01.000,0:00:02.000\nHi\n", Kind::sbv},
        {"{10}{20}Hi\n", Kind::sub},
        {"<html><body>not found</body></html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [document, kind] : documents) {
        const auto format = ZRSubtitleParser::detectSubtitlesFormatOfContents(document);
        EXPECT_EQ(format ? std::optional<Kind>(format->kind()) : std::nullopt, kind) << document;
    }
}

TEST(ZRSubtitleFormatTest, DetectionReadsExtensionsAndOnlyLocalFiles) {
    // The extension is taken from the path, so the query after "en.vtt" does not disturb it.
    EXPECT_EQ(ZRSubtitleParser::detectSubtitlesFormat(url("https://cdn.example/t/en.vtt?sig=1"))->kind(),
              Kind::webVTT);
    // A remote address without an extension yields nothing, because contents are looked at only
    // for local files. The extensionless local file below is recognised by what it holds.
    EXPECT_FALSE(ZRSubtitleParser::detectSubtitlesFormat(url("https://cdn.example/timedtext?lang=en")));
    const auto file = testkit::TemporaryHome::root() / "track";
    testkit::writeFile(file, "WEBVTT\n\n00:01.000 --> 00:02.000\nx\n");
    EXPECT_EQ(ZRSubtitleParser::detectSubtitlesFormat(URL::fileURL(file))->kind(), Kind::webVTT);
    // For a local file the contents can overrule the extension: xml alone would mean the general
    // XML format, but the tt root makes it TTML.
    const auto xml = testkit::TemporaryHome::root() / "track.xml";
    testkit::writeFile(xml, "<tt xmlns='http://www.w3.org/ns/ttml'><body/></tt>");
    EXPECT_EQ(ZRSubtitleParser::detectSubtitlesFormat(URL::fileURL(xml))->kind(), Kind::ttml);
}

// ---- Which tracks are kept ----

class SubtitleSelectionTest : public EngineTest {
protected:
    ZRSubtitleQuality track(const char* language, const char* title) {
        return ZRSubtitleQuality{url(std::string("https://cdn.example/") + language + ".vtt"), title,
                                 ZRSubtitleFormat::webVTT, language};
    }
};

TEST_F(SubtitleSelectionTest, TitlesPickTheFirstTrackAndModesWhatIsKept) {
    const std::vector<ZRSubtitleQuality> tracks = {track("en", "English"), track("de", "Deutsch"),
                                                   track("en-x", "English (auto-generated)")};
    auto& preferences = ZRPreferences::shared();
    EXPECT_FALSE(ZRSubtitleSelection::automaticTrack(tracks)) << "no titles, nothing picked";

    // The order of the titles outranks the order of the tracks. "fr" matches nothing, "DE" picks
    // the German track whatever its case, and "en" is not reached, although the English track
    // comes first in the list.
    preferences.set(ZRCorePreferences::automaticSubtitleSelectionTitles, {"fr", "DE", "en"});
    EXPECT_EQ(ZRSubtitleSelection::automaticTrack(tracks), tracks[1]);
    ZRDownloadQualities qualities;
    qualities.subtitleQualities = tracks;
    EXPECT_EQ(
        HTTPDirectDownloader::make(url("https://example.com/a.mp4"), qualities)->selectedSubtitleQuality(),
        tracks[1])
        << "a new download starts with the picked track";
    // The track passed in wins over the automatic pick: the titles still favour tracks[1], yet
    // tracks[2] is what gets saved. An empty choice likewise stays empty and does not fall back to
    // the titles.
    EXPECT_EQ(ZRSubtitleSelection::tracksToSave(tracks, tracks[2]), std::vector{tracks[2]});
    EXPECT_TRUE(ZRSubtitleSelection::tracksToSave(tracks, std::nullopt).empty()) << "the user chose none";

    preferences.set(ZRCorePreferences::subtitleDownloadMode, ZRSubtitleDownloadMode::multiple);
    preferences.set(ZRCorePreferences::automaticSubtitleSelectionTitles, {"english"});
    EXPECT_EQ(ZRSubtitleSelection::tracksToSave(tracks, tracks[1]),
              (std::vector{tracks[1], tracks[0], tracks[2]}));

    // Switching subtitles off outranks both the mode and an explicit choice, which are still set
    // from the steps before.
    preferences.set(ZRCorePreferences::downloadsSubtitles, false);
    EXPECT_TRUE(ZRSubtitleSelection::tracksToSave(tracks, tracks[1]).empty());
    EXPECT_FALSE(ZRSubtitleSelection::automaticTrack(tracks));
}

TEST_F(SubtitleSelectionTest, TheChosenTrackSurvivesTheQueueFile) {
    auto download =
        HTTPDirectDownloader::make(url("https://example.com/a.mp4"), ZRDownloadQualities::empty());
    // The download was made with empty qualities, so the chosen track is not among the offered
    // ones and has to be stored in full in the queue entry.
    download->setSelectedSubtitleQuality(track("pt-BR", "Português"));
    // Going through dump() and parse() puts the entry through real JSON text, so the accented
    // title is tested as encoded UTF-8 and not just as an object in memory.
    const auto restored =
        ZRDownloader::decodeFromQueue(nlohmann::json::parse(download->encodeForQueue().dump()));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->selectedSubtitleQuality(), download->selectedSubtitleQuality());
}

// ---- Fetching and saving ----

class SubtitleSaveNet : public EngineTest {
protected:
    // Goes together with kSRT below, which is exactly what this document converts to. Change one
    // and the other must follow.
    static constexpr const char* kVTT = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<b>Bold</b> words\n";
    static constexpr const char* kSRT = "1\n00:00:01,000 --> 00:00:02,000\n<b>Bold</b> words\n\n";

    // saveSubtitles() blocks, so it runs on a worker while the main loop turns.
    URL save(const ZRSubtitleQuality& quality, const URL& destination,
             std::optional<ZRError>* failure = nullptr) {
        // The worker writes these through references and the test thread reads them only after
        // join(), so only the flag that is polled in between has to be atomic.
        std::optional<URL> written;
        std::optional<ZRError> error;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                written = quality.format.formatClass()->saveSubtitles(quality, destination);
            } catch (const ZRSubtitleParser::Error& e) {
                // Only this exception type is carried over to the test thread. Any other one would
                // leave the thread function and end the whole process through std::terminate.
                error = e.error();
            }
            done = true;
        });
        // The wait has to come before join(), which would block the main loop at once. join() is
        // needed whatever the wait returned, since destroying a joinable thread terminates the
        // program.
        waitFor([&] { return done.load(); });
        worker.join();
        if (failure) {
            *failure = error;
        } else {
            // The text after the macro is evaluated only when the check fails, that is when error
            // holds a value, so the dereference is valid.
            EXPECT_FALSE(error) << error->description();
        }
        // On failure the caller gets the requested destination back, so a returned URL does not
        // prove that a file was written. Callers that expect an error look at failure instead.
        return written.value_or(destination);
    }

    testkit::TestServer server;
    std::filesystem::path folder = testkit::TemporaryHome::root();
};

TEST_F(SubtitleSaveNet, ATrackIsConvertedForSRTAndKeptForItsOwnExtension) {
    server.serve("/en.vtt", kVTT, "text/vtt");
    const ZRSubtitleQuality quality{url(server.url("/en.vtt")), "English", ZRSubtitleFormat::webVTT};
    // The same track is saved twice, and the extension of the destination alone decides: srt
    // converts it, while vtt stores the bytes exactly as they were served.
    const URL srt = save(quality, URL::fileURL(folder / "en.srt"));
    EXPECT_EQ(testkit::readFile(srt.fileSystemPath()), kSRT);
    save(quality, URL::fileURL(folder / "en.vtt"));
    EXPECT_EQ(testkit::readFile(folder / "en.vtt"), kVTT);
    EXPECT_EQ(server.requests("/en.vtt").at(0).header("User-Agent"), ZRDownloader::defaultUserAgent());
}

TEST_F(SubtitleSaveNet, AMislabelledTrackIsReadByWhatItHolds) {
    server.serve("/track", kVTT, "text/plain");
    // Declared as SubRip, holds WebVTT: the contents decide.
    save(ZRSubtitleQuality{url(server.url("/track")), std::nullopt, ZRSubtitleFormat::srt},
         URL::fileURL(folder / "t.srt"));
    EXPECT_EQ(testkit::readFile(folder / "t.srt"), kSRT);
}

TEST_F(SubtitleSaveNet, FailuresAreErrorsAndWriteNothing) {
    server.respond("/gone.vtt", 404);
    // A valid signature without cues. The parser accepts it, but saving must report
    // unsupportedContent instead of leaving an empty subtitle file.
    server.serve("/empty.vtt", "WEBVTT\n\n", "text/vtt");
    const std::pair<std::string, ZRError::ErrorType> cases[] = {
        {"/gone.vtt", ZRError::ErrorType::httpError},
        {"/empty.vtt", ZRError::ErrorType::unsupportedContent},
    };
    for (const auto& [path, type] : cases) {
        std::optional<ZRError> error;
        save(ZRSubtitleQuality{url(server.url(path)), std::nullopt, ZRSubtitleFormat::webVTT},
             URL::fileURL(folder / "out.srt"), &error);
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error->type(), type) << path;
        // Both rows aim at the same path, so a file left by the first would also show up in the
        // second.
        EXPECT_FALSE(std::filesystem::exists(folder / "out.srt")) << path;
    }
    std::optional<ZRError> error;
    server.serve("/en.vtt", kVTT, "text/vtt");
    // The track itself is good and only the target folder is missing. Saving must report that as a
    // file system error and not create the folder.
    save(ZRSubtitleQuality{url(server.url("/en.vtt")), std::nullopt, ZRSubtitleFormat::webVTT},
         URL::fileURL(folder / "missing folder" / "out.srt"), &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type(), ZRError::ErrorType::fileSystem);
}

// The selected track of a finished download lands beside its file.
class SubtitleDownloadNet : public SubtitleSaveNet {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last. The server paths are registered
        // here, before any test calls download().
        SubtitleSaveNet::SetUp();
        controller = std::make_unique<ZRDownloadsController>();
        controller->restorePreviousSessionOrResetQueue();
        controller->setDelegate(&delegate);
        server.servePattern("/movie.mp4", 2000);
        server.serve("/en.vtt", kVTT, "text/vtt");
    }
    void TearDown() override {
        // The controller goes first, while the delegate it was given and the server its downloads
        // talk to still exist.
        controller.reset();
        SubtitleSaveNet::TearDown();
    }

    // Runs one download to the end and returns it. Tests set their preferences before calling this
    // and read the saved files right afterwards, so the subtitle has to be on disk by the time the
    // state is finished.
    std::shared_ptr<ZRDownloader> download() {
        ZRDownloadQualities qualities;
        qualities.subtitleQualities.push_back(
            ZRSubtitleQuality{url(server.url("/en.vtt")), "English", ZRSubtitleFormat::webVTT, "en"});
        auto downloader = HTTPDirectDownloader::make(url(server.url("/movie.mp4")), qualities);
        // Chosen explicitly, because without any preferred titles a new download starts with no
        // track selected.
        downloader->setSelectedSubtitleQuality(qualities.subtitleQualities.front());
        controller->addDownloaders({downloader});
        EXPECT_TRUE(waitFor([&] { return downloader->state() == ZRDownloader::State::finished; }));
        EXPECT_FALSE(downloader->error());
        return downloader;
    }

    RecordingDelegate delegate;
    std::unique_ptr<ZRDownloadsController> controller;
};

TEST_F(SubtitleDownloadNet, TheSelectedTrackIsSavedBesideTheFileWhilePostprocessing) {
    auto downloader = download();
    EXPECT_EQ(testkit::readFile(downloadFolder() / "movie.srt"), kSRT);
    EXPECT_EQ(downloader->fileURL()->fileSystemPath(), downloadFolder() / "movie.mp4");
    // The recorded events must include "state 4", the step in which the track is saved. The test
    // with subtitles switched off expects the same event to be absent.
    EXPECT_NE(std::find(delegate.events.begin(), delegate.events.end(), "state 4"), delegate.events.end());
}

TEST_F(SubtitleDownloadNet, KeepingTheFormatKeepsTheTrackAsItCame) {
    ZRPreferences::shared().set(ZRCorePreferences::keepOriginalSubtitlesFormat, true);
    download();
    // With the setting on, both the extension and the contents stay those of the served track, so
    // nothing is converted.
    EXPECT_EQ(testkit::readFile(downloadFolder() / "movie.vtt"), kVTT);
}

TEST_F(SubtitleDownloadNet, NoSubtitlesWhenTheyAreSwitchedOff) {
    ZRPreferences::shared().set(ZRCorePreferences::downloadsSubtitles, false);
    download();
    // Compares the complete list of files, so a leftover subtitle of any extension would fail
    // here.
    EXPECT_EQ(downloadedFiles(), std::vector{downloadFolder() / "movie.mp4"});
    EXPECT_EQ(std::find(delegate.events.begin(), delegate.events.end(), "state 4"), delegate.events.end());
}

}  // namespace
