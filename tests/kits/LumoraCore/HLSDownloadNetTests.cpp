#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/ZRPreferenceKey.h"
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

class HLSDownloadNet : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        makeController();
    }
    void TearDown() override {
        controller.reset();
        EngineTest::TearDown();
    }

    void makeController() {
        controller = std::make_unique<ZRDownloadsController>();
        controller->restorePreviousSessionOrResetQueue();
        controller->setDelegate(&delegate);
    }

    ZRDownloadsController::Downloader processed(const std::string& link) {
        controller->processLinks({url(link)});
        EXPECT_TRUE(waitFor([&] { return controller->numberOfDownloaders() >= 1 && !controller->isProcessingLinks(); }));
        const auto all = controller->downloaders();
        return all.empty() ? nullptr : all.back();
    }

    static bool finished(const ZRDownloadsController::Downloader& download, int seconds = 60) {
        return waitFor([&] { return download->state() == State::finished; }, seconds);
    }

    static fs::path fileOf(const ZRDownloadsController::Downloader& download) {
        auto file = download->fileURL();
        return file ? file->fileSystemPath() : fs::path();
    }

    // The GET requests for paths under a prefix that end in the extension.
    std::size_t requestsUnder(const std::string& prefix, const std::string& extension = ".ts") const {
        const auto all = server.requests();
        return std::count_if(all.begin(), all.end(), [&](const TestServer::Request& request) {
            return request.method == "GET" && request.path.rfind(prefix, 0) == 0 &&
                   request.path.size() >= extension.size() &&
                   request.path.compare(request.path.size() - extension.size(), extension.size(), extension) == 0;
        });
    }

    // Serves the segments of a folder slowly, so that a test can act in the middle.
    void slowDown(const fs::path& folder, const std::string& prefix, std::chrono::milliseconds delay) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".ts") {
                server.route(prefix + "/" + entry.path().filename().string(),
                             {.file = entry.path(), .contentType = "video/mp2t", .delay = delay});
            }
        }
    }

    Media media;
    TestServer server;
    RecordingDelegate delegate;
    std::unique_ptr<ZRDownloadsController> controller;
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
    const Case cases[] = {
        {ZRQualitySelectionPreference::best, 320, 240, "/vod/v0/"},
        {ZRQualitySelectionPreference::sd360, 320, 240, "/vod/v0/"},
        {ZRQualitySelectionPreference::low144, 160, 120, "/vod/v1/"},
        {ZRQualitySelectionPreference::worst, 96, 72, "/vod/v2/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.preference));
        ZRPreferences::shared().set(ZRCorePreferences::qualitySelectionPreference, c.preference);
        server.clearRequests();
        auto download = processed(server.url("/vod/master.m3u8"));
        ASSERT_TRUE(download);
        // Link processing read the qualities and picked one.
        const auto qualities = download->qualities();
        ASSERT_EQ(qualities.videoQualities.size(), 3u);
        EXPECT_TRUE(qualities.videoQualities[0].isHLSQuality());
        EXPECT_EQ(qualities.videoQualities[1].width, 160);
        ASSERT_TRUE(download->selectedQuality());
        EXPECT_EQ(download->selectedQuality()->width, c.width);
        EXPECT_EQ(download->metadata().title, "vod");

        ASSERT_TRUE(finished(download));
        ASSERT_FALSE(download->error()) << download->error()->description();
        const fs::path file = fileOf(download);
        EXPECT_EQ(file.parent_path(), downloadFolder());
        EXPECT_EQ(file.extension(), ".mp4");
        const MediaInfo info = probe(file);
        EXPECT_TRUE(near(info.duration, Media::kSeconds)) << info.duration;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_TRUE(info.hasAudio);
        EXPECT_NE(info.formatName.find("mp4"), std::string::npos);
        // Each segment of the variant once, nothing of the others.
        EXPECT_EQ(requestsUnder(c.variant), 4u);
        EXPECT_EQ(requestsUnder("/vod/"), 4u);
        EXPECT_TRUE(fs::is_empty(ZRPathUtilities::partialDownloadsDirectory()));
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
    const Case cases[] = {
        {"/aes/index.m3u8", true},    // AES-128, decrypted
        {"/fmp4/index.m3u8", true},   // initialisation section, then fragments
        {"/alt/master.m3u8", true},   // video with its sound in a separate rendition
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
        EXPECT_TRUE(info.hasAudio);
        controller->removeDownloaders(controller->downloaders());
    }
    // The key was fetched once for all segments.
    EXPECT_EQ(server.requests("/aes/key.bin").size(), 1u);
}
