#include "EngineTestSupport.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "testkit/TestServer.h"

#include <algorithm>

using namespace enginetest;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLarge = 12'000'000;

// areChunkedDownloadsEnabled: a large file comes in ranged parts at once.
class ChunkedDownloadNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        makeController();
    }

    ZRDownloadsController::Downloader start(const std::string& path) {
        auto download = HTTPDirectDownloader::make(url(server.url(path)), ZRDownloadQualities::empty());
        controller->addDownloaders({download});
        return download;
    }

    static bool finished(const ZRDownloadsController::Downloader& download) {
        return waitFor([&] { return download->state() == State::finished; }, 60);
    }

    // The ranges asked for ("a-b"), in order; "" for a request of the whole file.
    std::vector<std::string> ranges(const std::string& path) const {
        std::vector<std::string> found;
        for (const auto& request : server.requests(path)) {
            if (request.method == "GET") {
                std::string range = request.header("Range").value_or("");
                found.push_back(range.rfind("bytes=", 0) == 0 ? range.substr(6) : range);
            }
        }
        return found;
    }

    static void expectPattern(const ZRDownloadsController::Downloader& download, std::uint64_t length) {
        ASSERT_TRUE(download->fileURL());
        const std::string contents = testkit::readFile(download->fileURL()->fileSystemPath());
        ASSERT_EQ(contents.size(), length);
        EXPECT_TRUE(contents == TestServer::pattern(0, length)) << "the parts are joined in order";
    }

    TestServer server;
};

}  // namespace

TEST_F(ChunkedDownloadNet, ALargeFileComesInAsManyPartsAsConnectionsAreAllowed) {
    server.route("/large.mp4", {.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v1\""});
    server.route("/small.mp4", {.patternLength = 1'000'000, .contentType = "video/mp4", .etag = "\"v1\""});
    server.route("/noranges.mp4",
                 {.patternLength = kLarge, .contentType = "video/mp4", .ranges = false, .etag = "\"v1\""});
    struct Case {
        std::string name;
        std::string path;
        bool enabled;
        std::int64_t connections;
        // The first request is of the whole file and goes on as the first
        // part: no request is dropped and made again.
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {"in parts", "/large.mp4", true, 4, {"", "3000000-5999999", "6000000-8999999", "9000000-11999999"}},
        {"three connections", "/large.mp4", true, 3, {"", "4000000-7999999", "8000000-11999999"}},
        {"switched off", "/large.mp4", false, 4, {""}},
        {"one connection allowed", "/large.mp4", true, 1, {""}},
        {"a small file", "/small.mp4", true, 4, {""}},
        {"a server without ranges", "/noranges.mp4", true, 4, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRPreferences::shared().set(ZRCorePreferences::areChunkedDownloadsEnabled, c.enabled);
        ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, c.connections);
        server.clearRequests();
        auto download = start(c.path);
        ASSERT_TRUE(finished(download));
        ASSERT_FALSE(download->error()) << download->error()->description();
        expectPattern(download, c.path == "/small.mp4" ? 1'000'000 : kLarge);
        auto asked = ranges(c.path);
        std::sort(asked.begin() + 1, asked.end());  // the parts run at once
        EXPECT_EQ(asked, c.ranges);
        EXPECT_EQ(server.requests(c.path).size(), c.ranges.size()) << "no other request, HEAD or GET";
        EXPECT_EQ(download->progress().completedBytes, c.path == "/small.mp4" ? 1'000'000 : kLarge);
        controller->removeDownloaders(controller->downloaders());
        fs::remove(download->fileURL()->fileSystemPath());
    }
}

TEST_F(ChunkedDownloadNet, AFirstRequestCutOffInTheFirstPartGoesOnFromWhereItGot) {
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{4});
    server.handle("/large.mp4", [](const TestServer::Request& request) {
        TestServer::Response response{.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v1\""};
        if (!request.header("Range")) {
            response.cutAfter = 1'000'000;
        }
        return response;
    });
    auto download = start("/large.mp4");
    ASSERT_TRUE(finished(download));
    ASSERT_FALSE(download->error()) << download->error()->description();
    expectPattern(download, kLarge);
    auto asked = ranges("/large.mp4");
    std::sort(asked.begin() + 1, asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"", "1000000-2999999", "3000000-5999999", "6000000-8999999",
                                               "9000000-11999999"}));
}

TEST_F(ChunkedDownloadNet, PauseAndResumeKeepWhatEachPartGot) {
    // Slow enough to pause in the middle: each part takes about two seconds.
    server.route(
        "/large.mp4",
        {.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v1\"", .bytesPerSecond = 1'500'000});
    for (const bool switchedOff : {false, true}) {
        SCOPED_TRACE(switchedOff ? "one connection after the pause" : "parts after the pause");
        ZRPreferences::shared().set(ZRCorePreferences::areChunkedDownloadsEnabled, true);
        server.clearRequests();
        auto download = start("/large.mp4");
        ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes >= 4'000'000; }));
        download->pause();
        ASSERT_EQ(download->state(), State::paused);
        testkit::runMainLoopFor(std::chrono::milliseconds(300));
        const std::uint64_t kept = download->progress().completedBytes;
        ASSERT_GE(kept, 4'000'000u);
        const std::size_t before = ranges("/large.mp4").size();
        EXPECT_EQ(before, 4u) << "the whole-file request is the first part";

        ZRPreferences::shared().set(ZRCorePreferences::areChunkedDownloadsEnabled, !switchedOff);
        download->resume();
        ASSERT_TRUE(finished(download));
        ASSERT_FALSE(download->error()) << download->error()->description();
        expectPattern(download, kLarge);
        const auto all = ranges("/large.mp4");
        const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::uint64_t asked = 0;
        for (const auto& range : after) {
            ASSERT_FALSE(range.empty()) << "nothing is fetched again from the start";
            const auto dash = range.find('-');
            const std::uint64_t first = std::stoull(range.substr(0, dash));
            const std::uint64_t last =
                dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : kLarge - 1;
            asked += last - first + 1;
        }
        if (switchedOff) {
            EXPECT_EQ(after.size(), 1u) << "one connection, on from the first part's bytes";
        } else {
            EXPECT_EQ(after.size(), 4u);
            EXPECT_LE(asked, kLarge - kept) << "the bytes the parts had are not asked for again";
        }
        controller->removeDownloaders(controller->downloaders());
        fs::remove(download->fileURL()->fileSystemPath());
    }
}

