/*
 * Feeds small hand-written manifests to the DASH parser and compares the segment links, durations,
 * qualities and errors that come out. A test wraps its XML with mpd(), parses it against the fixed
 * address kManifest, and flattens a representation with urlsOf() so that a whole segment list
 * compares as plain strings. Failures take two roads: text that cannot be turned into a segment
 * list throws ParseError, while a well-formed manifest of an unsupported kind parses and reports
 * its reason through unsupportedError(). The later tests build manifests that are short as text
 * but huge once expanded, to hold the parser to its limits on segment count and memory.
 */
#include "LumoraCore/ZRDASHManifest.h"

#include <gtest/gtest.h>

namespace {

const URL kManifest = *URL::fromString("https://cdn.example/vod/title/manifest.mpd");

// A byte range is written after the link as offset+length, so a mediaRange of "100-199" shows up
// as " 100+100". A segment without a range adds nothing, which lets the expected lists tell a
// whole file from a part of one.
std::vector<std::string> urlsOf(const ZRDASHManifest::Representation& representation) {
    std::vector<std::string> urls;
    for (const auto& segment : representation.segments) {
        std::string text = segment.url.absoluteString();
        if (segment.range) {
            text += " " + std::to_string(segment.range->offset) + "+" + std::to_string(segment.range->length);
        }
        urls.push_back(text);
    }
    return urls;
}

// The default attributes give a three second presentation, which is what limits the segment count
// when a Period states no duration of its own. A test that needs another length, or none, must
// pass its own attributes, since they replace the default ones entirely.
std::string mpd(const std::string& body,
                const std::string& attributes = "type=\"static\" mediaPresentationDuration=\"PT3S\"") {
    return "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + attributes + ">" + body +
           "</MPD>";
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(DASHManifest, TemplatesFillInTheirIdentifiers) {
    ZRDASHManifest::TemplateValues values{"video-1", 2500000, 7, 123456};
    // A width pads with zeros: number 7 under %05d gives 00007, and time 123456 under %012d gives
    // 000000123456. A doubled dollar sign stands for one literal dollar, so "cost$$5-" keeps its
    // "$5" and does not open an identifier.
    const std::pair<const char*, const char*> cases[] = {
        {"seg-$Number$.m4s", "seg-7.m4s"},
        {"seg-$Number%05d$.m4s", "seg-00007.m4s"},
        {"$RepresentationID$/$Bandwidth$/$Time$.m4s", "video-1/2500000/123456.m4s"},
        {"t$Time%012d$", "t000000123456"},
        {"cost$$5-$Number$", "cost$5-7"},
        {"plain.m4s", "plain.m4s"},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(ZRDASHManifest::expandTemplate(pattern, values), expected) << pattern;
    }
    // An unknown identifier, a missing closing dollar, a width on the textual RepresentationID, a
    // conversion other than d, and a width of 99 each give an empty result instead of a
    // half-filled link.
    for (const char* bad :
         {"$Unknown$", "$Number", "$RepresentationID%05d$", "$Number%s$", "$Number%099d$"}) {
        EXPECT_FALSE(ZRDASHManifest::expandTemplate(bad, values)) << bad;
    }
    values.time.reset();
    EXPECT_FALSE(ZRDASHManifest::expandTemplate("$Time$", values)) << "no time to fill in";
}

TEST(DASHManifest, DurationsAreReadInTheirISOForm) {
    // The units add up: PT1H2M3.5S is 3600 + 120 + 3.5 = 3723.5 seconds, and P1DT1S is 86400 + 1.
    // Zero is a valid duration and must stay distinct from a failed parse.
    const std::pair<const char*, double> cases[] = {
        {"PT4.0S", 4.0}, {"PT1H2M3.5S", 3723.5}, {"P1DT1S", 86401}, {"PT0S", 0}, {"PT90M", 5400},
    };
    for (const auto& [text, seconds] : cases) {
        ASSERT_TRUE(ZRDASHManifest::parseDuration(text)) << text;
        EXPECT_DOUBLE_EQ(*ZRDASHManifest::parseDuration(text), seconds) << text;
    }
    // A duration needs its P prefix and at least one number followed by a known unit, so a bare
    // "PT" and a trailing "5" without a unit are refused.
    for (const char* bad : {"", "4S", "PT", "PTxS", "PT5", "PT5Q"}) {
        EXPECT_FALSE(ZRDASHManifest::parseDuration(bad)) << bad;
    }
}

TEST(DASHManifest, SegmentTemplatesWithNumbersOrATimelineListEverySegment) {
    // The Period has no duration, so the three seconds from mpd() count. Video segments last 10/10
    // = 1 second, which gives three, numbered from 5: 005, 006 and 007. In the audio timeline
    // r="1" means one repeat, so entries start at 0 and 1500, and the next S, having no t,
    // continues at 3000.
    const auto manifest = ZRDASHManifest::parse(mpd(R"(
  <BaseURL>https://media.example/root/</BaseURL>
  <Period>
    <BaseURL>p1/</BaseURL>
    <AdaptationSet mimeType="video/mp4" codecs="avc1.640028">
      <SegmentTemplate timescale="10" duration="10" startNumber="5"
          initialization="$RepresentationID$/init.mp4" media="$RepresentationID$/$Number%03d$.m4s"/>
      <Representation id="hd" bandwidth="3000000" width="1920" height="1080"/>
      <Representation id="sd" bandwidth="800000" width="640" height="360">
        <BaseURL>sd-folder/</BaseURL>
      </Representation>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/mp4" lang="en">
      <Representation id="aac" bandwidth="128000" codecs="mp4a.40.2">
        <SegmentTemplate timescale="1000" initialization="a/init.mp4" media="a/$Time$.m4s">
          <SegmentTimeline><S t="0" d="1500" r="1"/><S d="500"/></SegmentTimeline>
        </SegmentTemplate>
      </Representation>
    </AdaptationSet>
  </Period>)"),
                                                kManifest);
    ASSERT_EQ(manifest.representations.size(), 3u);
    EXPECT_FALSE(manifest.unsupportedError());
    EXPECT_DOUBLE_EQ(manifest.duration, 3);
    EXPECT_EQ(
        urlsOf(manifest.representations[0]),
        (Strings{"https://media.example/root/p1/hd/init.mp4", "https://media.example/root/p1/hd/005.m4s",
                 "https://media.example/root/p1/hd/006.m4s", "https://media.example/root/p1/hd/007.m4s"}));
    // The base links add up level by level, root/ then p1/ then sd-folder/, before the template's
    // own "sd/007.m4s" is appended. The hd representation beside it must not pick up sd-folder/.
    EXPECT_EQ(urlsOf(manifest.representations[1]).back(),
              "https://media.example/root/p1/sd-folder/sd/007.m4s");
    EXPECT_EQ(
        urlsOf(manifest.representations[2]),
        (Strings{"https://media.example/root/p1/a/init.mp4", "https://media.example/root/p1/a/0.m4s",
                 "https://media.example/root/p1/a/1500.m4s", "https://media.example/root/p1/a/3000.m4s"}));
    // Index 0 is the initialization segment, so index 1 is the first media segment: 1500 units at
    // a timescale of 1000 are 1.5 seconds.
    EXPECT_DOUBLE_EQ(manifest.representations[2].segments[1].duration, 1.5);
    EXPECT_EQ(manifest.representations[0].codecs, "avc1.640028") << "inherited from the adaptation set";

    // Qualities are split by kind: the two video representations keep their manifest order, and
    // the audio one lands in its own list with its language as the title. Bit rates change from
    // bits to kilobits per second, 3000000 becoming 3000.
    const auto qualities = manifest.qualities(kManifest);
    ASSERT_EQ(qualities.videoQualities.size(), 2u);
    EXPECT_EQ(qualities.videoQualities[0].identifier, "hd");
    EXPECT_EQ(qualities.videoQualities[0].height, 1080);
    EXPECT_EQ(qualities.videoQualities[0].bitRate, 3000);
    ASSERT_EQ(qualities.audioOnlyQualities.size(), 1u);
    EXPECT_EQ(qualities.audioOnlyQualities[0].format, ZRVideoQuality::Format::m4a);
    EXPECT_EQ(qualities.audioOnlyQualities[0].title, "en");
}

TEST(DASHManifest, AnOpenTimelineRepeatsToTheEndOfThePeriod) {
    // A repeat count of -1 fills the rest of the period. Ten seconds hold 2.5 entries of four
    // seconds, and the started one counts, so there are three segments, numbered from startNumber
    // 0. The empty attributes leave the Period's duration as the only length.
    const auto manifest =
        ZRDASHManifest::parse(mpd(R"(<Period duration="PT10S"><AdaptationSet contentType="video">
      <Representation id="v" bandwidth="1" width="2" height="2">
        <SegmentTemplate timescale="1" media="$Number$.m4s" startNumber="0">
          <SegmentTimeline><S t="0" d="4" r="-1"/></SegmentTimeline></SegmentTemplate>
      </Representation></AdaptationSet></Period>)",
                                  ""),
                              kManifest);
    EXPECT_EQ(urlsOf(manifest.representations.at(0)),
              (Strings{"https://cdn.example/vod/title/0.m4s", "https://cdn.example/vod/title/1.m4s",
                       "https://cdn.example/vod/title/2.m4s"}));
}

TEST(DASHManifest, SegmentListsAndSegmentBaseNameTheirPieces) {
    // The set's "../media/" climbs out of /vod/title/ to /vod/media/. The third SegmentURL has a
    // range but no media link, so it addresses the base link itself, and since both ends of
    // 100-199 are included its length is 100.
    const auto manifest = ZRDASHManifest::parse(mpd(R"(<Period><AdaptationSet mimeType="video/mp4">
      <BaseURL>../media/</BaseURL>
      <Representation id="list" bandwidth="1" width="320" height="240">
        <SegmentList timescale="1" duration="2">
          <Initialization sourceURL="init.mp4"/>
          <SegmentURL media="s1.m4s"/><SegmentURL media="s2.m4s"/>
          <SegmentURL mediaRange="100-199"/>
        </SegmentList>
      </Representation>
      <Representation id="file" bandwidth="2" width="640" height="480">
        <BaseURL>whole.mp4</BaseURL><SegmentBase indexRange="700-900"><Initialization range="0-699"/></SegmentBase>
      </Representation>
    </AdaptationSet></Period>)"),
                                                kManifest);
    ASSERT_EQ(manifest.representations.size(), 2u);
    EXPECT_EQ(urlsOf(manifest.representations[0]),
              (Strings{"https://cdn.example/vod/media/init.mp4", "https://cdn.example/vod/media/s1.m4s",
                       "https://cdn.example/vod/media/s2.m4s", "https://cdn.example/vod/media/ 100+100"}));
    EXPECT_FALSE(manifest.representations[0].isSingleFile);
    // With SegmentBase the file is fetched whole: the index and initialization ranges add no
    // entries of their own, and the one segment carries no range.
    EXPECT_TRUE(manifest.representations[1].isSingleFile);
    EXPECT_EQ(urlsOf(manifest.representations[1]), (Strings{"https://cdn.example/vod/media/whole.mp4"}));
}

TEST(DASHManifest, WhatCannotBeDownloadedSaysWhy) {
    const std::string representation =
        R"(<Representation id="v" bandwidth="1" mimeType="video/mp4"><BaseURL>v.mp4</BaseURL></Representation>)";
    // Content protection counts on the adaptation set and on the representation alike. The second
    // case cuts the last 17 characters, the length of "</Representation>", to put the protection
    // element inside. A dynamic manifest and a second Period share one error number, and a
    // manifest with nothing but a text track has another.
    const std::pair<std::string, int> cases[] = {
        {mpd("<Period><AdaptationSet><ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>" +
             representation + "</AdaptationSet></Period>"),
         16},
        {mpd("<Period><AdaptationSet>" + representation.substr(0, representation.size() - 17) +
             "<ContentProtection/></Representation></AdaptationSet></Period>"),
         16},
        {mpd("<Period><AdaptationSet>" + representation + "</AdaptationSet></Period>",
             "type=\"dynamic\" availabilityStartTime=\"2020-01-01T00:00:00Z\""),
         11},
        {mpd("<Period><AdaptationSet>" + representation + "</AdaptationSet></Period><Period/>"), 11},
        {mpd("<Period><AdaptationSet mimeType=\"text/vtt\"><Representation "
             "id=\"t\"/></AdaptationSet></Period>"),
         2},
    };
    for (const auto& [text, kind] : cases) {
        // parse() has to succeed here, because the reason is read from its result. A throw would
        // end the test.
        const auto error = ZRDASHManifest::parse(text, kManifest).unsupportedError();
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->rawType(), kind) << text;
    }
    // These cannot yield a segment list, so they throw instead of reporting an unsupported kind.
    // They cover text that is no MPD, an unreadable number, an unknown template identifier, a
    // template with no length to count by, and a hundred million one-second segments, which go
    // beyond the default limits.
    const char* broken[] = {
        "",
        "not xml <",
        "<html/>",
        "<MPD><Period><AdaptationSet><Representation id=\"v\" "
        "bandwidth=\"lots\"/></AdaptationSet></Period></MPD>",
        "<MPD><Period><AdaptationSet><Representation id=\"v\"><SegmentTemplate media=\"$Nope$\" "
        "duration=\"1\"/>"
        "</Representation></AdaptationSet></Period></MPD>",
        "<MPD><Period><AdaptationSet><Representation id=\"v\"><SegmentTemplate media=\"$Number$\" "
        "duration=\"1\"/>"
        "</Representation></AdaptationSet></Period></MPD>",  // no duration to count segments by
        "<MPD mediaPresentationDuration=\"PT100000000S\"><Period><AdaptationSet><Representation id=\"v\">"
        "<SegmentTemplate media=\"$Number$\" "
        "duration=\"1\"/></Representation></AdaptationSet></Period></MPD>",
    };
    for (const char* text : broken) {
        EXPECT_THROW(ZRDASHManifest::parse(text, kManifest), ZRDASHManifest::ParseError) << text;
    }
}

