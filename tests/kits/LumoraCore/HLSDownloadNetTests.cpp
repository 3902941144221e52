/*
 * Runs whole HLS downloads against a local test server and inspects both the files produced and
 * the requests the server received. A test serves a folder of media or a generated playlist, adds
 * a download through link processing or directly to the controller, waits for it to finish, and
 * then probes the file. The request log shows what the file alone cannot: which variant was
 * fetched, and whether segments were reused after a pause, a restart or a failed conversion.
 * Finishing and succeeding are separate here, so tests wait for the finished state first and look
 * at the error afterwards. Later cases record live streams whose playlist grows while it is being
 * read.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCore/ZRString.h"
#include "testkit/TestServer.h"

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

class HLSDownloadNet : public ControllerTest {
protected:
    // The controller is made only after the base set-up has run. The restart test calls
    // makeController() a second time to stand for a new launch.
    void SetUp() override {
        EngineTest::SetUp();
        makeController();
    }

    // Adds a link the way a user would and returns the newest download, or null when none
    // appeared, which is why callers assert on the result. The wait is satisfied by a download
    // that is already listed, so tests remove earlier ones before calling this again.
    ZRDownloadsController::Downloader processed(const std::string& link) {
        controller->processLinks({url(link)});
        EXPECT_TRUE(waitFor(
            [&] { return controller->numberOfDownloaders() >= 1 && !controller->isProcessingLinks(); }));
        const auto all = controller->downloaders();
        return all.empty() ? nullptr : all.back();
    }

    // A failed download reaches this state as well, so true says only that it ended. Callers check
    // error() next.
    static bool finished(const ZRDownloadsController::Downloader& download, int seconds = 60) {
        return waitFor([&] { return download->state() == State::finished; }, seconds);
    }

    // Gives an empty path when the download has no file, so a later check fails instead of
    // dereferencing nothing.
    static fs::path fileOf(const ZRDownloadsController::Downloader& download) {
        auto file = download->fileURL();
        return file ? file->fileSystemPath() : fs::path();
    }

    // The GET requests for paths under a prefix that end in the extension.
    std::size_t requestsUnder(const std::string& prefix, const std::string& extension = ".ts") const {
        const auto all = server.requests();
        return std::count_if(all.begin(), all.end(), [&](const TestServer::Request& request) {
            // rfind with position 0 matches only at the start, so it works as a prefix test. The
            // size comparison must come before the subtraction, which would wrap around for a path
            // shorter than the extension.
            return request.method == "GET" && request.path.rfind(prefix, 0) == 0 &&
                   request.path.size() >= extension.size() &&
                   request.path.compare(request.path.size() - extension.size(), extension.size(),
                                        extension) == 0;
        });
    }

    // Serves the segments of a folder slowly, so that a test can act in the middle.
    void slowDown(const fs::path& folder, const std::string& prefix, std::chrono::milliseconds delay) {
        // Call this after serveFolder() with the same prefix. Only the segments get the delay;
        // playlists and keys go on being answered as before.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".ts") {
                server.route(prefix + "/" + entry.path().filename().string(),
                             {.file = entry.path(), .contentType = "video/mp2t", .delay = delay});
            }
        }
    }

    Media media;
    TestServer server;
};

}  // namespace

TEST_F(HLSDownloadNet, AMasterPlaylistDownloadsTheVariantThePreferencePicks) {
    serveFolder(server, media.vod(), "/vod");
    struct Case {
        ZRQualitySelectionPreference preference;
        int width;
        int height;
        std::string variant;
    };
    // The variants are 240, 120 and 72 high. The 360 preference therefore expects 240, the tallest
    // one that does not exceed it, and the 144 preference expects 120, since 240 would be too
    // tall.
    const Case cases[] = {
        {ZRQualitySelectionPreference::best, 320, 240, "/vod/v0/"},
        {ZRQualitySelectionPreference::sd360, 320, 240, "/vod/v0/"},
        {ZRQualitySelectionPreference::low144, 160, 120, "/vod/v1/"},
        {ZRQualitySelectionPreference::worst, 96, 72, "/vod/v2/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.preference));
        // Must be set before the link is processed, because the quality is already selected when
        // processed() returns.
        ZRPreferences::shared().set(ZRCorePreferences::qualitySelectionPreference, c.preference);
        // The counts at the end of the loop body belong to this case only.
        server.clearRequests();
        auto download = processed(server.url("/vod/master.m3u8"));
        ASSERT_TRUE(download);
        // Link processing read the qualities and picked one.
        const auto qualities = download->qualities();
        // Has to stop the test on failure, as the next lines index into the list.
        ASSERT_EQ(qualities.videoQualities.size(), 3u);
        EXPECT_TRUE(qualities.videoQualities[0].isHLSQuality());
        EXPECT_EQ(qualities.videoQualities[1].width, 160);
        ASSERT_TRUE(download->selectedQuality());
        EXPECT_EQ(download->selectedQuality()->width, c.width);
        EXPECT_EQ(download->metadata().title, "vod");

        ASSERT_TRUE(finished(download));
        // The streamed text is evaluated only when the assertion fails, so the error is
        // dereferenced only when there is one.
        ASSERT_FALSE(download->error()) << download->error()->description();
        const fs::path file = fileOf(download);
        EXPECT_EQ(file.parent_path(), downloadFolder());
        EXPECT_EQ(file.extension(), ".mp4");
        const MediaInfo info = probe(file);
        // The duration shows that no segment was dropped or joined twice; the size below shows
        // which variant the file came from.
        EXPECT_TRUE(near(info.duration, Media::kSeconds)) << info.duration;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_TRUE(info.hasAudio);
        EXPECT_NE(info.formatName.find("mp4"), std::string::npos);
        // Each segment of the variant once, nothing of the others.
        EXPECT_EQ(requestsUnder(c.variant), 4u);
        // Four under the variant and four under the whole folder together mean that no other
        // variant's segments were requested.
        EXPECT_EQ(requestsUnder("/vod/"), 4u);
        EXPECT_TRUE(fs::is_empty(ZRPathUtilities::partialDownloadsDirectory()));
        // Without this, the next processed() call could return before its own download is listed.
        controller->removeDownloaders(controller->downloaders());
    }
}

TEST_F(HLSDownloadNet, SegmentsOfEveryKindAreJoinedIntoAPlayableFile) {
    serveFolder(server, media.aes(), "/aes");
    serveFolder(server, media.fragmented(), "/fmp4");
    serveFolder(server, media.alternateAudio(), "/alt");
    struct Case {
        std::string link;
        bool video;
    };
    // The rows differ in what has to happen before joining: decrypting, putting an initialisation
    // section in front of the fragments, or combining two separate playlists.
    const Case cases[] = {
        {"/aes/index.m3u8", true},   // AES-128, decrypted
        {"/fmp4/index.m3u8", true},  // initialisation section, then fragments
        {"/alt/master.m3u8", true},  // video with its sound in a separate rendition
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto download = processed(server.url(c.link));
        ASSERT_TRUE(download);
        ASSERT_TRUE(finished(download));
        ASSERT_FALSE(download->error()) << download->error()->description();
        const MediaInfo info = probe(fileOf(download));
        EXPECT_TRUE(near(info.duration, Media::kSeconds)) << info.duration;
        EXPECT_EQ(info.hasVideo, c.video);
        // For the separate rendition this is the important check: a download that took the video
        // playlist alone would have the right length but no sound.
        EXPECT_TRUE(info.hasAudio);
        controller->removeDownloaders(controller->downloaders());
    }
    // The key was fetched once for all segments.
    EXPECT_EQ(server.requests("/aes/key.bin").size(), 1u);
}

TEST_F(HLSDownloadNet, DRMProtectedStreamsEndInTheDRMKind) {
    // These segment names are listed but no route is set up for them, since the download has to
    // end before it asks for one.
    const std::string segments = "#EXTINF:1.0,\nseg0.ts\n#EXTINF:1.0,\nseg1.ts\n#EXT-X-ENDLIST\n";
    // The first three are media playlists with a protected key. The last is a master playlist
    // whose variant is not served, so the DRM error has to come from its session key line.
    const std::pair<std::string, std::string> cases[] = {
        {"sample-aes",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\"\n" + segments},
        {"fairplay",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=AES-128,URI=\"skd://k\","
         "KEYFORMAT=\"com.apple.streamingkeydelivery\"\n" +
             segments},
        {"widevine",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"data:text/plain;"
         "base64,AAAA\",KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"\n" +
             segments},
        {"session",
         "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://s\",KEYFORMAT=\"com.apple."
         "streamingkeydelivery\"\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nv.m3u8\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        server.serve("/" + name + ".m3u8", text, "application/vnd.apple.mpegurl");
        // Through link processing, and started by hand as the extraction browser adds them.
        auto processedDownload = processed(server.url("/" + name + ".m3u8"));
        // Made with empty qualities, so this download has to read the playlist itself and cannot
        // rely on link processing having found the protection.
        auto direct =
            HLSDirectDownloader::make(url(server.url("/" + name + ".m3u8")), ZRDownloadQualities::empty());
        controller->addDownloaders({direct});
        for (const auto& download : {processedDownload, direct}) {
            ASSERT_TRUE(finished(download));
            ASSERT_TRUE(download->error());
            // The raw value is compared because it has to stay the same number; the playlist tests
            // expect 16 for protected keys as well.
            EXPECT_EQ(download->error()->rawType(), 16);
        }
        controller->removeDownloaders(controller->downloaders());
    }
    EXPECT_EQ(requestsUnder("/", ".ts"), 0u) << "nothing of a protected stream is fetched";
    EXPECT_TRUE(downloadedFiles().empty());
}

TEST_F(HLSDownloadNet, PauseAndResumeKeepTheSegmentsThatAreThere) {
    // With a single connection the segments arrive one after another, so half the progress means
    // that seg0 and seg1 are complete. Parallel fetches would make the counts below unpredictable.
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{1});
    // Makes the master playlist lead to v1, the folder the media playlist link names directly, so
    // both rounds can count requests under the same prefix.
    ZRPreferences::shared().set(ZRCorePreferences::qualitySelectionPreference,
                                ZRQualitySelectionPreference::low144);
    serveFolder(server, media.vod(), "/vod");
    // The delay leaves enough time to pause between the second segment and the last.
    slowDown(media.vod() / "v1", "/vod/v1", std::chrono::milliseconds(400));
    // Processed from a media playlist's link, and added with a master playlist and no qualities yet.
    const bool processedCases[] = {true, false};
    for (const bool processedLink : processedCases) {
        SCOPED_TRACE(processedLink ? "processed" : "added");
        server.clearRequests();
        ZRDownloadsController::Downloader download;
        if (processedLink) {
            download = processed(server.url("/vod/v1/index.m3u8"));
        } else {
            download =
                HLSDirectDownloader::make(url(server.url("/vod/master.m3u8")), ZRDownloadQualities::empty());
            controller->addDownloaders({download});
        }
        ASSERT_TRUE(download);
        // Two of four segments give 0.5.
        ASSERT_TRUE(waitFor([&] { return download->progress().fraction >= 0.5; }));
        download->pause();
        EXPECT_EQ(download->state(), State::paused);
        const std::size_t before = requestsUnder("/vod/v1/");
        // Longer than the 400 ms delay, so an answer still on its way at the pause arrives in this
        // time and must not move the state on or reset the progress.
        testkit::runMainLoopFor(std::chrono::milliseconds(600));
        EXPECT_EQ(download->state(), State::paused);
        EXPECT_GE(download->progress().fraction, 0.5) << "paused progress stays";

        download->resume();
        ASSERT_TRUE(finished(download));
        ASSERT_FALSE(download->error()) << download->error()->description();
        const MediaInfo info = probe(fileOf(download));
        EXPECT_TRUE(near(info.duration, Media::kSeconds));
        EXPECT_EQ(info.width, 160);
        // The two segments that were there are not fetched again; one cut off by the pause may be.
        EXPECT_EQ(server.requests("/vod/v1/seg0.ts").size(), 1u);
        EXPECT_EQ(server.requests("/vod/v1/seg1.ts").size(), 1u);
        // Four segments, plus one more request for the segment that the pause may have
        // interrupted.
        EXPECT_LE(requestsUnder("/vod/v1/"), 5u);
        // Confirms that the pause came after two segments had been asked for; otherwise the single
        // requests above would prove nothing about resuming.
        EXPECT_GE(before, 2u);
        controller->removeDownloaders(controller->downloaders());
    }
}

TEST_F(HLSDownloadNet, ARestartedApplicationGoesOnFromTheSavedSegments) {
    // As in the pause test, one connection keeps the order fixed, so the first two segments are
    // the ones on disk.
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{1});
    serveFolder(server, media.vod(), "/vod");
    slowDown(media.vod() / "v0", "/vod/v0", std::chrono::milliseconds(400));
    auto download = processed(server.url("/vod/master.m3u8"));
    ASSERT_TRUE(download);
    // Copied now, because the download is released before the comparison.
    const std::string uuid = download->uuid();
    ASSERT_TRUE(waitFor([&] { return download->progress().fraction >= 0.5; }));
    // Pausing comes before saving, and the restored download is expected in the same state.
    download->pause();
    ASSERT_TRUE(controller->saveUnfinishedDownloads());
    // Both this handle and the controller have to go, so that the old download does not live on
    // beside the restored one.
    download.reset();
    controller.reset();
    // Outlasts the 400 ms segment delay, giving work that was still running time to end before the
    // second controller starts.
    testkit::runMainLoopFor(std::chrono::milliseconds(500));

    makeController();
    // The new controller was given no link, so this download can only come from the saved queue.
    ASSERT_EQ(controller->numberOfDownloaders(), 1u);
    auto restored = controller->downloaders().front();
    EXPECT_EQ(restored->uuid(), uuid);
    EXPECT_EQ(restored->state(), State::paused);
    ASSERT_TRUE(restored->selectedQuality());
    EXPECT_EQ(restored->selectedQuality()->width, 320) << "the chosen variant is saved with the queue";
    restored->resume();
    ASSERT_TRUE(finished(restored));
    ASSERT_FALSE(restored->error()) << restored->error()->description();
    const MediaInfo info = probe(fileOf(restored));
    EXPECT_TRUE(near(info.duration, Media::kSeconds)) << info.duration;
    EXPECT_EQ(info.width, 320);
    // The log still holds the requests from before the restart, so one request means the saved
    // segment was used again.
    EXPECT_EQ(server.requests("/vod/v0/seg0.ts").size(), 1u);
    EXPECT_EQ(server.requests("/vod/v0/seg1.ts").size(), 1u);
}

TEST_F(HLSDownloadNet, FailingSegmentsAreTriedAgainAndAMissingOneFailsTheDownload) {
    serveFolder(server, media.vod(), "/vod");
    // Shared between the server's handler and the test body, hence atomic.
    std::atomic<int> calls{0};
    const fs::path flaky = media.vod() / "v2" / "seg2.ts";
    server.handle("/vod/v2/seg2.ts", [&](const TestServer::Request&) {
        TestServer::Response response{.file = flaky, .contentType = "video/mp2t"};
        // The old value is compared: calls 0 and 1 get a 503 and the third gets the file, which
        // makes the three calls expected below.
        if (calls++ < 2) {
            response = TestServer::Response{.status = 503, .body = "busy"};
        }
        return response;
    });
    auto download = processed(server.url("/vod/v2/index.m3u8"));
    ASSERT_TRUE(download);
    ASSERT_TRUE(finished(download));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_EQ(calls.load(), 3);
    EXPECT_TRUE(near(probe(fileOf(download)).duration, Media::kSeconds));
    // Clears the list so that processed() waits for the next download and returns that one.
    controller->removeDownloaders(controller->downloaders());

    // Answers for one segment only. The playlist and the other three segments still load, so the
    // failure comes from this segment.
    server.respond("/vod/v1/seg3.ts", 404, "gone");
    auto broken = processed(server.url("/vod/v1/index.m3u8"));
    ASSERT_TRUE(finished(broken));
    ASSERT_TRUE(broken->error());
    EXPECT_EQ(broken->error()->type(), ZRError::ErrorType::httpError);
    EXPECT_EQ(server.requests("/vod/v1/seg3.ts").size(), 1u) << "a 404 is not tried again";
    // The one file is from the first download: removing it from the controller left the file in
    // place, and the broken download added none.
    EXPECT_EQ(downloadedFiles().size(), 1u);
}

TEST_F(HLSDownloadNet, WithoutFFmpegTheErrorNamesThePackageAndNothingIsLost) {
    serveFolder(server, media.vod(), "/vod");
    // Points to a program that does not exist, so fetching the segments works and only the
    // conversion fails.
    ZRPreferences::shared().set(
        ZRFFmpeg::customFFmpegPath,
        std::optional<std::string>((testkit::TemporaryHome::root() / "no" / "ffmpeg").string()));
    auto download = processed(server.url("/vod/v1/index.m3u8"));
    ASSERT_TRUE(finished(download));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::postprocessingFailed);
    // The message has to name the package, so that the user knows what to install.
    EXPECT_NE(download->error()->text().find("\"ffmpeg\""), std::string::npos) << download->error()->text();
    EXPECT_TRUE(downloadedFiles().empty());

    // With ffmpeg back, a retry converts what is there.
    ZRPreferences::shared().set(ZRFFmpeg::customFFmpegPath, std::optional<std::string>());
    download->restart();
    // finished() would not do here: the state was already finished with the old error and could
    // satisfy it at once. Waiting for the error to disappear as well waits for the new attempt.
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished && !download->error(); }, 60));
    EXPECT_TRUE(near(probe(fileOf(download)).duration, Media::kSeconds));
    // Counts both attempts. Four requests in total mean the retry converted the stored segments
    // and fetched nothing again.
    EXPECT_EQ(requestsUnder("/vod/v1/"), 4u);
}

TEST_F(HLSDownloadNet, APlaylistFoundByItsTypeIsReadAsOne) {
    serveFolder(server, media.vod(), "/vod");
    const std::string master = testkit::readFile(media.vod() / "master.m3u8");
    std::string absolute;
    for (const auto& line : ZRString::components(master, "\n")) {
        // Lines starting with "v" are the variant links and tag lines start with "#". The links
        // must become absolute because the playlist is served as "/watch", where "v0/..." would
        // resolve outside "/vod/".
        absolute += (line.rfind("v", 0) == 0 ? server.url("/vod/" + line) : line) + "\n";
    }
    // The path has no playlist extension, which leaves the content type to identify it.
    server.serve("/watch", absolute, "application/vnd.apple.mpegurl");
    auto download = processed(server.url("/watch?id=7"));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->downloaderName(), "HLS Stream");
    EXPECT_EQ(download->qualities().videoQualities.size(), 3u);
    ASSERT_TRUE(finished(download));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_TRUE(near(probe(fileOf(download)).duration, Media::kSeconds));
}

namespace {

// A live playlist that shows more of the live/ segments as time passes.
struct LivePlaylist {
    int total = 6;
    int initial = 2;
    int window = 0;  // 0: every segment so far; else the newest ones only
    // Adds the end tag once all segments have been listed. While false, the playlist stays live
    // for good, and only a stop or a stop date ends the recording.
    bool ends = false;
    std::chrono::milliseconds step{500};
    // Grows by one segment per read instead of with time, so that a slow
    // machine never misses a segment that slid out of the window.
    bool growsPerRead = false;
    // Growth by time counts from the moment the object is built, not from the first request.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Mutable because text() is const but has to count its calls.
    mutable std::atomic<int> reads{0};

    std::string text() const {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The division drops the remainder: 1200 ms with a step of 500 ms gives 2. The counter
        // uses its old value, so the first read shows only the initial segments.
        const int grown = growsPerRead ? reads++ : static_cast<int>(elapsed / step);
        const int visible = std::min<int>(total, initial + grown);
        // With a window of 3, the reads list segments 0-1, 0-2, 1-3, 2-4 and 3-5. The maximum
        // keeps the start at 0 while fewer segments than the window are visible.
        const int first = window > 0 ? std::max(0, visible - window) : 0;
        // The sequence number has to follow the first listed segment, so that a segment keeps its
        // number when older ones drop out. The reader can then tell new segments from those it
        // already has.
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                           std::to_string(first) + "\n";
        for (int i = first; i < visible; ++i) {
            text += "#EXTINF:1.000000,\nseg" + std::to_string(i) + ".ts\n";
        }
        if (ends && visible == total) {
            text += "#EXT-X-ENDLIST\n";
        }
        return text;
    }
};

}  // namespace

TEST_F(HLSDownloadNet, ALiveStreamIsRecordedUntilItEnds) {
    serveFolder(server, media.liveSegments(), "/live");
    // Growing per read means that a segment stays listed for three reads, however slowly the
    // machine runs.
    LivePlaylist live{.window = 3, .ends = true, .growsPerRead = true};
    server.handle("/live/now.m3u8", [&](const TestServer::Request&) {
        return TestServer::Response{.body = live.text(), .contentType = "application/vnd.apple.mpegurl"};
    });
    auto download = processed(server.url("/live/now.m3u8"));
    ASSERT_TRUE(download);
    ASSERT_TRUE(download->selectedQuality());
    EXPECT_TRUE(download->selectedQuality()->isLiveStream);
    ASSERT_TRUE(finished(download, 30));
    ASSERT_FALSE(download->error()) << download->error()->description();
    const fs::path file = fileOf(download);
    EXPECT_EQ(file.extension(), ".ts") << "live streams stay transport streams";
    const MediaInfo info = probe(file);
    // Six segments of one second each; the wider tolerance allows for joining a live stream.
    EXPECT_TRUE(near(info.duration, 6.0, 0.6)) << info.duration;
    EXPECT_TRUE(info.hasVideo && info.hasAudio);
    for (int i = 0; i < 6; ++i) {
        // Segments appear in several reads, seg2 for example in three, yet must be fetched only
        // once. A missing one would show as 0.
        EXPECT_EQ(server.requests("/live/seg" + std::to_string(i) + ".ts").size(), 1u) << i;
    }
    // The end tag comes with the fifth read, so three is a cautious lower bound.
    EXPECT_GE(server.requests("/live/now.m3u8").size(), 3u) << "the playlist is read again as it grows";
}

TEST_F(HLSDownloadNet, StoppingARecordingKeepsWhatWasRecorded) {
    // Makes the difference to the test before: a recording that would stay a transport stream has
    // to end up as MP4.
    ZRPreferences::shared().set(ZRCorePreferences::forceMP4Downloads, true);
    serveFolder(server, media.liveSegments(), "/live");
    // No window and no end, so the recording can finish only through stop().
    LivePlaylist live{.step = std::chrono::milliseconds(700)};
    server.handle("/live/now.m3u8", [&](const TestServer::Request&) {
        return TestServer::Response{.body = live.text(), .contentType = "application/vnd.apple.mpegurl"};
    });
    // Added as the extraction browser adds it: the download finds out by itself that it is live.
    auto download =
        HLSDirectDownloader::make(url(server.url("/live/now.m3u8")), ZRDownloadQualities::empty());
    controller->addDownloaders({download});
    // seg2 is not in the first playlist but appears after 700 ms, so its request shows that the
    // playlist was read again. Received bytes make sure there is something to keep.
    ASSERT_TRUE(waitFor([&] {
        return server.requests("/live/seg2.ts").size() == 1 && download->progress().completedBytes > 0;
    }));
    ASSERT_TRUE(download->selectedQuality());
    EXPECT_TRUE(download->selectedQuality()->isLiveStream);
    EXPECT_EQ(download->state(), State::downloading);
    download->stop();
    ASSERT_TRUE(finished(download, 30));
    ASSERT_FALSE(download->error()) << download->error()->description();
    const fs::path file = fileOf(download);
    EXPECT_EQ(file.extension(), ".mp4");
    const MediaInfo info = probe(file);
    // At least the three segments requested so far, with some tolerance. The upper bound keeps the
    // result below the full six seconds.
    EXPECT_GE(info.duration, 2.5);
    EXPECT_LE(info.duration, 5.5);
    // seg5 is listed only 2.8 seconds after the start, so it must not be requested once the
    // recording was stopped.
    EXPECT_TRUE(server.requests("/live/seg5.ts").empty());
}

TEST_F(HLSDownloadNet, ARecordingEndsAtItsStopDate) {
    serveFolder(server, media.liveSegments(), "/live");
    // One segment at first and one more per second: at 2.2 seconds three are listed, which puts
    // the expected duration around 3 seconds.
    LivePlaylist live{.total = 6, .initial = 1, .step = std::chrono::milliseconds(1000)};
    server.handle("/live/now.m3u8", [&](const TestServer::Request&) {
        return TestServer::Response{.body = live.text(), .contentType = "application/vnd.apple.mpegurl"};
    });
    auto download =
        HLSDirectDownloader::make(url(server.url("/live/now.m3u8")), ZRDownloadQualities::empty());
    // Set before the download is added, so that it already applies when the recording starts. A
    // stop date is wall clock time, while the time taken is measured with the steady clock.
    download->setAutomaticStopDate(std::chrono::system_clock::now() + std::chrono::milliseconds(2200));
    const auto started = std::chrono::steady_clock::now();
    controller->addDownloaders({download});
    ASSERT_TRUE(finished(download, 30));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(download->error()) << download->error()->description();
    // The playlist never ends by itself, so finishing this early can only be the work of the stop
    // date.
    EXPECT_LT(took, std::chrono::seconds(5));
    const MediaInfo info = probe(fileOf(download));
    EXPECT_GE(info.duration, 1.5);
    EXPECT_LE(info.duration, 4.5);
}
