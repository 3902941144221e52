/*
 * Runs the HLS playlist reader against a local HTTP server and checks which qualities, renditions
 * and subtitle tracks come out. A test first puts playlists on the fixture's server, then calls
 * the read helper, which turns a path into a link and blocks until extraction on a worker thread
 * ends. The expectations look at the returned qualities and, where the fetches themselves matter,
 * at the requests the server recorded. Playlists have to be served before the read, since the
 * reader fetches them during that call.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/ZRHLSReader.h"
#include "testkit/TestServer.h"

#include <future>

using namespace enginetest;
using namespace streamfixtures;
using testkit::TestServer;

namespace {

class HLSReaderNet : public EngineTest {
protected:
    // The reader blocks: it runs on a worker, as its callers run it.
    ZRDownloadQualities read(const std::string& path, ZRHLSReader::RequestModifier modifier = {},
                             bool disableHEADing = false, bool disableUserAudioSelection = false,
                             bool disableSubtitlesCheck = false) {
        const URL link = url(path.rfind("http", 0) == 0 ? path : server.url(path));
        // The launch policy forces a separate thread, and get() waits for it, so the locals
        // captured by reference outlive the work.
        return std::async(std::launch::async,
                          [&] {
                              return ZRHLSReader::extractQualities(link, nullptr, modifier, disableHEADing,
                                                                   disableUserAudioSelection,
                                                                   disableSubtitlesCheck);
                          })
            .get();
    }

    Media media;
    // GoogleTest builds a new fixture object for each test, so each one starts with a server of
    // its own.
    TestServer server;
};

}  // namespace

TEST_F(HLSReaderNet, AMasterPlaylistGivesItsVariantsRenditionsAndSubtitleTracks) {
    serveFolder(server, media.vod(), "/vod");
    serveFolder(server, media.alternateAudio(), "/alt");
    server.serve("/subs/en.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n", "text/vtt");
    // Names a single segment, en.vtt, which resolves to /subs/en.vtt: that file, not this
    // playlist, is the expected track address.
    server.serve("/subs/en.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nen.vtt\n#EXT-X-ENDLIST\n",
                 "application/vnd.apple.mpegurl");
    server.serve("/subs/long.m3u8",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.vtt\n#EXTINF:2,\nb.vtt\n#EXT-X-ENDLIST\n",
                 "application/vnd.apple.mpegurl");
    // The extended copy is served beside the original because its links are relative:
    // "../subs/en.m3u8" read from /vod/with-subs.m3u8 gives /subs/en.m3u8, and the variants still
    // resolve below /vod.
    std::string master = testkit::readFile(media.vod() / "master.m3u8");
    master +=
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",LANGUAGE=\"en\",URI=\"../subs/"
        "en.m3u8\"\n";
    master += "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Long\",URI=\"../subs/long.m3u8\"\n";
    server.serve("/vod/with-subs.m3u8", master, "application/vnd.apple.mpegurl");

    const auto qualities = read("/vod/with-subs.m3u8");
    ASSERT_EQ(qualities.videoQualities.size(), 3u);
    // Order counts: entry i must have the size at i and the address of folder v<i>, so 320x240
    // belongs to v0 and 96x72 to v2.
    const int sizes[][2] = {{320, 240}, {160, 120}, {96, 72}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& quality = qualities.videoQualities[i];
        EXPECT_TRUE(quality.isHLSQuality());
        EXPECT_EQ(quality.width, sizes[i][0]);
        EXPECT_EQ(quality.height, sizes[i][1]);
        EXPECT_GT(quality.bitRate, 0);
        EXPECT_NE(quality.codecs.find("avc1"), std::string::npos);
        EXPECT_FALSE(quality.isLiveStream);
        EXPECT_EQ(quality.url->absoluteString(), server.url("/vod/v" + std::to_string(i) + "/index.m3u8"));
    }
    EXPECT_GT(qualities.videoQualities[0].bitRate, qualities.videoQualities[2].bitRate);
    // One subtitle file is a track; a playlist of several files is left out.
    ASSERT_EQ(qualities.subtitleQualities.size(), 1u);
    EXPECT_EQ(qualities.subtitleQualities[0].url.absoluteString(), server.url("/subs/en.vtt"));
    EXPECT_EQ(qualities.subtitleQualities[0].title, "English");
    // Same playlist with only the last flag changed, so the empty list comes from the flag and not
    // from the data.
    EXPECT_TRUE(read("/vod/with-subs.m3u8", {}, false, false, true).subtitleQualities.empty());

    // A variant whose sound is a rendition of its own.
    const auto alternate = read("/alt/master.m3u8");
    ASSERT_EQ(alternate.videoQualities.size(), 1u);
    ASSERT_EQ(alternate.videoQualities[0].externalAudioQualities.size(), 1u);
    EXPECT_EQ(alternate.videoQualities[0].externalAudioQualities[0].url->absoluteString(),
              server.url("/alt/audio/index.m3u8"));
    ASSERT_EQ(alternate.audioOnlyQualities.size(), 1u) << "the rendition is also its own audio-only variant";
    EXPECT_EQ(alternate.audioOnlyQualities[0].format, ZRVideoQuality::Format::m4a);
}

TEST_F(HLSReaderNet, AMediaPlaylistAloneIsOneQualityLiveWhenItHasNoEnd) {
    serveFolder(server, media.vod(), "/vod");
    const auto vod = read("/vod/v1/index.m3u8");
    ASSERT_EQ(vod.videoQualities.size(), 1u);
    EXPECT_TRUE(vod.videoQualities[0].isHLSQuality());
    EXPECT_FALSE(vod.videoQualities[0].isLiveStream);
    EXPECT_EQ(vod.videoQualities[0].url->absoluteString(), server.url("/vod/v1/index.m3u8"));

    // Without an EXT-X-ENDLIST tag more segments may follow, which is what marks a stream as live.
    // The segment a.ts is not served, so the answer has to come from the playlist alone.
    server.serve("/live/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n",
                 "application/vnd.apple.mpegurl");
    // A master playlist does not say whether it is live, so the reader has to open the variant,
    // here /live/index.m3u8, to know.
    server.serve("/live/master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000,RESOLUTION=64x48\nindex.m3u8\n",
                 "application/vnd.apple.mpegurl");
    EXPECT_TRUE(read("/live/index.m3u8").videoQualities.at(0).isLiveStream);
    EXPECT_TRUE(read("/live/master.m3u8").videoQualities.at(0).isLiveStream) << "one variant tells for all";
    // The two reads above fetched /live/index.m3u8 themselves; without clearing them the check for
    // no request would fail.
    server.clearRequests();
    EXPECT_FALSE(read("/live/master.m3u8", {}, true).videoQualities.at(0).isLiveStream);
    EXPECT_TRUE(server.requests("/live/index.m3u8").empty()) << "not looked into";
}

TEST_F(HLSReaderNet, EveryRequestGoesThroughTheModifier) {
    serveFolder(server, media.vod(), "/vod");
    const auto qualities = read("/vod/master.m3u8", [](ZRHTTPClient::Request& request) {
        request.headers.set("Origin", "https://page.example");
        request.headers.set("Referer", "https://page.example/watch");
    });
    EXPECT_EQ(qualities.videoQualities.size(), 3u);
    const auto requests = server.requests();
    // Keeps the loop below from passing on an empty list, or on the master's request alone.
    ASSERT_GE(requests.size(), 2u) << "the master and one variant";
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Origin"), "https://page.example") << request.path;
        EXPECT_EQ(request.header("Referer"), "https://page.example/watch") << request.path;
    }
}

TEST_F(HLSReaderNet, WhatIsNoPlaylistGivesNoQualities) {
    server.respond("/gone.m3u8", 404);
    server.serve("/page.m3u8", "<html><body>Sign in</body></html>", "text/html");
    // The variant's tag is not followed by an address line, so there is nothing to play.
    server.serve("/empty.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "application/vnd.apple.mpegurl");
    server.serve("/drm.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n#EXTINF:1,\na.ts\n",
                 "application/vnd.apple.mpegurl");
    for (const std::string path : {"/gone.m3u8", "/page.m3u8", "/empty.m3u8", "/drm.m3u8", "/missing"}) {
        EXPECT_TRUE(read(path).isEmpty()) << path;
    }
    EXPECT_TRUE(read("http://127.0.0.1:1/none.m3u8").isEmpty());
    EXPECT_TRUE(read("ftp://127.0.0.1/a.m3u8").isEmpty());

    // extractQualities reports a failure as an empty result. readQualities returns a variant that
    // can hold the error, so the reason can be checked; it needs its own worker because the read
    // helper wraps only the other call.
    const auto error = std::async(std::launch::async, [&] {
                           return ZRHLSReader::readQualities(url(server.url("/drm.m3u8")), {});
                       }).get();
    ASSERT_TRUE(std::holds_alternative<ZRError>(error));
    EXPECT_EQ(std::get<ZRError>(error).rawType(), 16);
}