namespace {

// Representations of one template that numbers `perRepresentation` segments each.
std::string numberedManifest(int representations, std::uint64_t perRepresentation) {
    std::string body =
        "<Period duration=\"PT" + std::to_string(perRepresentation) +
        "S\"><AdaptationSet mimeType=\"video/mp4\">"
        "<SegmentTemplate timescale=\"1\" duration=\"1\" media=\"$RepresentationID$/$Number$.m4s\"/>";
    for (int i = 0; i < representations; ++i) {
        body +=
            "<Representation id=\"r" + std::to_string(i) + "\" bandwidth=\"1\" width=\"2\" height=\"2\"/>";
    }
    return mpd(body + "</AdaptationSet></Period>", "type=\"static\"");
}

// Checks the error's type and its exact text, so a manifest refused for some other reason does not
// pass as too large. The failure message is cut to 400 characters to keep the output readable.
void expectTooLarge(const std::string& text,
                    const ZRDASHManifest::Limits& limits = ZRDASHManifest::Limits()) {
    try {
        ZRDASHManifest::parse(text, kManifest, limits);
        ADD_FAILURE() << "parsed: " << text.substr(0, 400);
    } catch (const ZRDASHManifest::ParseError& error) {
        EXPECT_EQ(error.error().type(), ZRError::ErrorType::unsupportedContent) << error.what();
        EXPECT_EQ(error.error().text(), "The DASH manifest lists more segments than can be downloaded.")
            << error.what();
    }
}

}  // namespace

