/*
 * Checks how video qualities are named, saved, shown in a menu and chosen, with values made in
 * memory and no media files. The format tests pin the enum's raw numbers, the strings that lead to
 * them, and the way through JSON and back. The selection tests give lists of sizes, bit rates and
 * formats to ZRDownloadQualities::preferredIndex and compare the index it returns. The last test
 * goes through the shared preferences and a downloader, to show that the same choice is made when
 * a download is created.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/ZRVideoQuality.h"
#include "ZRCore/ZRPreferenceKey.h"

#include <nlohmann/json.hpp>

using namespace enginetest;
using Format = ZRVideoQuality::Format;
using Preference = ZRQualitySelectionPreference;

namespace {

class QualityFormat : public ::testing::Test {};
// Needs the engine's fixture because its last test changes shared preferences and makes
// downloaders; the format tests work on plain values and do without.
class QualitySelection : public EngineTest {};

// A width and height of 0 stand for an unknown size. MP4 is the default, so the format plays no
// part in a comparison unless a test names another.
ZRVideoQuality sized(int width, int height, int bitRate = 0, Format format = Format::mp4) {
    ZRVideoQuality quality;
    quality.width = width;
    quality.height = height;
    quality.bitRate = bitRate;
    quality.format = format;
    return quality;
}

}  // namespace

TEST_F(QualityFormat, MIMETypesAndExtensionsNameTheFormats) {
    // Raw numbers are written out instead of enum names, so that renumbering a format fails here.
    // Case, a leading dot and parameters after a semicolon must not matter: "VIDEO/MP4;
    // codecs=..." and ".MP4" both give 1.
    const std::pair<const char*, int> cases[] = {
        {"video/mp4", 1},
        {"VIDEO/MP4; codecs=\"avc1.42E01E\"", 1},
        {"mp4", 1},
        {".MP4", 1},
        {"audio/mp4", 2},
        {"m4a", 2},
        {"audio/mpeg", 3},
        {"audio/aac", 4},
        {"video/webm", 5},
        {"audio/ogg", 6},
        {"video/x-flv", 7},
        {"audio/wav", 8},
        {"video/quicktime", 9},
        {"mkv", 10},
        {"audio/flac", 11},
        {"avi", 12},
        {"video/mp2t", 13},
        {"m2ts", 13},
        {"3gp", 14},
        {"opus", 15},
        {"audio/webm", 16},
        {"m4v", 17},
        {"wmv", 18},
        {"mpg", 19},
        {"video/ogg", 20},
        {"f4v", 21},
        {"application/vnd.apple.mpegurl", 22},
        {"Application/X-MPEGURL", 22},
        {"m3u8", 22},
        {"application/dash+xml", 23},
        {"mpd", 23},
        {"image/gif", 24},
        {"jpeg", 25},
        {"jpg", 25},
        {"image/png", 26},
        // Nothing known: raw value 0.
        {"application/octet-stream", 0},
        {"text/html", 0},
        {"exe", 0},
        {"", 0},
        {"video/", 0},
    };
    for (const auto& [text, raw] : cases) {
        EXPECT_EQ(static_cast<int>(ZRVideoQuality::formatFromString(text)), raw) << text;
    }
}

TEST_F(QualityFormat, EveryKnownFormatHasAStringAndAnExtensionThatLeadBackToIt) {
    // 1 to 26 are known; the audio ones are those of the mask 0x1895c.
    for (int raw = 0; raw <= 27; ++raw) {
        const auto format = static_cast<Format>(raw);
        const bool known = raw >= 1 && raw <= 26;
        EXPECT_EQ(!ZRVideoQuality::stringValue(format).empty(), known) << raw;
        // Bit n of the mask stands for raw value n; the set ones are 2, 3, 4, 6, 8, 11, 15 and 16.
        // For 11 the shift gives 49, which is odd, so it is audio; for 1 it gives 50350, which is
        // even, so it is not.
        EXPECT_EQ(ZRVideoQuality::isAudioFormat(format), raw <= 16 && ((0x1895c >> raw) & 1)) << raw;
        if (known) {
            // Two formats cannot share an extension, or one would lead back to the other: 16, the
            // audio form of WebM, has to have one that does not give 5.
            EXPECT_EQ(ZRVideoQuality::formatFromString(ZRVideoQuality::pathExtension(format)), format) << raw;
        }
    }
    EXPECT_EQ(ZRVideoQuality::stringValue(Format::m4a), "M4A");
    EXPECT_EQ(ZRVideoQuality::stringValue(Format::mp3), "MP3");
    EXPECT_EQ(ZRVideoQuality::stringValue(Format::mp4), "MP4");
}

TEST_F(QualityFormat, QualitiesSurviveTheSavedQueueAndStayHLSQualities) {
    ZRHLSQuality variant(*URL::fromString("https://cdn.example/v/720.m3u8"));
    variant.width = 1280;
    variant.height = 720;
    variant.bitRate = 2500;
    variant.codecs = "avc1.64001f,mp4a.40.2";
    variant.isLiveStream = true;
    variant.additionalHeaderFields = {{"Origin", "https://example.com"}};
    ZRHLSQuality audio(*URL::fromString("https://cdn.example/a/en.m3u8"));
    audio.format = Format::m4a;
    audio.title = "English";
    variant.externalAudioQualities.push_back(audio);

    // Kept as a plain ZRVideoQuality, it is still an HLS quality.
    const ZRVideoQuality stored = variant;
    EXPECT_TRUE(stored.isHLSQuality());
    EXPECT_FALSE(sized(1, 1).isHLSQuality());

    // Goes through text and not just a JSON object, as a saved queue does.
    const auto decoded = ZRVideoQuality::decoded(nlohmann::json::parse(stored.encoded().dump()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, stored);
    EXPECT_EQ(decoded->externalAudioQualities.at(0).title, "English");

    // All three are valid JSON, so parse does not throw; it is decoded() that has to cope. It may
    // return nothing or a quality with defaults: format 99 becomes unknown, a width of -5 becomes
    // 0, and the bad address is left out.
    for (const char* bad : {"[]", "null", "{\"format\": 99, \"width\": -5, \"url\": \"not a url\"}"}) {
        const auto odd = ZRVideoQuality::decoded(nlohmann::json::parse(bad));
        if (odd) {
            EXPECT_EQ(odd->format, Format::unknown) << bad;
            EXPECT_EQ(odd->width, 0) << bad;
            EXPECT_FALSE(odd->url) << bad;
        }
    }
}

TEST_F(QualityFormat, MenuTitlesShowFormatSizeRateAndLive) {
    ZRVideoQuality quality = sized(1920, 1080, 4500);
    quality.isLiveStream = true;
    using Pieces = std::vector<std::pair<std::string, bool>>;
    // Each piece carries a flag, true for the format and for LIVE and false for the details
    // between them. The order is part of what is checked.
    EXPECT_EQ(quality.menuTitleComponents(),
              (Pieces{{"MP4", true}, {"1920x1080", false}, {"4500 kbit/s", false}, {"LIVE", true}}));
    // With a size of 0 by 0 there is no size piece; the title stands in its place.
    ZRVideoQuality audio = sized(0, 0, 128, Format::m4a);
    audio.title = "Deutsch";
    EXPECT_EQ(audio.menuTitleComponents(),
              (Pieces{{"M4A", true}, {"Deutsch", false}, {"128 kbit/s", false}}));
}

TEST_F(QualitySelection, ThePreferencePicksTheQuality) {
    // Out of order on purpose; heights 144 to 2160 and one portrait video.
    const std::vector<ZRVideoQuality> ladder = {
        sized(1280, 720, 2500),  sized(256, 144, 100), sized(3840, 2160, 16000), sized(640, 360, 800),
        sized(1920, 1080, 4500), sized(426, 240, 300), sized(854, 480, 1200)};
    struct Case {
        Preference preference;
        int height;
    };
    const Case cases[] = {
        {Preference::best, 2160},      {Preference::uhd4K, 2160}, {Preference::fullHD1080, 1080},
        {Preference::hd720, 720},      {Preference::sd480, 480},  {Preference::sd360, 360},
        {Preference::low240, 240},     {Preference::low144, 144}, {Preference::worst, 144},
        {Preference::customSize, 480},  // 900x500 below
    };
    for (const auto& c : cases) {
        ZRDownloadQualities::SelectionRules rules;
        rules.preference = c.preference;
        // Set in every round, but it matters for customSize alone. 854x480 fits into 900x500 and
        // 1280x720 does not, so 480 is the answer.
        rules.customSizeLimit = {900, 500};
        // The index refers to the list as it was passed in, unsorted, and is empty when there is
        // nothing to choose, so it is checked before use.
        const auto index = ZRDownloadQualities::preferredIndex(ladder, rules);
        ASSERT_TRUE(index) << static_cast<int>(c.preference);
        EXPECT_EQ(ladder[*index].height, c.height) << static_cast<int>(c.preference);
    }

    // Nothing small enough: the smallest there is. A portrait video counts by its shorter side.
    ZRDownloadQualities::SelectionRules rules;
    rules.preference = Preference::low144;
    EXPECT_EQ(*ZRDownloadQualities::preferredIndex({sized(1280, 720), sized(640, 360)}, rules), 1u);
    // The shorter sides are 1080 and 720, so the second one fits. The rule stays in force for the
    // next check, where 1080 is again too large.
    rules.preference = Preference::hd720;
    EXPECT_EQ(*ZRDownloadQualities::preferredIndex({sized(1080, 1920), sized(720, 1280)}, rules), 1u);
    // Of unknown size and nothing known to fit: the one of unknown size, by its bit rate.
    EXPECT_EQ(
        *ZRDownloadQualities::preferredIndex({sized(1920, 1080), sized(0, 0, 500), sized(0, 0, 900)}, rules),
        2u);
    EXPECT_FALSE(ZRDownloadQualities::preferredIndex({}, rules));
}

TEST_F(QualitySelection, MP4IsForcedOrPreferred) {
    const std::vector<ZRVideoQuality> formats = {sized(1920, 1080, 5000, Format::webm),
                                                 sized(1920, 1080, 4000), sized(1280, 720, 2000),
                                                 sized(2560, 1440, 9000, Format::webm)};
    ZRDownloadQualities::SelectionRules rules;
    // With default rules the largest size wins, whatever its format: the 1440 line WebM.
    EXPECT_EQ(*ZRDownloadQualities::preferredIndex(formats, rules), 3u);
    rules.preferMP4 = true;
    // Rules out the 1440 line entry and leaves two of equal size. Preferring MP4 then outweighs
    // the WebM's higher bit rate, 5000 against 4000.
    rules.preference = Preference::fullHD1080;
    EXPECT_EQ(*ZRDownloadQualities::preferredIndex(formats, rules), 1u) << "MP4 before WebM of the same size";
    rules.preferMP4 = false;
    EXPECT_EQ(*ZRDownloadQualities::preferredIndex(formats, rules), 0u) << "else the higher bit rate";
    rules.preference = Preference::best;
    // Forcing drops both WebM entries before sizes are compared, so best means 1080 and no longer
    // 1440.
    rules.forceMP4 = true;
    EXPECT_EQ(*ZRDownloadQualities::preferredIndex(formats, rules), 1u) << "only MP4 when forced";
    EXPECT_EQ(*ZRDownloadQualities::preferredIndex({sized(640, 360, 0, Format::webm)}, rules), 0u)
        << "forcing MP4 where there is none still picks one";
}

TEST_F(QualitySelection, ADownloadMadeWithQualitiesStartsWithThePreferredOne) {
    ZRPreferences::shared().set(ZRCorePreferences::qualitySelectionPreference, Preference::sd480);
    ZRDownloadQualities qualities;
    // The match is in the middle, so taking the first or the last entry would fail the test.
    qualities.videoQualities = {sized(1920, 1080), sized(854, 480), sized(426, 240)};
    auto download = HLSDirectDownloader::make(url("https://example.com/a.m3u8"), qualities);
    ASSERT_TRUE(download->selectedQuality());
    EXPECT_EQ(download->selectedQuality()->height, 480);

    ZRDownloadQualities audioOnly;
    // Sound has no size to compare, so the highest bit rate wins, even though the preference still
    // asks for 480 lines.
    audioOnly.audioOnlyQualities = {sized(0, 0, 64, Format::m4a), sized(0, 0, 192, Format::m4a),
                                    sized(0, 0, 128, Format::m4a)};
    auto sound = HLSDirectDownloader::make(url("https://example.com/b.m3u8"), audioOnly);
    ASSERT_TRUE(sound->selectedQuality());
    EXPECT_EQ(sound->selectedQuality()->bitRate, 192);
    EXPECT_FALSE(HLSDirectDownloader::make(url("https://example.com/c.m3u8"), ZRDownloadQualities::empty())
                     ->selectedQuality());
}
