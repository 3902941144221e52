/*
 * Checks how lists of preferred texts choose subtitle tracks and sound renditions, first on plain
 * lists of tracks and then on a real stream from a local server. The first tests set the shared
 * preferences, call the selection functions directly and compare the outcome with indices into one
 * table of tracks. Another encodes a variant and decodes it again, to see that a rendition's
 * language is kept. The network fixture serves a stream with two sound renditions, and its test
 * tells from the requested segments which of them was downloaded.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/ZRHLSReader.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "LumoraCore/ZRTrackSelection.h"
#include "testkit/TestServer.h"

#include <algorithm>

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using Texts = std::vector<std::string>;
using Indices = std::vector<std::size_t>;
namespace fs = std::filesystem;

namespace {

class TrackSelectionTest : public EngineTest {};

// Subtitle tracks and sound renditions are known by the same labels; one
// list of preferred texts picks among either.
struct Track {
    // Either field may be null, for a track that does not state its language or its title.
    const char* language;
    const char* title;
};
// The cases below name tracks by their position here, so a new track belongs at the end. The rows
// cover a tag with a hyphen, one with an underscore, a missing language, a missing title and an
// undetermined language.
const Track kTracks[] = {
    {"en-US", "English"}, {"de", "Deutsch"},   {nullptr, "English (Commentary)"},
    {"pt_BR", nullptr},   {"und", "Original"},
};

std::optional<std::string> text(const char* value) {
    // A std::string must not be built from a null pointer, so null becomes an empty optional
    // first.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST_F(TrackSelectionTest, PreferredTextsPickSubtitleAndSoundTracksAlike) {
    // Both lists are filled in table order, so one index means the same track in either and a case
    // needs a single expected result.
    std::vector<ZRSubtitleQuality> subtitles;
    std::vector<ZRVideoQuality> sounds;
    for (std::size_t i = 0; i < std::size(kTracks); ++i) {
        const std::string number = std::to_string(i);
        subtitles.push_back(ZRSubtitleQuality{url("https://cdn.example/" + number + ".vtt"),
                                              text(kTracks[i].title), ZRSubtitleFormat::webVTT,
                                              text(kTracks[i].language)});
        ZRHLSQuality sound(url("https://cdn.example/" + number + ".m3u8"));
        sound.identifier = "aud/" + number;
        sound.title = text(kTracks[i].title);
        sound.language = text(kTracks[i].language);
        sounds.push_back(sound);
    }
    struct Case {
        std::string name;
        Texts entries;
        Indices picked;  // the tracks the earliest matching entry picks
    };
    // With "en", track 0 matches through the primary language of en-US and track 2 through its
    // title, as it has no language. With "fr", "pt-BR", "de", the first entry matches nothing and
    // the second matches pt_BR, so track 3 is picked and "de" no longer counts. Titles match from
    // their beginning only, which is why "Commentary" finds nothing.
    const Case cases[] = {
        {"no entries", {}, {}},
        {"no entry matches", {"fr", "Français"}, {}},
        {"a language code", {"de"}, {1}},
        {"case and spaces do not count", {"  DE "}, {1}},
        {"the primary language of a tag, and titles it begins", {"en"}, {0, 2}},
        {"the whole tag", {"en-us"}, {0}},
        {"an underscore tag", {"pt"}, {3}},
        {"a title's beginning, every such track", {"english"}, {0, 2}},
        {"the earliest entry that matches wins", {"fr", "pt-BR", "de"}, {3}},
        {"an empty entry matches nothing", {"", "Original"}, {4}},
        {"a whole title", {"Deutsch"}, {1}},
        {"no match in the middle of a title", {"Commentary"}, {}},
    };
    auto& preferences = ZRPreferences::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.set(ZRCorePreferences::automaticSubtitleSelectionTitles, c.entries);
        preferences.set(ZRCorePreferences::automaticAudioSelectionTitles, c.entries);
        EXPECT_EQ(ZRTrackSelection::preferredAudioTracks(sounds), c.picked);
        // Sound selection returns every track the winning entry matches, while the automatic
        // subtitle is one track, the first of them.
        const auto automatic = ZRSubtitleSelection::automaticTrack(subtitles);
        if (c.picked.empty()) {
            EXPECT_FALSE(automatic);
        } else {
            // An empty optional compares unequal to a track, so a missing choice fails here
            // without being dereferenced.
            EXPECT_EQ(automatic, subtitles[c.picked.front()]);
        }
    }
    // The audio list never picks subtitles, nor the other way round.
    preferences.set(ZRCorePreferences::automaticSubtitleSelectionTitles, Texts{"de"});
    preferences.set(ZRCorePreferences::automaticAudioSelectionTitles, Texts{});
    EXPECT_TRUE(ZRTrackSelection::preferredAudioTracks(sounds).empty());
    EXPECT_EQ(ZRSubtitleSelection::automaticTrack(subtitles), subtitles[1]);
}

TEST_F(TrackSelectionTest, TheModeDecidesWhichSubtitlesAreKept) {
    std::vector<ZRSubtitleQuality> tracks;
    for (std::size_t i = 0; i < std::size(kTracks); ++i) {
        tracks.push_back(ZRSubtitleQuality{url("https://cdn.example/" + std::to_string(i) + ".vtt"),
                                           text(kTracks[i].title), ZRSubtitleFormat::webVTT,
                                           text(kTracks[i].language)});
    }
    struct Case {
        std::string name;
        bool downloads;
        ZRSubtitleDownloadMode mode;
        std::optional<std::size_t> selected;
        Indices kept;
    };
    // The preferred texts are "English" and "de". Unlike the automatic choice, every entry counts
    // here: "English" matches 0 and 2, "de" matches 1, and the result follows track order, 0, 1,
    // 2, not entry order. The selected track moves to the front and is not repeated, so selecting
    // 1 gives 1, 0, 2. In single mode the preferred texts add nothing, even when no track is
    // selected.
    const Case cases[] = {
        {"single: the chosen track", true, ZRSubtitleDownloadMode::single, 4, {4}},
        {"single: none chosen", true, ZRSubtitleDownloadMode::single, std::nullopt, {}},
        {"multiple: the chosen one first, then every preferred one",
         true,
         ZRSubtitleDownloadMode::multiple,
         4,
         {4, 0, 1, 2}},
        {"multiple: no repeat of the chosen one", true, ZRSubtitleDownloadMode::multiple, 1, {1, 0, 2}},
        {"multiple: none chosen", true, ZRSubtitleDownloadMode::multiple, std::nullopt, {0, 1, 2}},
        {"subtitles off", false, ZRSubtitleDownloadMode::multiple, 1, {}},
    };
    auto& preferences = ZRPreferences::shared();
    preferences.set(ZRCorePreferences::automaticSubtitleSelectionTitles, Texts{"English", "de"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.set(ZRCorePreferences::downloadsSubtitles, c.downloads);
        preferences.set(ZRCorePreferences::subtitleDownloadMode, c.mode);
        std::vector<ZRSubtitleQuality> expected;
        // Built in the order the case lists, because the comparison below is sensitive to order as
        // well as to content.
        for (const auto index : c.kept) {
            expected.push_back(tracks[index]);
        }
        EXPECT_EQ(ZRSubtitleSelection::tracksToSave(
                      tracks, c.selected ? std::optional(tracks[*c.selected]) : std::nullopt),
                  expected);
    }
}

TEST_F(TrackSelectionTest, ARenditionsLanguageSurvivesTheQueueFile) {
    ZRHLSQuality variant(url("https://cdn.example/v.m3u8"));
    ZRHLSQuality sound(url("https://cdn.example/de.m3u8"));
    sound.title = "Deutsch";
    sound.language = "de";
    variant.externalAudioQualities.push_back(sound);
    const auto decoded = ZRVideoQuality::decoded(variant.encoded());
    ASSERT_TRUE(decoded);
    // Decoding yields the base type, so the variant is compared through its base as well.
    EXPECT_EQ(*decoded, static_cast<const ZRVideoQuality&>(variant));
    ASSERT_EQ(decoded->externalAudioQualities.size(), 1u);
    // Checks the language directly, so the test does not depend on which fields the equality
    // operator compares.
    EXPECT_EQ(decoded->externalAudioQualities[0].language, "de");
}

// ---- A stream with sound in two languages ----

class TrackSelectionNet : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        makeController();
        // One video variant, its sound as two renditions: English (the default) and German.
        const fs::path alternate = media.alternateAudio();
        // Both renditions are served from the same audio folder, so the sound itself cannot tell
        // them apart; only the requested path can. The addresses in the playlist are relative to
        // /two/master.m3u8, so "de/index.m3u8" leads to /two/de/index.m3u8.
        serveFolder(server, alternate / "video", "/two/video");
        serveFolder(server, alternate / "audio", "/two/en");
        serveFolder(server, alternate / "audio", "/two/de");
        server.serve("/two/master.m3u8",
                     "#EXTM3U\n"
                     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
                     "URI=\"en/index.m3u8\"\n"
                     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",LANGUAGE=\"de\","
                     "URI=\"de/index.m3u8\"\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,CODECS=\"avc1.64000d,mp4a.40.2\","
                     "AUDIO=\"aud\"\n"
                     "video/index.m3u8\n",
                     "application/vnd.apple.mpegurl");
    }

    // Counts requests for media segments only, so loading a rendition's playlist does not count as
    // downloading its sound.
    std::size_t segmentsUnder(const std::string& prefix) const {
        const auto all = server.requests();
        return std::count_if(all.begin(), all.end(), [&](const testkit::TestServer::Request& request) {
            // rfind with position 0 tests for a prefix. The length check has to come before the
            // compare, since size() - 3 is unsigned and would wrap around for a shorter path.
            return request.path.rfind(prefix, 0) == 0 && request.path.size() > 3 &&
                   request.path.compare(request.path.size() - 3, 3, ".ts") == 0;
        });
    }

    Media media;
    testkit::TestServer server;
};

TEST_F(TrackSelectionNet, TheSoundOfAStreamFollowsThePreferredAudioTexts) {
    struct Case {
        std::string name;
        Texts entries;
        std::string fetched;
        std::string leftAlone;
    };
    // "fr" matches neither rendition, so "deutsch" decides, matching the name Deutsch regardless
    // of case. With no entries or no match, the rendition marked DEFAULT=YES is used.
    const Case cases[] = {
        {"no preference: the default rendition", {}, "/two/en/", "/two/de/"},
        {"a language", {"de"}, "/two/de/", "/two/en/"},
        {"a title after an entry that matches nothing", {"fr", "deutsch"}, "/two/de/", "/two/en/"},
        {"nothing matches: the default rendition", {"ja"}, "/two/en/", "/two/de/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRPreferences::shared().set(ZRCorePreferences::automaticAudioSelectionTitles, c.entries);
        server.clearRequests();
        controller->processLinks({url(server.url("/two/master.m3u8"))});
        // Waits for a queued download as well as for the end of link processing. This relies on an
        // empty queue at the start of each case, or the count would already be satisfied by an
        // older download.
        ASSERT_TRUE(waitFor(
            [&] { return controller->numberOfDownloaders() >= 1 && !controller->isProcessingLinks(); }));
        auto download = controller->downloaders().back();
        ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
        ASSERT_FALSE(download->error()) << download->error()->description();
        EXPECT_GT(segmentsUnder(c.fetched), 0u);
        EXPECT_EQ(segmentsUnder(c.leftAlone), 0u);
        // Requested segments alone do not prove that the sound reached the result, so the finished
        // file is probed for an audio track.
        EXPECT_TRUE(probe(download->fileURL()->fileSystemPath()).hasAudio);
        // Empties the queue, which the wait at the top of the next case depends on.
        controller->removeDownloaders(controller->downloaders());
    }
}

}  // namespace