TEST(DASHManifest, TheWholeManifestsSegmentsAreLimited) {
    // Each representation alone stays within the count; all of them together do not.
    const std::string many = numberedManifest(40, 2'000'000);
    EXPECT_LT(many.size(), 4096u);
    expectTooLarge(many);

    // The first limit is a number of segments, the second a number of bytes. Two representations
    // of 500 meet the limit of 1000 exactly and must still parse, while three of 400 make 1200 and
    // must not.
    const ZRDASHManifest::Limits count{1000, 256 << 20};
    const auto fits = ZRDASHManifest::parse(numberedManifest(2, 500), kManifest, count);
    ASSERT_EQ(fits.representations.size(), 2u);
    EXPECT_EQ(fits.representations[1].segments.size(), 500u);
    EXPECT_EQ(fits.representations[1].segments.back().url.absoluteString(),
              "https://cdn.example/vod/title/r1/500.m4s");
    expectTooLarge(numberedManifest(3, 400), count);
    // The memory the segments take, whatever their count.
    expectTooLarge(numberedManifest(3, 400), {2'000'000, 800 * sizeof(ZRSegmentedDownload::Segment)});
}

TEST(DASHManifest, NumbersOutOfRangeAreRefusedBeforeTheyBecomeCounts) {
    const auto representation = [](const std::string& segmentTemplate) {
        return "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">" +
               segmentTemplate + "</Representation></AdaptationSet>";
    };
    // Each case would go wrong if it were computed in 64 bits before being checked. Numbers 0 to
    // 18446744073709551615 are 2^64 segments, a count that wraps to zero, and a repeat of
    // 9223372036854775807 plus the entry itself is one more than a signed 64-bit integer holds.
    const std::string tooLong[] = {
        // A timescale that makes the period's count beyond any integer.
        mpd("<Period duration=\"PT100000S\">" +
            representation(
                R"(<SegmentTemplate timescale="18446744073709551615" duration="1" media="$Number$"/>)") +
            "</Period>"),
        // Numbers that span the whole range.
        mpd("<Period>" +
            representation(
                R"(<SegmentTemplate startNumber="0" endNumber="18446744073709551615" duration="1" media="$Number$"/>)") +
            "</Period>"),
        // An open timeline entry running to the end of a period at the same timescale.
        mpd("<Period duration=\"PT9999999999S\">" +
            representation(
                R"(<SegmentTemplate timescale="18446744073709551615" media="$Time$">)"
                R"(<SegmentTimeline><S t="0" d="1" r="-1"/></SegmentTimeline></SegmentTemplate>)") +
            "</Period>"),
        // A repeat count beyond any list.
        mpd("<Period>" +
            representation(R"(<SegmentTemplate media="$Time$"><SegmentTimeline>)"
                           R"(<S t="0" d="1" r="9223372036854775807"/></SegmentTimeline>)"
                           R"(</SegmentTemplate>)") +
            "</Period>"),
    };
    for (const auto& text : tooLong) {
        expectTooLarge(text);
    }
    // Durations beyond any period are no durations, and byte ranges must fit.
    for (const std::string& text : {"P1" + std::string(307, '0') + "Y", "P1" + std::string(50, '0') + "Y",
                                    std::string("PT10000000001S")}) {
        EXPECT_FALSE(ZRDASHManifest::parseDuration(text)) << text;
    }
    // Both ends of a byte range are included, so this one is 2^64 bytes long, one more than an
    // unsigned 64-bit length can hold.
    const std::string wholeRange =
        mpd("<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
            "<SegmentList><SegmentURL mediaRange=\"0-18446744073709551615\"/></SegmentList>"
            "</Representation></AdaptationSet></Period>");
    EXPECT_THROW(ZRDASHManifest::parse(wholeRange, kManifest), ZRDASHManifest::ParseError);
}

TEST(DASHManifest, LinksThatResolveToNoURLAreParseErrors) {
    // The broken link sits once at the top of the manifest, where a segment link is still to be
    // joined to it, and once on the representation, where it is the media link itself. Both places
    // must end in the same error.
    const std::string cases[] = {
        mpd("<BaseURL>h:/.//</BaseURL><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" "
            "bandwidth=\"1\"><SegmentList><SegmentURL media=\"a.m4s\"/></SegmentList></Representation>"
            "</AdaptationSet></Period>"),
        mpd("<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
            "<BaseURL>t:/.//##</BaseURL></Representation></AdaptationSet></Period>"),
    };
    for (const auto& text : cases) {
        try {
            ZRDASHManifest::parse(text, kManifest);
            ADD_FAILURE() << text;
        } catch (const ZRDASHManifest::ParseError& error) {
            EXPECT_EQ(error.error().text(), "The link does not lead to a DASH manifest.");
        }
    }
}