TEST_F(ChunkedDownloadNet, AFileThatChangesUnderThePartsIsFetchedAgainWhole) {
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{2});
    server.route(
        "/large.mp4",
        {.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v1\"", .bytesPerSecond = 3'000'000});
    auto download = start("/large.mp4");
    ASSERT_TRUE(waitFor([&] { return download->progress().completedBytes >= 2'000'000; }));
    download->pause();
    // Another version now: the parts' If-Range no longer matches.
    server.route("/large.mp4", {.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v2\""});
    download->resume();
    ASSERT_TRUE(finished(download));
    ASSERT_FALSE(download->error()) << download->error()->description();
    expectPattern(download, kLarge);
}

TEST_F(ChunkedDownloadNet, AFailingPartFailsTheDownload) {
    server.handle("/large.mp4", [](const TestServer::Request& request) {
        const std::string range = request.header("Range").value_or("");
        if (range.rfind("bytes=3000000-", 0) == 0) {
            return TestServer::Response{.status = 403, .body = "no"};
        }
        return TestServer::Response{.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v1\""};
    });
    auto download = start("/large.mp4");
    ASSERT_TRUE(finished(download));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::accessDenied)
        << download->error()->description();
    EXPECT_TRUE(downloadedFiles().empty());
}

TEST_F(ChunkedDownloadNet, AProbedLinkStartsItsPartsFromTheProbesAnswer) {
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{4});
    struct Case {
        std::string name;
        TestServer::Response response;
        // The GETs after the probe, the parts sorted.
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        // No whole-file request in between: one round trip less before the parts.
        {"size, ranges and a validator",
         {.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v1\""},
         {"0-2999999", "3000000-5999999", "6000000-8999999", "9000000-11999999"}},
        {"a date as the validator",
         {.patternLength = kLarge,
          .contentType = "video/mp4",
          .lastModified = TestServer::httpDate(std::chrono::system_clock::from_time_t(1'700'000'000))},
         {"0-2999999", "3000000-5999999", "6000000-8999999", "9000000-11999999"}},
        // Nothing tells whether the parts would be of one file: the first request finds out.
        {"no validator", {.patternLength = kLarge, .contentType = "video/mp4"}, {""}},
        {"no ranges",
         {.patternLength = kLarge, .contentType = "video/mp4", .ranges = false, .etag = "\"v1\""},
         {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/probed.mp4", c.response);
        server.clearRequests();
        controller->processLinks({url(server.url("/probed.mp4"))});
        ASSERT_TRUE(waitFor([&] { return controller->numberOfDownloaders() == 1; }));
        auto download = controller->downloaders().front();
        ASSERT_TRUE(finished(download));
        ASSERT_FALSE(download->error()) << download->error()->description();
        expectPattern(download, kLarge);
        const auto all = server.requests("/probed.mp4");
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().method, "HEAD") << "link processing asks first";
        auto asked = ranges("/probed.mp4");
        std::sort(asked.begin(), asked.end());
        if (c.ranges.size() > 1) {
            EXPECT_EQ(asked, c.ranges);
            EXPECT_EQ(all.size(), 1 + c.ranges.size()) << "the probe and one request per part";
            const std::string validator = c.response.etag.empty() ? c.response.lastModified : c.response.etag;
            for (const auto& request : all) {
                if (request.method == "GET") {
                    EXPECT_EQ(request.header("If-Range").value_or(""), validator);
                }
            }
        } else {
            ASSERT_FALSE(asked.empty());
            EXPECT_EQ(asked.front(), "") << "the whole file first, as without a probe";
        }
        controller->removeDownloaders(controller->downloaders());
        fs::remove(download->fileURL()->fileSystemPath());
    }
}

TEST_F(ChunkedDownloadNet, AFileChangedSinceTheProbeIsFetchedWholeOnOneConnection) {
    ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, std::int64_t{4});
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    server.route("/changing.mp4",
                 {.patternLength = kLarge - 1, .contentType = "video/mp4", .etag = "\"v1\""});
    controller->processLinks({url(server.url("/changing.mp4"))});
    ASSERT_TRUE(waitFor([&] {
        return controller->numberOfDownloaders() == 1 && !controller->isProcessingLinks() &&
               controller->downloaders().front()->state() == State::ready;
    }));
    // Another version, of another length, before the download starts.
    server.route("/changing.mp4", {.patternLength = kLarge, .contentType = "video/mp4", .etag = "\"v2\""});
    server.clearRequests();
    auto download = controller->downloaders().front();
    download->start();
    ASSERT_TRUE(finished(download));
    ASSERT_FALSE(download->error()) << download->error()->description();
    expectPattern(download, kLarge);
    const auto asked = ranges("/changing.mp4");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), "") << "the last request is of the whole file";
}
