/*
 * Downloads DASH streams from a local server and probes the finished files for duration, tracks
 * and size. One set of segments is served under several manifests, each addressing them in another
 * way, so a wrong URL shows up as a failed or shortened download. Other tests cover the choice of
 * representation, the refusal of manifests that cannot be downloaded, and what a pause keeps. The
 * tests also read the server's request log, since a good file alone does not show that nothing
 * unneeded was fetched.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCore/ZRString.h"
#include "testkit/TestServer.h"

#include <pugixml.hpp>

#include <algorithm>

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

// The start times ffmpeg's timeline gives a representation's segments.
std::vector<std::uint64_t> timelineOf(const std::string& mpd, const std::string& representation) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(mpd.c_str()));
    std::vector<std::uint64_t> times;
    std::uint64_t time = 0;
    for (auto node : document.select_nodes(("//Representation[@id='" + representation + "']//S").c_str())) {
        const auto s = node.node();
        // A start time is given only where the timeline sets one; without it a segment begins
        // where the one before ended, so the running time carries on.
        if (s.attribute("t")) {
            time = s.attribute("t").as_ullong();
        }
        const std::uint64_t d = s.attribute("d").as_ullong();
        // The attribute counts repeats after the first segment, so the loop runs once more than
        // its value. With t=0, d=1000 and r=2 the times are 0, 1000 and 2000, and an element with
        // only d=500 after that starts at 3000.
        const int repeat = s.attribute("r").as_int(0);
        for (int i = 0; i <= repeat; ++i) {
            times.push_back(time);
            time += d;
        }
    }
    return times;
}

// Gives the name that the pattern $Number%05d$ leads to: representation 0 and number 3 make
// chunk-stream0-00003.m4s.
std::string chunk(const std::string& representation, int number) {
    char name[64];
    std::snprintf(name, sizeof name, "chunk-stream%s-%05d.m4s", representation.c_str(), number);
    return name;
}

class DASHDownloadNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        makeController();
    }

    // Processes one link and waits until the queue has an entry and link processing is over. It
    // returns the last entry, or null when there is none, so a test that loops clears the queue
    // between rounds; otherwise an old entry would satisfy the wait.
    ZRDownloadsController::Downloader processed(const std::string& link) {
        controller->processLinks({url(link)});
        EXPECT_TRUE(waitFor(
            [&] { return controller->numberOfDownloaders() >= 1 && !controller->isProcessingLinks(); }));
        const auto all = controller->downloaders();
        return all.empty() ? nullptr : all.back();
    }

    // An empty path stands for a download that has no file yet.
    static fs::path fileOf(const ZRDownloadsController::Downloader& download) {
        auto file = download->fileURL();
        return file ? file->fileSystemPath() : fs::path();
    }

    void serveManifest(const std::string& path, const std::string& text) {
        server.serve(path, text, "application/dash+xml");
    }

    Media media;
    TestServer server;
};

// A finished presentation of four seconds. The number manifest has no list of segments, so their
// count follows from this duration.
constexpr const char* kHeader = R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT4.0S" minBufferTime="PT2.0S">
)";

}  // namespace

TEST_F(DASHDownloadNet, EveryKindOfSegmentAddressingDownloadsVideoAndSound) {
    const fs::path dash = media.dash();
    const fs::path tracks = media.tracks();
    serveFolder(server, dash, "/dash/ffmpeg");
    const std::string ffmpegManifest = testkit::readFile(dash / "manifest.mpd");

    // $Number$ with a duration, $Bandwidth$ in the path.
    for (const auto& [id, bandwidth] :
         {std::pair<std::string, std::string>{"0", "300000"}, {"1", "100000"}, {"2", "64000"}}) {
        // The files are served under a folder named after the bandwidth, such as
        // b300000/init-stream0.m4s, so they are only found if $Bandwidth$ is filled in for the
        // right representation.
        server.serveFile("/dash/number/b" + bandwidth + "/init-stream" + id + ".m4s",
                         dash / ("init-stream" + id + ".m4s"));
        for (int n = 1; n <= 4; ++n) {
            server.serveFile("/dash/number/b" + bandwidth + "/" + chunk(id, n), dash / chunk(id, n));
        }
    }
    // A segment lasts its duration divided by the timescale: 1000/1000 for video and 44100/44100
    // for sound, so one second each, and four seconds need the numbers 1 to 4. The video template
    // stands on the adaptation set and is inherited by both representations, while the sound has
    // its template inside the representation.
    serveManifest("/dash/number/manifest.mpd", std::string(kHeader) + R"(
  <Period id="0">
    <AdaptationSet contentType="video" mimeType="video/mp4">
      <SegmentTemplate timescale="1000" duration="1000" startNumber="1"
          initialization="b$Bandwidth$/init-stream$RepresentationID$.m4s"
          media="b$Bandwidth$/chunk-stream$RepresentationID$-$Number%05d$.m4s"/>
      <Representation id="0" codecs="avc1.42c00d" bandwidth="300000" width="320" height="240"/>
      <Representation id="1" codecs="avc1.42c00c" bandwidth="100000" width="160" height="120"/>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/mp4">
      <Representation id="2" codecs="mp4a.40.2" bandwidth="64000">
        <SegmentTemplate timescale="44100" duration="44100" startNumber="1"
            initialization="b$Bandwidth$/init-stream$RepresentationID$.m4s"
            media="b$Bandwidth$/chunk-stream$RepresentationID$-$Number%05d$.m4s"/>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>)");

    // $Time$ over ffmpeg's own timeline.
    std::string timed = ffmpegManifest;
    // The initialization names do not contain this pattern and stay as they are; only the media
    // names now carry a start time.
    timed = ZRString::replacingOccurrences(timed, "$Number%05d$", "$Time$");
    for (const std::string id : {"0", "2"}) {
        server.serveFile("/dash/time/init-stream" + id + ".m4s", dash / ("init-stream" + id + ".m4s"));
        const auto times = timelineOf(ffmpegManifest, id);
        // One start time for each of the four chunks, or the pairing by position below would be
        // off.
        ASSERT_EQ(times.size(), 4u);
        for (std::size_t i = 0; i < times.size(); ++i) {
            // The list counts from 0 and the chunks from 1, so the second start time leads to
            // chunk 00002.
            server.serveFile("/dash/time/chunk-stream" + id + "-" + std::to_string(times[i]) + ".m4s",
                             dash / chunk(id, static_cast<int>(i) + 1));
        }
    }
    serveManifest("/dash/time/manifest.mpd", timed);

    // SegmentList, with the URLs relative to a BaseURL.
    std::string list = std::string(kHeader) + R"(  <BaseURL>../ffmpeg/</BaseURL>
  <Period id="0">
    <AdaptationSet contentType="video" mimeType="video/mp4">
      <Representation id="v" codecs="avc1.42c00d" bandwidth="300000" width="320" height="240">
        <SegmentList timescale="1" duration="1"><Initialization sourceURL="init-stream0.m4s"/>)";
    for (int n = 1; n <= 4; ++n) {
        // The listed names have no folder. They resolve against ../ffmpeg/, so this manifest uses
        // the files already served for the first kind.
        list += "<SegmentURL media=\"" + chunk("0", n) + "\"/>";
    }
    list += R"(</SegmentList>
      </Representation>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/mp4">
      <Representation id="a" codecs="mp4a.40.2" bandwidth="64000">
        <SegmentList timescale="1" duration="1"><Initialization sourceURL="init-stream2.m4s"/>)";
    for (int n = 1; n <= 4; ++n) {
        list += "<SegmentURL media=\"" + chunk("2", n) + "\"/>";
    }
    list += "</SegmentList></Representation></AdaptationSet></Period></MPD>";
    serveManifest("/dash/list/manifest.mpd", list);

    // SegmentBase: one file per representation, its BaseURL built up level by level.
    server.serveFile("/dash/base/media/video/v.mp4", tracks / "video.mp4", "video/mp4");
    server.serveFile("/dash/base/media/sound/a.mp4", tracks / "audio.mp4", "audio/mp4");
    // The levels add up: media/, then video/, then v.mp4 lead to /dash/base/media/video/v.mp4. The
    // sound has no SegmentBase at all, so a lone BaseURL has to be enough to name a whole file.
    serveManifest("/dash/base/manifest.mpd", std::string(kHeader) + R"(  <BaseURL>media/</BaseURL>
  <Period id="0">
    <AdaptationSet contentType="video" mimeType="video/mp4"><BaseURL>video/</BaseURL>
      <Representation id="v" codecs="avc1.42c00d" bandwidth="300000" width="320" height="240">
        <BaseURL>v.mp4</BaseURL><SegmentBase indexRange="0-100"/>
      </Representation>
    </AdaptationSet>
    <AdaptationSet contentType="audio" mimeType="audio/mp4"><BaseURL>sound/</BaseURL>
      <Representation id="a" codecs="mp4a.40.2" bandwidth="64000"><BaseURL>a.mp4</BaseURL></Representation>
    </AdaptationSet>
  </Period>
</MPD>)");

    for (const std::string kind : {"ffmpeg", "number", "time", "list", "base"}) {
        SCOPED_TRACE(kind);
        // The check on requests below is meant for this round only.
        server.clearRequests();
        auto download = processed(server.url("/dash/" + kind + "/manifest.mpd"));
        ASSERT_TRUE(download);
        EXPECT_EQ(download->downloaderName(), "DASH Stream");
        const auto qualities = download->qualities();
        EXPECT_FALSE(qualities.videoQualities.empty());
        EXPECT_EQ(qualities.audioOnlyQualities.size(), 1u);
        ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
        ASSERT_FALSE(download->error()) << download->error()->description();
        const MediaInfo info = probe(fileOf(download));
        // A segment missing from the joined file would shorten it, so the duration tells whether
        // all four arrived.
        EXPECT_TRUE(near(info.duration, Media::kSeconds)) << info.duration;
        EXPECT_TRUE(info.hasVideo);
        EXPECT_TRUE(info.hasAudio);
        EXPECT_EQ(info.width, 320) << "the best video by default";
        EXPECT_EQ(fileOf(download).extension(), ".mp4");
        const auto requests = server.requests();
        // Stream 1 is the smaller video. The first three manifests offer it next to the chosen
        // one, so a request with its name would mean wasted data; the list and base manifests do
        // not mention it.
        EXPECT_FALSE(std::any_of(requests.begin(), requests.end(), [](const TestServer::Request& r) {
            return r.path.find("stream1") != std::string::npos;
        })) << "nothing of the representation not chosen";
        // processed() takes the last entry of the queue, so the finished download has to go before
        // the next kind.
        controller->removeDownloaders(controller->downloaders());
    }
    // The five downloads were put together from separate pieces or tracks, and none of those may
    // stay behind.
    EXPECT_TRUE(fs::is_empty(ZRPathUtilities::partialDownloadsDirectory()));
}

TEST_F(DASHDownloadNet, TheQualityPreferencePicksTheRepresentation) {
    serveFolder(server, media.dash(), "/dash");
    // Set before the link is processed, since the quality is already chosen when processed()
    // returns.
    ZRPreferences::shared().set(ZRCorePreferences::qualitySelectionPreference,
                                ZRQualitySelectionPreference::low144);
    auto download = processed(server.url("/dash/manifest.mpd"));
    ASSERT_TRUE(download && download->selectedQuality());
    // The identifier is the representation's id in the manifest; 1 is the video 160 pixels wide,
    // as the probe confirms below.
    EXPECT_EQ(download->selectedQuality()->identifier, "1");
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
    ASSERT_FALSE(download->error()) << download->error()->description();
    const MediaInfo info = probe(fileOf(download));
    EXPECT_EQ(info.width, 160);
    EXPECT_TRUE(info.hasAudio);
    // The first segment of the larger video was never asked for, so the choice was made before the
    // download and not after it.
    EXPECT_TRUE(server.requests("/dash/chunk-stream0-00001.m4s").empty());
}

TEST_F(DASHDownloadNet, ProtectedAndLiveManifestsAreRefusedClearly) {
    // Both manifests contain this same plain representation, so a refusal can only come from the
    // protection element or from the dynamic type around it.
    const std::string representation =
        R"(<Representation id="v" bandwidth="1000" width="320" height="240" mimeType="video/mp4">
        <SegmentTemplate timescale="1" duration="1" media="s$Number$.m4s"/></Representation>)";
    serveManifest("/protected.mpd", std::string(kHeader) + R"(<Period><AdaptationSet contentType="video">
      <ContentProtection schemeIdUri="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"/>)" +
                                        representation + "</AdaptationSet></Period></MPD>");
    serveManifest("/live.mpd",
                  R"(<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="dynamic"
        availabilityStartTime="2020-01-01T00:00:00Z"><Period><AdaptationSet contentType="video">)" +
                      representation + "</AdaptationSet></Period></MPD>");
    // Each path comes with the raw error type its refusal must carry, so the two reasons stay
    // distinct for the user.
    const std::pair<std::string, int> cases[] = {{"/protected.mpd", 16}, {"/live.mpd", 11}};
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path);
        auto processedDownload = processed(server.url(path));
        // The second download skips link processing and is queued directly, so the downloader
        // itself has to refuse the manifest as well.
        auto direct = DASHDirectDownloader::make(url(server.url(path)), ZRDownloadQualities::empty());
        controller->addDownloaders({direct});
        for (const auto& download : {processedDownload, direct}) {
            ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
            ASSERT_TRUE(download->error());
            EXPECT_EQ(download->error()->rawType(), kind);
            EXPECT_FALSE(download->error()->text().empty());
        }
        controller->removeDownloaders(controller->downloaders());
    }
    // The template makes s1.m4s the first segment; the protected manifest is turned down before
    // any media is fetched.
    EXPECT_TRUE(server.requests("/s1.m4s").empty());
}

TEST_F(DASHDownloadNet, PauseAndResumeKeepTheSegmentsThatAreThere) {
    // With a single connection the segments are fetched one after another, so a request for the
    // third means that the first two have arrived.
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{1});
    const fs::path dash = media.dash();
    serveFolder(server, dash, "/dash");
    for (int n = 1; n <= 4; ++n) {
        // Replaces the plain route for the video chunks with a slow one, so there is time to pause
        // while a reply is still on its way.
        server.route("/dash/" + chunk("0", n), {.file = dash / chunk("0", n),
                                                .contentType = "video/iso.segment",
                                                .delay = std::chrono::milliseconds(300)});
    }
    auto download = processed(server.url("/dash/manifest.mpd"));
    ASSERT_TRUE(download);
    // The third chunk has been requested but takes 300 ms to answer, so the pause falls in the
    // middle of the download.
    ASSERT_TRUE(waitFor([&] { return server.requests("/dash/" + chunk("0", 3)).size() == 1; }));
    download->pause();
    EXPECT_EQ(download->state(), State::paused);
    // Longer than the delay of 300 ms, so the outstanding reply would come in during the pause and
    // must not upset it.
    testkit::runMainLoopFor(std::chrono::milliseconds(500));
    download->resume();
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
    ASSERT_FALSE(download->error()) << download->error()->description();
    const MediaInfo info = probe(fileOf(download));
    // A segment lost or added twice around the pause would change the length of the joined file.
    EXPECT_TRUE(near(info.duration, Media::kSeconds)) << info.duration;
    EXPECT_TRUE(info.hasVideo && info.hasAudio);
    // Pieces that were complete before the pause are requested once in the whole test. The third
    // chunk is left out, because it was interrupted and may be requested again.
    EXPECT_EQ(server.requests("/dash/init-stream0.m4s").size(), 1u);
    EXPECT_EQ(server.requests("/dash/" + chunk("0", 1)).size(), 1u);
    EXPECT_EQ(server.requests("/dash/" + chunk("0", 2)).size(), 1u);
}
