/*
 * Runs real downloads against a local test server and checks the bytes on disk, the requests the
 * server saw and the events the delegate heard. Links enter either through the controller's link
 * processing, which probes the server first, or as direct downloaders added to the queue, which
 * skip the probe. Tests wait on the main loop until a state is reached, and often change the
 * server's route midway to see how a paused, cut or failed transfer goes on. Throttled routes give
 * a test time to act while data is still arriving. The queue tests add the concurrency limit,
 * priorities, automatic starts and restoring a saved session.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "testkit/TestServer.h"

#include <algorithm>
#include <atomic>

using namespace enginetest;
using State = ZRDownloader::State;
using testkit::TestServer;

namespace {

class HTTPDownloadNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        makeController();
    }

    // The count is a non-fatal check, so an empty queue gives a null pointer that the caller has
    // to test before using it.
    ZRDownloadsController::Downloader only() {
        const auto all = controller->downloaders();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all.front();
    }

    // Links in, one download out, waited for until it is finished.
    ZRDownloadsController::Downloader downloadLink(const std::string& link) {
        // Both conditions are needed: the queue entry appears while its link is still being
        // processed. Finished covers success and failure alike, so callers look at error()
        // themselves.
        controller->processLinks({url(link)});
        EXPECT_TRUE(waitFor(
            [&] { return controller->numberOfDownloaders() == 1 && !controller->isProcessingLinks(); }));
        auto download = only();
        if (download) {
            EXPECT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60)) << link;
        }
        return download;
    }

    // Adding the downloader by hand avoids the probe, so the requests recorded for the path are
    // those of the transfer alone. Tests that count requests rely on this.
    ZRDownloadsController::Downloader startDirect(const std::string& link) {
        auto download = HTTPDirectDownloader::make(url(link), ZRDownloadQualities::empty());
        controller->addDownloaders({download});
        return download;
    }

    // Without a file URL this gives an empty string, so a comparison with the expected bytes fails
    // instead of crashing.
    static std::string contents(const ZRDownloadsController::Downloader& download) {
        auto file = download->fileURL();
        return file ? testkit::readFile(file->fileSystemPath()) : std::string();
    }

    TestServer server;
};

// Adds nothing to the fixture; it gives the queue tests a suite name of their own.
class QueueNet : public HTTPDownloadNet {};

// Counts how many downloads ran at once, at every state change.
class ConcurrencyDelegate : public RecordingDelegate {
public:
    ZRDownloadsController* controller = nullptr;
    std::size_t mostAtOnce = 0;
    std::vector<std::string> started;

    void downloadsControllerDownloaderDidUpdateState(ZRDownloadsController& source,
                                                     const Downloader& downloader,
                                                     ZRDownloader::State state) override {
        // The recording base class goes first, so its event list stays complete for this delegate
        // too.
        RecordingDelegate::downloadsControllerDownloaderDidUpdateState(source, downloader, state);
        mostAtOnce = std::max(mostAtOnce, source.numberOfDownloadersInProgress());
        // The last path component serves as the download's name, which makes the order of starts
        // easy to compare.
        if (state == ZRDownloader::State::downloading) {
            started.push_back(downloader->url().lastPathComponent());
        }
    }
};

}  // namespace

TEST_F(HTTPDownloadNet, ADirectLinkDownloadsIntoTheDownloadFolderByteForByte) {
    // The odd 17 bytes keep the length from being a round multiple of any likely buffer size, so a
    // lost tail would show in the comparison.
    const std::uint64_t length = 3 * 1024 * 1024 + 17;
    server.route("/media/movie.mp4", {.patternLength = length, .contentType = "video/mp4", .etag = "\"m1\""});
    auto download = downloadLink(server.url("/media/movie.mp4"));
    ASSERT_TRUE(download);
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_EQ(download->fileURL()->fileSystemPath(), downloadFolder() / "movie.mp4");
    EXPECT_EQ(contents(download), TestServer::pattern(0, length));
    EXPECT_EQ(download->metadata().title, "movie");
    EXPECT_EQ(download->progress().fraction, 1.0);
    EXPECT_EQ(download->sizeInformation().totalBytes, length);
    // Nothing is left behind in the engine's folder.
    EXPECT_TRUE(std::filesystem::is_empty(ZRPathUtilities::partialDownloadsDirectory()));

    // The delegate hears of every step in order (progress events aside).
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"will process", "add 0", "state 1", "did process 0",
                                                         "state 3", "begin", "state 5", "finish"}));
    EXPECT_GE(delegate.progressEvents, 1);

    // Link processing asks with HEAD and the transfer follows with GET. A fresh download has
    // nothing to continue and no cookies, so neither header may appear.
    const auto requests = server.requests("/media/movie.mp4");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().header("User-Agent"), ZRDownloader::defaultUserAgent());
    EXPECT_FALSE(requests.back().header("Range"));
    EXPECT_FALSE(requests.back().header("Cookie"));
}

TEST_F(HTTPDownloadNet, PauseKeepsTheDataAndResumeAsksForTheRestWithTheValidator) {
    const std::uint64_t length = 2 * 1024 * 1024;
    // Two megabytes at one megabyte per second take about two seconds, which leaves room to pause
    // after the first 200 KB.
    server.route("/slow.mp4", {.patternLength = length, .etag = "\"v7\"", .bytesPerSecond = 1024 * 1024});
    auto download = startDirect(server.url("/slow.mp4"));
    ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes > 200 * 1024; }));
    EXPECT_EQ(controller->numberOfDownloadersInProgress(), 1u);
    EXPECT_GT(controller->progressValue(), 0.0);
    EXPECT_LT(controller->progressValue(), 1.0);
    EXPECT_NE(controller->downloaderStatistics(true).find("1 in progress ("), std::string::npos);
    // Sizes are shown in decimal units: 2097152 bytes read as 2.10 MB, not 2.00.
    EXPECT_EQ(download->sizeInformation().totalSizeString(), "2.10 MB");
    EXPECT_TRUE(download->hasFileURL()) << "the place of the data is known while it arrives";
    download->pause();
    EXPECT_EQ(download->state(), State::paused);
    // Gives the paused transfer time to settle before the partial file is measured. A late write
    // would make the size differ from the offset the resumed request asks for.
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    const auto kept = std::filesystem::file_size(
        std::dynamic_pointer_cast<HTTPDirectDownloader>(download)->partialFilePath());
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, length);

    // The same data and validator without the throttle, so that the rest arrives quickly.
    server.route("/slow.mp4", {.patternLength = length, .etag = "\"v7\""});
    download->resume();
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_EQ(contents(download), TestServer::pattern(0, length));
    const auto requests = server.requests("/slow.mp4");
    ASSERT_EQ(requests.size(), 2u);
    // The offset must be the size of the partial file. If-Range carries the validator of the first
    // response, so the server sends the remainder only if the file is still the same one.
    EXPECT_EQ(requests[1].header("Range").value_or(""), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(requests[1].header("If-Range").value_or(""), "\"v7\"");
}

TEST_F(HTTPDownloadNet, AServerWithoutRangesStartsAgainFromZero) {
    const std::uint64_t length = 1536 * 1024;
    // The server answers without range support. The data kept at the pause is then of no use, and
    // the resumed download has to fetch the file from its first byte.
    server.route("/noranges.bin",
                 {.patternLength = length, .ranges = false, .etag = "\"n\"", .bytesPerSecond = 768 * 1024});
    auto download = startDirect(server.url("/noranges.bin"));
    ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes > 100 * 1024; }));
    download->pause();
    server.route("/noranges.bin", {.patternLength = length, .ranges = false, .etag = "\"n\""});
    download->resume();
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_EQ(contents(download), TestServer::pattern(0, length));
    const auto requests = server.requests("/noranges.bin");
    ASSERT_EQ(requests.size(), 2u);
    // The second request does not even ask for a range, although partial data was there when the
    // download was paused.
    EXPECT_FALSE(requests[1].header("Range"));
}

TEST_F(HTTPDownloadNet, AChangedFileIsNotStitchedToTheOldData) {
    const std::uint64_t length = 1024 * 1024;
    // The validator "old" is what the resumed request will offer, and the replaced route no longer
    // matches it.
    server.route("/changing.bin", {.patternLength = length, .etag = "\"old\"", .bytesPerSecond = 512 * 1024});
    auto download = startDirect(server.url("/changing.bin"));
    ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes > 100 * 1024; }));
    download->pause();
    // Same length, other bytes: the server's If-Range check sends the whole new file.
    const std::string replacement(length, 'Z');
    server.route("/changing.bin", {.body = replacement, .etag = "\"new\""});
    download->resume();
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_FALSE(download->error());
    // Had the new bytes been appended to the old ones, the file would begin with at least 100 KB
    // of the pattern instead of Z.
    EXPECT_EQ(contents(download), replacement);
}

TEST_F(HTTPDownloadNet, ACutConnectionIsContinuedWhereItBroke) {
    const std::uint64_t length = 2 * 1024 * 1024;
    // Counts GET requests across calls of the handler. The increment stands after the method
    // check, so a HEAD request would not use up the one connection that is to be cut.
    std::atomic<int> calls{0};
    server.handle("/cut.mp4", [&](const TestServer::Request& request) {
        TestServer::Response response{.patternLength = length, .etag = "\"c\""};
        if (request.method == "GET" && calls++ == 0) {
            response.cutAfter = 700000;
        }
        return response;
    });
    auto download = startDirect(server.url("/cut.mp4"));
    // The test never calls resume(): the downloader has to reconnect by itself after the break.
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_EQ(contents(download), TestServer::pattern(0, length));
    const auto requests = server.requests("/cut.mp4");
    ASSERT_EQ(requests.size(), 2u);
    // The server cut the body after 700000 bytes and the second request starts exactly there, so
    // nothing received before the break was thrown away or asked for twice.
    EXPECT_EQ(requests[1].header("Range").value_or(""), "bytes=700000-");
}

TEST_F(HTTPDownloadNet, ErrorStatusesBecomeErrorsOnBothRoads) {
    // Not every error status is treated alike: 403 and 503 have types of their own, the latter
    // marking a failure worth retrying, while 404 and 500 share the general one.
    const std::pair<int, ZRError::ErrorType> cases[] = {
        {404, ZRError::ErrorType::httpError},
        {500, ZRError::ErrorType::httpError},
        {403, ZRError::ErrorType::accessDenied},
        {503, ZRError::ErrorType::retryAdvised},
    };
    for (const auto& [status, type] : cases) {
        const std::string path = "/status" + std::to_string(status) + ".mp4";
        server.respond(path, status, "nope");
        // Link processing asks first; a download made by hand meets the status in its transfer.
        controller->processLinks({url(server.url(path))});
        auto direct = startDirect(server.url(path));
        // Requiring two entries matters, because all_of is true for an empty list and would end
        // the wait before anything had been queued.
        ASSERT_TRUE(waitFor([&] {
            const auto all = controller->downloaders();
            return all.size() == 2 && std::all_of(all.begin(), all.end(), [](const auto& d) {
                       return d->state() == State::finished;
                   });
        })) << status;
        for (const auto& download : controller->downloaders()) {
            ASSERT_TRUE(download->error()) << status;
            EXPECT_EQ(download->error()->type(), type) << status;
            EXPECT_NE(download->error()->text().find(std::to_string(status)), std::string::npos);
            // A file URL may remain after a failure, for instance one pointing at partial data.
            // What must not exist is a file in the user's download folder.
            EXPECT_FALSE(download->hasFileURL() &&
                         std::filesystem::exists(download->fileURL()->fileSystemPath()) &&
                         download->fileURL()->fileSystemPath().parent_path() == downloadFolder());
        }
        // Empties the queue so that the next status again waits for exactly two entries.
        controller->removeDownloaders(controller->downloaders());
    }
    EXPECT_TRUE(downloadedFiles().empty());
}

TEST_F(HTTPDownloadNet, RedirectsAreFollowedOnlyToHTTP) {
    server.servePattern("/target.mp4", 50000);
    // An ordinary redirect must give the target's content under the moved link.
    server.redirect("/moved.mp4", 302, server.url("/target.mp4"));
    auto moved = downloadLink(server.url("/moved.mp4"));
    ASSERT_TRUE(moved);
    ASSERT_FALSE(moved->error()) << moved->error()->description();
    EXPECT_EQ(contents(moved), TestServer::pattern(0, 50000));
    controller->removeDownloaders(controller->downloaders());

    // The redirect leads to a local file. The direct download meets it during its transfer and
    // must end with invalidLink instead of reading the file.
    server.redirect("/escape.mp4", 302, "file:///etc/passwd");
    auto escaping = startDirect(server.url("/escape.mp4"));
    ASSERT_TRUE(waitFor([&] { return escaping->state() == State::finished; }));
    ASSERT_TRUE(escaping->error());
    EXPECT_EQ(escaping->error()->type(), ZRError::ErrorType::invalidLink);
    controller->removeDownloaders(controller->downloaders());

    // The same redirect once more through link processing, where the probe meets it first. The
    // queue was emptied above so that only() finds a single entry.
    controller->processLinks({url(server.url("/escape.mp4"))});
    ASSERT_TRUE(waitFor(
        [&] { return controller->numberOfDownloaders() == 1 && only()->state() == State::finished; }));
    EXPECT_EQ(only()->error()->type(), ZRError::ErrorType::invalidLink);
    EXPECT_EQ(downloadedFiles().size(), 1u) << "only the first download's file";
}

TEST_F(HTTPDownloadNet, ServerFileNamesCannotLeaveTheDownloadFolder) {
    // Both names try to climb out of the folder, one with slashes and one with a backslash. The
    // doubled backslash in the header is the quoted-string form of a single one. Both shrink to
    // "escape.mp4".
    server.route("/get", {.body = "first",
                          .contentType = "application/octet-stream",
                          .headers = {{"Content-Disposition", "attachment; filename=\"../../escape.mp4\""}}});
    server.route("/get2",
                 {.body = "second",
                  .contentType = "application/octet-stream",
                  .headers = {{"Content-Disposition", "attachment; filename=\"..\\\\escape.mp4\""}}});
    auto first = downloadLink(server.url("/get"));
    ASSERT_TRUE(first && !first->error());
    // Removing a download from the queue leaves its finished file in place. That is why the second
    // file has to become "escape 2.mp4" and why the first can still be read at the end.
    controller->removeDownloaders(controller->downloaders());
    auto second = downloadLink(server.url("/get2"));
    ASSERT_TRUE(second && !second->error());
    EXPECT_EQ(first->fileURL()->fileSystemPath(), downloadFolder() / "escape.mp4");
    EXPECT_EQ(second->fileURL()->fileSystemPath(), downloadFolder() / "escape 2.mp4");
    EXPECT_EQ(testkit::readFile(downloadFolder() / "escape.mp4"), "first");
    EXPECT_EQ(testkit::readFile(downloadFolder() / "escape 2.mp4"), "second");
    // These are the places where the names would have landed had their parent steps been followed:
    // the folder above the downloads and the test's home.
    EXPECT_FALSE(std::filesystem::exists(testkit::TemporaryHome::root() / "escape.mp4"));
    EXPECT_FALSE(std::filesystem::exists(downloadFolder().parent_path() / "escape.mp4"));
}

TEST_F(HTTPDownloadNet, ServerNamesThatShowNothingGiveWayToTheLinksName) {
    // The first name is nothing but an extension, and the second has just a control character
    // before it. Neither shows the user anything, so the name is taken from the link's path.
    const std::pair<const char*, const char*> cases[] = {
        {"/files/clip.mp4", "attachment; filename=\".mp4\""},
        {"/files/other.mp4", "attachment; filename=\"\x1a.mp4\""},
    };
    for (const auto& [path, disposition] : cases) {
        server.route(path, {.body = "data",
                            .contentType = "application/octet-stream",
                            .headers = {{"Content-Disposition", disposition}}});
    }
    auto first = downloadLink(server.url(cases[0].first));
    ASSERT_TRUE(first && !first->error());
    controller->removeDownloaders(controller->downloaders());
    auto second = downloadLink(server.url(cases[1].first));
    ASSERT_TRUE(second && !second->error());
    EXPECT_EQ(first->fileURL()->fileSystemPath(), downloadFolder() / "clip.mp4");
    EXPECT_EQ(second->fileURL()->fileSystemPath(), downloadFolder() / "other.mp4");
}

TEST_F(HTTPDownloadNet, LinksWithoutAnExtensionAreProbed) {
    server.route("/watch", {.patternLength = 40000, .contentType = "video/mp4"});
    server.serve("/page", "<html></html>", "text/html");
    // This server refuses HEAD, which forces the probe to find the type in another way.
    server.handle("/nohead", [](const TestServer::Request& request) {
        if (request.method == "HEAD") {
            return TestServer::Response{.status = 405};
        }
        return TestServer::Response{.patternLength = 30000, .contentType = "audio/mpeg"};
    });
    controller->processLinks(
        {url(server.url("/watch")), url(server.url("/page")), url(server.url("/nohead"))});
    // Three links go in but only two downloads are expected, since the web page is reported as a
    // failed link and does not stay in the queue.
    ASSERT_TRUE(waitFor([&] {
        const auto all = controller->downloaders();
        return !controller->isProcessingLinks() && all.size() == 2 &&
               std::all_of(all.begin(), all.end(),
                           [](const auto& d) { return d->state() == State::finished; });
    }));
    ASSERT_EQ(delegate.failedBatches.size(), 1u);
    ASSERT_EQ(delegate.failedBatches[0].size(), 1u);
    EXPECT_EQ(delegate.failedBatches[0][0].url, url(server.url("/page")));
    // An HTML answer is no media file, so the link comes back as needing the user's guidance
    // instead of being saved as a page.
    EXPECT_EQ(delegate.failedBatches[0][0].error.type(), ZRError::ErrorType::needsUserGuidedExtraction);

    std::vector<std::string> names;
    for (const auto& download : controller->downloaders()) {
        ASSERT_FALSE(download->error()) << download->error()->description();
        names.push_back(download->fileURL()->lastPathComponent());
    }
    // The order of the queue does not matter here, so the names are sorted first. The links carry
    // no extension; mp3 and mp4 come from the content types.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"nohead.mp3", "watch.mp4"}));
    const auto probes = server.requests("/nohead");
    ASSERT_GE(probes.size(), 2u);
    EXPECT_EQ(probes[0].method, "HEAD");
    // After the refused HEAD the probe asks for a single byte with GET, which brings the headers
    // without the whole body.
    EXPECT_EQ(probes[1].header("Range").value_or(""), "bytes=0-0");
}

TEST_F(HTTPDownloadNet, AServerThatLiesAboutTheLengthNeverYieldsAFinishedFile) {
    // The server promises 20000 bytes and sends 10000. The longer wait leaves time for attempts to
    // fetch the missing half before the download gives up.
    server.route("/short.mp4", {.patternLength = 10000, .announcedLength = 20000});
    auto download = startDirect(server.url("/short.mp4"));
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
    ASSERT_TRUE(download->error());
    // The 10000 bytes that did arrive must not show up in the download folder as if they were the
    // file.
    EXPECT_TRUE(downloadedFiles().empty());
}

TEST_F(HTTPDownloadNet, PartialDataThatVanishesEndsInAnError) {
    server.route("/vanish.mp4",
                 {.patternLength = 1024 * 1024, .etag = "\"x\"", .bytesPerSecond = 1024 * 1024});
    auto download = startDirect(server.url("/vanish.mp4"));
    // The path is taken before the transfer is far along, since the file behind it is about to be
    // removed.
    const auto partial = std::dynamic_pointer_cast<HTTPDirectDownloader>(download)->partialFilePath();
    ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes > 50000; }));
    // On POSIX systems an open file can still be written after its name is removed, so the writes
    // alone need not fail. The loss must be noticed all the same and end as fileMissing.
    std::filesystem::remove(partial);
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::fileMissing);
    EXPECT_TRUE(downloadedFiles().empty());
}

TEST_F(HTTPDownloadNet, StopCancelsAndRestartBeginsAgain) {
    server.route("/stop.mp4", {.patternLength = 800000, .etag = "\"s\"", .bytesPerSecond = 400 * 1024});
    auto download = startDirect(server.url("/stop.mp4"));
    ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes > 50000; }));
    download->stop();
    // Stopping takes effect at once, without a turn of the main loop, and leaves an error that
    // marks the download as not completed.
    EXPECT_EQ(download->state(), State::finished);
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->rawType(), 12);
    server.route("/stop.mp4", {.patternLength = 800000, .etag = "\"s\""});
    // The row retries from another thread.
    std::thread([download] { download->restart(); }).join();
    // The state was already finished from the stop, so the wait also needs the error to be gone.
    // Testing the state alone could pass before the restart had done anything.
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished && !download->error(); }));
    EXPECT_EQ(contents(download), TestServer::pattern(0, 800000));
    // Unlike resume(), restart() begins from zero, so its request carries no Range although data
    // had been received before the stop.
    EXPECT_FALSE(server.requests("/stop.mp4").back().header("Range"));
}

TEST_F(HTTPDownloadNet, AFolderThatCannotTakeTheFileFailsBeforeDownloading) {
    // A file where the folder should be: no folder can be made there, not even by root.
    const auto blocker = testkit::TemporaryHome::root() / "blocker";
    testkit::writeFile(blocker, "a file");
    server.servePattern("/a.mp4", 1000);
    auto download = HTTPDirectDownloader::make(url(server.url("/a.mp4")), ZRDownloadQualities::empty());
    // A path below a regular file can never become a folder, so creating the destination has to
    // fail.
    download->setCustomDestinationFolderURL(URL::fileURL(blocker / "videos", true));
    controller->addDownloaders({download});
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::fileSystem);
    EXPECT_NE(download->error()->text().find("blocker"), std::string::npos);
    // The folder is checked before the network is used, so no request may have reached the server.
    EXPECT_TRUE(server.requests("/a.mp4").empty());
}

TEST_F(HTTPDownloadNet, CookiesOfTheEnvelopeGoOnlyToTheLinksHost) {
    server.servePattern("/c.mp4", 1000);
    // The inner link is percent-encoded so that its own characters do not split the outer query.
    // The cookie value is encoded as well: session%3Dabc decodes to session=abc.
    controller->processLinks(
        {url("lumora://ZROpenLink?url=" +
             addingPercentEncoding(server.url("/c.mp4"), URLAllowedCharacters::queryValue) +
             "&version=1.2&cookies=session%3Dabc")});
    ASSERT_TRUE(waitFor(
        [&] { return controller->numberOfDownloaders() == 1 && only()->state() == State::finished; }));
    ASSERT_FALSE(only()->error());
    // The loop covers the probe as well as the transfer, since both go to the host the cookies
    // were given for.
    for (const auto& request : server.requests("/c.mp4")) {
        EXPECT_EQ(request.header("Cookie").value_or(""), "session=abc");
    }
}

TEST_F(HTTPDownloadNet, ProcessingCanBeCancelledWhileTheServerThinks) {
    // The delay of 1500 milliseconds keeps the probe open long enough to cancel it in the middle.
    server.route("/think.mp4", {.body = "late", .delay = std::chrono::milliseconds(1500)});
    controller->processLinks({url(server.url("/think.mp4"))});
    // The entry is in the queue as soon as processLinks() returns, before the server has answered,
    // so it can be shown and cancelled at once.
    auto download = only();
    ASSERT_TRUE(download);
    EXPECT_EQ(download->state(), State::processing);
    EXPECT_TRUE(controller->isProcessingLinks());
    controller->cancelProcessing(download);
    EXPECT_EQ(download->state(), State::finished);
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::cancelled);
    // The server's late answer changes nothing.
    ASSERT_TRUE(waitFor([&] { return !controller->isProcessingLinks(); }));
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(download->state(), State::finished);
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::cancelled);
    EXPECT_TRUE(downloadedFiles().empty());
}

TEST_F(HTTPDownloadNet, RetryAllRestartsTheFailedDownloads) {
    server.respond("/flaky.mp4", 503);
    auto download = startDirect(server.url("/flaky.mp4"));
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_EQ(download->error()->type(), ZRError::ErrorType::retryAdvised);
    // The route now works, so a retry that really asks again succeeds.
    server.servePattern("/flaky.mp4", 5000);
    controller->retryAll();
    // The failed download is already in the finished state, so the missing error is what shows
    // that the second attempt has ended well.
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished && !download->error(); }));
    EXPECT_EQ(contents(download), TestServer::pattern(0, 5000));
}

TEST_F(QueueNet, AtMostTheConcurrentLimitRunsAndPriorityPicksTheNext) {
    // The limit is set before anything is queued. With two places, the first two downloads start
    // and the third has to wait.
    ZRPreferences::shared().set(ZRCorePreferences::maxNumberOfConcurrentDownloads, std::int64_t{2});
    ConcurrencyDelegate counting;
    controller->setDelegate(&counting);
    std::vector<ZRDownloadsController::Downloader> downloads;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4", "four.mp4"}) {
        // 300000 bytes at 600 KB per second take about half a second, so the first two are still
        // running when the fourth download is added.
        server.route(std::string("/") + name, {.patternLength = 300000, .bytesPerSecond = 600 * 1024});
        downloads.push_back(HTTPDirectDownloader::make(url(server.url(std::string("/") + name)), {}));
    }
    // The priority is set before the download joins the queue, so it counts from the first time a
    // place becomes free.
    downloads[3]->setPriority(ZRDownloader::Priority::high);
    controller->addDownloaders({downloads[0], downloads[1], downloads[2]});
    ASSERT_TRUE(waitFor([&] { return controller->numberOfDownloadersInProgress() == 2; }));
    EXPECT_EQ(downloads[2]->state(), State::ready);
    // Added last, but the first to get a free place.
    controller->addDownloaders({downloads[3]});
    ASSERT_TRUE(waitFor(
        [&] {
            return std::all_of(downloads.begin(), downloads.end(),
                               [](const auto& d) { return d->state() == State::finished; });
        },
        60));
    EXPECT_EQ(counting.mostAtOnce, 2u);
    // Downloads one and two fill both places. Four then overtakes three, which had been waiting
    // longer, because priority comes before the order of arrival.
    EXPECT_EQ(counting.started, (std::vector<std::string>{"one.mp4", "two.mp4", "four.mp4", "three.mp4"}));
    for (const auto& download : downloads) {
        EXPECT_FALSE(download->error());
    }
}

// Notes, when a finish is told, in which state the other downloads are.
class FinishWatcher : public RecordingDelegate {
public:
    std::vector<ZRDownloadsController::Downloader> others;
    std::vector<std::vector<State>> statesAtFinish;

    void downloadsControllerDownloaderDidFinish(ZRDownloadsController& source,
                                                const Downloader& downloader) override {
        // The states are read inside the callback itself, so they show the queue at the moment the
        // finish is told and not some time later.
        RecordingDelegate::downloadsControllerDownloaderDidFinish(source, downloader);
        std::vector<State> states;
        for (const auto& other : others) {
            states.push_back(other->state());
        }
        statesAtFinish.push_back(states);
    }
};

TEST_F(QueueNet, TheNextDownloadStartsBeforeTheFinishIsTold) {
    // With a single place, the second download can start only once the first has given its place
    // up.
    ZRPreferences::shared().set(ZRCorePreferences::maxNumberOfConcurrentDownloads, std::int64_t{1});
    FinishWatcher watcher;
    controller->setDelegate(&watcher);
    server.servePattern("/first.mp4", 20000);
    server.servePattern("/second.mp4", 20000);
    auto first = HTTPDirectDownloader::make(url(server.url("/first.mp4")), {});
    auto second = HTTPDirectDownloader::make(url(server.url("/second.mp4")), {});
    watcher.others = {second};
    controller->addDownloaders({first, second});
    // Waits for the first finish to be told. The files are small, so by the time the loop looks
    // again the second download may be done too, which is why the recorded states are checked and
    // not the current one.
    ASSERT_TRUE(waitFor([&] { return !watcher.statesAtFinish.empty(); }, 60));
    // Whoever hears of the finish may wait for the user (an alert); the queue does not.
    EXPECT_EQ(watcher.statesAtFinish.front(), std::vector<State>{State::downloading});
    ASSERT_TRUE(waitFor([&] { return second->state() == State::finished; }, 60));
    EXPECT_FALSE(first->error());
    EXPECT_FALSE(second->error());
}

TEST_F(QueueNet, WithoutAutomaticStartsTheQueueWaitsForStartDownloads) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    ZRPreferences::shared().set(ZRCorePreferences::maxNumberOfConcurrentDownloads, std::int64_t{1});
    server.servePattern("/x.mp4", 20000);
    server.servePattern("/y.mp4", 20000);
    auto x = HTTPDirectDownloader::make(url(server.url("/x.mp4")), {});
    auto y = HTTPDirectDownloader::make(url(server.url("/y.mp4")), {});
    controller->addDownloaders({x, y});
    // Gives the queue time to start something by mistake; both downloads must still be ready
    // afterwards.
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(x->state(), State::ready);
    EXPECT_EQ(y->state(), State::ready);
    // A single call is enough for the whole queue, although the limit lets just one download run
    // at a time.
    controller->startDownloads();
    // One at a time, and the second follows the first by itself.
    ASSERT_TRUE(waitFor([&] { return x->state() == State::finished && y->state() == State::finished; }));
    EXPECT_FALSE(x->error());
    EXPECT_FALSE(y->error());
}

TEST_F(QueueNet, APausedDownloadSurvivesARestartAndGoesOn) {
    const std::uint64_t length = 1536 * 1024;
    server.route("/keep.mp4", {.patternLength = length, .etag = "\"k\"", .bytesPerSecond = 768 * 1024});
    auto download = startDirect(server.url("/keep.mp4"));
    ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes > 100 * 1024; }));
    download->pause();
    // Lets the paused transfer settle before the session is saved.
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    ASSERT_TRUE(controller->saveUnfinishedDownloads());
    // The identifier is copied first, because the controller and the last reference held here are
    // dropped next. The new controller then has to rebuild the download from what was saved.
    const std::string uuid = download->uuid();
    controller.reset();
    download.reset();

    server.route("/keep.mp4", {.patternLength = length, .etag = "\"k\""});
    ZRDownloadsController next;
    next.restorePreviousSessionOrResetQueue();
    ASSERT_EQ(next.numberOfDownloaders(), 1u);
    auto restored = next.downloaders().front();
    EXPECT_EQ(restored->uuid(), uuid);
    EXPECT_EQ(restored->state(), State::paused);
    // Automatic starts would have had time to act here, so a paused download picked up by the
    // queue would be noticed.
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(restored->state(), State::paused) << "paused downloads stay paused";
    restored->resume();
    ASSERT_TRUE(waitFor([&] { return restored->state() == State::finished; }));
    ASSERT_FALSE(restored->error()) << restored->error()->description();
    EXPECT_EQ(testkit::readFile(restored->fileURL()->fileSystemPath()), TestServer::pattern(0, length));
    // The Range header shows that the partial data outlived the old controller and was continued,
    // not fetched again.
    EXPECT_TRUE(server.requests("/keep.mp4").back().header("Range").has_value());
}

namespace {

TEST_F(HTTPDownloadNet, CompletedDownloadsLeaveTheQueueWhenAskedFailedOnesStay) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyRemoveCompletedDownloads, true);
    server.servePattern("/done.mp4", 4096);
    server.respond("/gone.mp4", 404, "missing");
    // The test keeps its own reference, so the download can still be examined after it has left
    // the queue.
    auto done = startDirect(server.url("/done.mp4"));
    auto gone = startDirect(server.url("/gone.mp4"));
    // Either may end first: the finished one leaves, the failed one stays.
    ASSERT_TRUE(
        waitFor([&] { return controller->numberOfDownloaders() == 1 && gone->state() == State::finished; }));
    EXPECT_EQ(controller->downloaders().front(), gone);
    EXPECT_TRUE(gone->error());
    EXPECT_FALSE(done->error());
    EXPECT_TRUE(std::filesystem::exists(done->fileURL()->fileSystemPath())) << "only the queue entry goes";
    // Everyone heard of the finish before the entry went away.
    const auto& events = delegate.events;
    // The two positions are compared as iterators into the event list. Both must be found first,
    // because the end position would make the order meaningless.
    const auto finish = std::find(events.begin(), events.end(), "finish");
    const auto remove = std::find(events.begin(), events.end(), "remove");
    ASSERT_NE(finish, events.end());
    ASSERT_NE(remove, events.end());
    EXPECT_LT(finish, remove);
}

}  // namespace
