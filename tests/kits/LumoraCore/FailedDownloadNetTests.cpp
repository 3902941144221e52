/*
 * Makes downloads fail in different ways and checks what is left in the download folder, depending
 * on the preference that keeps the files of failed downloads. The test server breaks connections,
 * answers 404 or sends slowly, and the downloads run through a real controller. A kept file has to
 * hold exactly the data that arrived, must not replace another file, and becomes the download's
 * fileURL. The temporary data has to disappear in either case, which happens slightly after the
 * download finishes, so those checks wait.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "testkit/TestServer.h"

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

// keepsFilesOfFailedDownloads: what a failed download leaves in its folder.
class FailedDownloadNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        makeController();
    }

    // Adding is enough to begin: the tests here never call start() on the download.
    ZRDownloadsController::Downloader start(const std::shared_ptr<ZRDownloader>& download) {
        controller->addDownloaders({download});
        return download;
    }

    ZRDownloadsController::Downloader direct(const std::string& path) {
        return start(HTTPDirectDownloader::make(url(server.url(path)), ZRDownloadQualities::empty()));
    }

    // True after a failure as well, which is the usual outcome here.
    static bool finished(const ZRDownloadsController::Downloader& download) {
        return waitFor([&] { return download->state() == State::finished; }, 60);
    }

    static void keepFiles(bool on) {
        ZRPreferences::shared().set(ZRCorePreferences::keepsFilesOfFailedDownloads, on);
    }

    TestServer server;
};

}  // namespace

TEST_F(FailedDownloadNet, ABrokenTransferLeavesItsDataInTheFolderOnlyWhenAsked) {
    // The connection breaks after 300000 of 1000000 bytes; without ranges there is no going on.
    server.route("/movie.mp4",
                 {.patternLength = 1000000, .contentType = "video/mp4", .ranges = false, .cutAfter = 300000});
    // The pass that drops the data comes first, because its check for an empty folder would fail
    // on the file that the other pass keeps.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        keepFiles(keep);
        auto download = direct("/movie.mp4");
        ASSERT_TRUE(finished(download));
        ASSERT_TRUE(download->error());
        EXPECT_EQ(download->error()->type(), ZRError::ErrorType::network);
        if (!keep) {
            EXPECT_TRUE(downloadedFiles().empty());
            controller->removeDownloaders({download});
            continue;
        }
        const fs::path kept = downloadFolder() / "movie.mp4";
        EXPECT_EQ(downloadedFiles(), std::vector<fs::path>{kept});
        ASSERT_EQ(fs::file_size(kept), 300000u);
        // The size alone would not show damaged or misplaced data, so the bytes are compared with
        // the first 300000 of the server's pattern.
        EXPECT_EQ(testkit::readFile(kept), TestServer::pattern(0, 300000));
        ASSERT_TRUE(download->fileURL());
        EXPECT_EQ(download->fileURL()->fileSystemPath(), kept);
        // Only the concrete class knows the partial file, hence the cast from the type the
        // controller works with.
        const fs::path partial = std::static_pointer_cast<HTTPDirectDownloader>(download)->partialFilePath();
        EXPECT_TRUE(waitFor([&] { return !fs::exists(partial); })) << "the data moved, it was not copied";

        // Leaving the queue does not take the kept file away.
        controller->removeDownloaders({download});
        // A deletion that is merely queued on the main loop gets time to happen before the file is
        // looked for.
        testkit::runMainLoopFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(fs::exists(kept));
    }
}

TEST_F(FailedDownloadNet, AKeptFileNeverReplacesAnother) {
    keepFiles(true);
    server.route("/movie.mp4",
                 {.patternLength = 1000000, .contentType = "video/mp4", .ranges = false, .cutAfter = 4000});
    // No download has run yet, so the folder may not exist when the user's file is written.
    fs::create_directories(downloadFolder());
    testkit::writeFile(downloadFolder() / "movie.mp4", "the user's own");
    auto download = direct("/movie.mp4");
    ASSERT_TRUE(finished(download));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(testkit::readFile(downloadFolder() / "movie.mp4"), "the user's own");
    // The name is taken, so the kept data goes to the next free one, with a number before the
    // extension.
    ASSERT_TRUE(fs::exists(downloadFolder() / "movie 2.mp4"));
    EXPECT_EQ(fs::file_size(downloadFolder() / "movie 2.mp4"), 4000u);

    // A retry begins afresh and leaves the kept file as it is.
    server.servePattern("/movie.mp4", 5000);
    download->restart();
    // The state may still be the finished one of the failed run, so the wait also asks for the
    // error to be gone.
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished && !download->error(); }, 60));
    EXPECT_EQ(fs::file_size(download->fileURL()->fileSystemPath()), 5000u);
    EXPECT_EQ(fs::file_size(downloadFolder() / "movie 2.mp4"), 4000u);
}

TEST_F(FailedDownloadNet, NothingIsKeptOfACancelOrOfAFailureWithoutData) {
    keepFiles(true);
    // At 200000 bytes a second the 4000000 bytes take 20 seconds, so the stop surely comes in the
    // middle.
    server.route("/slow.mp4",
                 {.patternLength = 4000000, .contentType = "video/mp4", .bytesPerSecond = 200000});
    auto slow = direct("/slow.mp4");
    // Waits until data has arrived. The folder then stays empty because of the cancel, not because
    // there was nothing to keep.
    ASSERT_TRUE(waitFor([&] { return slow->progress().completedBytes > 0; }));
    slow->stop();
    ASSERT_TRUE(finished(slow));
    ASSERT_TRUE(slow->error());
    EXPECT_EQ(slow->error()->rawType(), 12);

    server.respond("/gone.mp4", 404);
    auto gone = direct("/gone.mp4");
    ASSERT_TRUE(finished(gone));
    ASSERT_TRUE(gone->error());
    EXPECT_EQ(gone->error()->type(), ZRError::ErrorType::httpError);
    // A file kept by mistake could arrive a little later, so the main loop runs on before the
    // folder is checked.
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(downloadedFiles().empty());
}

TEST_F(FailedDownloadNet, AStreamKeepsTheSegmentsItGot) {
    keepFiles(true);
    // With one connection the segments come one after the other, so the first three are complete
    // before the fourth fails. Parallel requests could let the 404 arrive earlier.
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{1});
    Media media;
    serveFolder(server, media.vod(), "/vod");
    // Set after serveFolder, so the last segment answers 404 while the others remain as they were.
    server.respond("/vod/v1/seg3.ts", 404, "gone");
    auto download =
        start(HLSDirectDownloader::make(url(server.url("/vod/v1/index.m3u8")), ZRDownloadQualities::empty()));
    ASSERT_TRUE(finished(download));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::httpError);
    // Has to hold before front() is used on the list.
    ASSERT_EQ(downloadedFiles().size(), 1u);
    const fs::path kept = downloadedFiles().front();
    // The segments stay in their transport stream; after the failure they are not turned into an
    // MP4.
    EXPECT_EQ(kept.extension(), ".ts");
    EXPECT_EQ(download->fileURL()->fileSystemPath(), kept);
    // The three segments before the missing one, as they came.
    EXPECT_TRUE(near(probe(kept).duration, 3.0)) << probe(kept).duration;
    const fs::path folder = std::static_pointer_cast<HLSDirectDownloader>(download)->workingDirectory();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder); }));
}
