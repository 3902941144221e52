/*
 * Provokes transfer failures and checks the error a download ends with, what it leaves on disk and
 * how often it asks the server again. Misbehaving replies come from handlers on a local test
 * server; a full disk comes from a tiny tmpfs mounted over either the destination folder or the
 * folder for partial data. Downloads go through the fixture's controller, and the tests wait for
 * the finished state, which a failed download reaches too. The disk tests are skipped where
 * mounting is not permitted.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "testkit/TestServer.h"

#include <sys/mount.h>

#include <atomic>

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

// A file system of a few pages at a folder, for a disk that fills up. Only a
// user who may mount gets one (root in the test containers); it goes with
// the object.
class SmallDisk {
public:
    SmallDisk() = default;
    // Not copyable, because each copy would unmount the same folder when destroyed.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        // The folder is empty unless a mount succeeded, so a failed attempt leaves nothing to
        // undo. The lazy detach works even while a file on the disk is still open, where a plain
        // unmount would report it busy.
        if (!_folder.empty()) {
            ::umount2(_folder.c_str(), MNT_DETACH);
        }
    }

    bool mount(const fs::path& folder, std::uint64_t bytes) {
        // The mount point has to exist before anything can be mounted on it.
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes).c_str()) != 0) {
            return false;
        }
        _folder = folder;
        return true;
    }
    // The user makes room.
    bool grow(std::uint64_t bytes) {
        // A remount changes the size limit in place and keeps the files, so partial data is still
        // there after the disk has grown.
        return ::mount("tmpfs", _folder.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                       options(bytes).c_str()) == 0;
    }

private:
    static std::string options(std::uint64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0700"; }
    fs::path _folder;
};

class TransferErrorNet : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        controller = std::make_unique<ZRDownloadsController>();
        controller->restorePreviousSessionOrResetQueue();
    }
    void TearDown() override {
        // The controller goes before the base fixture is torn down, and the server, being a
        // member, outlives both steps.
        controller.reset();
        EngineTest::TearDown();
    }

    ZRDownloadsController::Downloader start(std::shared_ptr<ZRDownloader> download,
                                            const std::optional<fs::path>& folder = std::nullopt) {
        if (folder) {
            // The folder is set before the controller receives the download, since it may start as
            // soon as it is added.
            download->setCustomDestinationFolderURL(URL::fileURL(*folder));
        }
        controller->addDownloaders({download});
        return download;
    }
    ZRDownloadsController::Downloader direct(const std::string& path,
                                             const std::optional<fs::path>& folder = std::nullopt) {
        return start(HTTPDirectDownloader::make(url(server.url(path)), ZRDownloadQualities::empty()), folder);
    }

    static bool finished(const ZRDownloadsController::Downloader& download) {
        return waitFor([&] { return download->state() == State::finished; }, 60);
    }

    static fs::path partialFile(const ZRDownloadsController::Downloader& download) {
        // The cast is unchecked, so this may only be given downloads created by direct().
        return std::static_pointer_cast<HTTPDirectDownloader>(download)->partialFilePath();
    }

    TestServer server;
    std::unique_ptr<ZRDownloadsController> controller;
};

}  // namespace

TEST_F(TransferErrorNet, AServerWithLessThanItAnnouncesIsAnInvalidResponse) {
    // 10000 bytes behind a Content-Length of 20000; asked for the rest, it has none.
    server.handle("/short.mp4", [](const TestServer::Request& request) {
        // A request for the rest gets 416 with a total of 10000, which contradicts the 20000
        // announced at first. The download can therefore never be completed, and it must end with
        // an error and no file.
        if (request.header("Range")) {
            return TestServer::Response{.status = 416, .headers = {{"Content-Range", "bytes */10000"}}};
        }
        return TestServer::Response{.patternLength = 10000, .etag = "\"s\"", .announcedLength = 20000};
    });
    auto download = direct("/short.mp4");
    ASSERT_TRUE(finished(download));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::invalidResponse)
        << download->error()->description();
    EXPECT_TRUE(downloadedFiles().empty());
    EXPECT_LE(server.requests("/short.mp4").size(), 6u) << "it gives up soon";
}

TEST_F(TransferErrorNet, ACutTransferGoesOnAsLongAsEachAttemptGetsSomewhere) {
    struct Case {
        std::string name;
        std::uint64_t length;
        std::int64_t connections;
        bool later;  // every attempt after the first brings nothing
        bool finishes;
    };
    // In the second case 9,000,000 bytes at 200,000 each take at least 45 replies over both
    // connections, so it passes the check for more than 20 requests as well.
    const Case cases[] = {
        // 25 attempts of 200 KB each: more than twenty, each with new bytes.
        {"one connection", 5'000'000, 1, true, true},
        {"two parts", 9'000'000, 2, true, true},
        {"nothing after the first cut", 1'000'000, 1, false, false},
    };
    constexpr std::uint64_t kCut = 200'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRPreferences::shared().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, c.connections);
        // The lengths differ between cases, so each case gets its own path and handler.
        const std::string path = "/cut" + std::to_string(c.length) + ".bin";
        // Atomic, because replies for several connections may be counted at the same time.
        std::atomic<int> gets{0};
        server.handle(path, [&, later = c.later, length = c.length](const TestServer::Request& request) {
            TestServer::Response response{.patternLength = length, .etag = "\"c\""};
            if (request.method == "GET") {
                // The condition groups as (first GET or later) ? kCut : 0. With later true, each
                // GET is cut after 200,000 bytes; with later false, only the first brings data and
                // the following ones stop at 0 bytes. Requests other than GET are neither counted
                // nor cut.
                response.cutAfter = gets++ == 0 || later ? kCut : 0;
            }
            return response;
        });
        auto download = direct(path);
        ASSERT_TRUE(finished(download));
        if (c.finishes) {
            ASSERT_FALSE(download->error()) << download->error()->description();
            const fs::path file = download->fileURL()->fileSystemPath();
            EXPECT_EQ(fs::file_size(file), c.length);
            // Comparing the contents catches a piece resumed at the wrong offset, which the file
            // size alone could miss.
            EXPECT_EQ(testkit::readFile(file), TestServer::pattern(0, c.length));
            EXPECT_GT(gets.load(), 20);
            fs::remove(file);
        } else {
            ASSERT_TRUE(download->error());
            EXPECT_EQ(download->error()->type(), ZRError::ErrorType::network);
            EXPECT_LE(gets.load(), 3) << "attempts that bring nothing end it soon";
        }
        controller->removeDownloaders(controller->downloaders());
    }
}

TEST_F(TransferErrorNet, AMoveOntoAFullDiskIsDiskFull) {
    SmallDisk disk;
    const fs::path folder = testkit::TemporaryHome::root() / "small";
    // The destination becomes a file system of its own, so the finished data cannot simply be
    // renamed into it and has to be copied. Neither the 300,000-byte file nor the stream fits in
    // 4096 bytes.
    if (!disk.mount(folder, 4096)) {
        GTEST_SKIP() << "a small file system needs the right to mount one";
    }
    Media media;
    serveFolder(server, media.vod(), "/vod");
    server.route("/movie.mp4", {.patternLength = 300'000, .contentType = "video/mp4"});
    struct Case {
        std::string name;
        std::function<std::shared_ptr<ZRDownloader>()> make;
    };
    const Case cases[] = {
        {"a file",
         [&] {
             return HTTPDirectDownloader::make(url(server.url("/movie.mp4")), ZRDownloadQualities::empty());
         }},
        {"a stream",
         [&] {
             return HLSDirectDownloader::make(url(server.url("/vod/v1/index.m3u8")),
                                              ZRDownloadQualities::empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto download = start(c.make(), folder);
        ASSERT_TRUE(finished(download));
        ASSERT_TRUE(download->error());
        EXPECT_EQ(download->error()->type(), ZRError::ErrorType::diskFull)
            << download->error()->description();
        EXPECT_TRUE(fs::is_empty(folder)) << "no part of a copy is left behind";
        controller->removeDownloaders(controller->downloaders());
    }
}

TEST_F(TransferErrorNet, AFullDiskSaysItsDataStaysAndRemovingOrRetryingFreesIt) {
    SmallDisk disk;
    const fs::path partials = ZRPathUtilities::partialDownloadsDirectory();
    // Only the partial data is confined here: 64 KiB against a file of 1,000,000 bytes, so the
    // disk fills up during the transfer and not during the final move.
    if (!disk.mount(partials, 64 * 1024)) {
        GTEST_SKIP() << "a small file system needs the right to mount one";
    }
    constexpr std::uint64_t kLength = 1'000'000;
    server.route("/big.mp4", {.patternLength = kLength, .contentType = "video/mp4", .etag = "\"b\""});
    // Removal has to come first: the retry enlarges the disk, after which the download would no
    // longer fill it. The second round also needs the space that the first one freed.
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "retried" : "removed");
        server.clearRequests();
        auto download = direct("/big.mp4");
        ASSERT_TRUE(finished(download));
        ASSERT_TRUE(download->error());
        EXPECT_EQ(download->error()->type(), ZRError::ErrorType::diskFull);
        EXPECT_NE(download->error()->text().find("until the download is removed or retried"),
                  std::string::npos)
            << download->error()->text();
        const fs::path partial = partialFile(download);
        ASSERT_TRUE(fs::exists(partial));
        EXPECT_GT(fs::file_size(partial), 0u);
        if (!retry) {
            controller->removeDownloaders({download});
            // Polls for the deletion, as the file may still exist when removeDownloaders returns.
            EXPECT_TRUE(waitFor([&] { return !fs::exists(partial); })) << "removing it frees the disk";
            continue;
        }
        // The user makes room and tries again: the partial data goes first, and it begins afresh.
        ASSERT_TRUE(disk.grow(4 * kLength));
        download->restart();
        // The state is still finished from the failed attempt when the restart is requested, so
        // the error must be gone too before the wait may end.
        ASSERT_TRUE(waitFor([&] { return download->state() == State::finished && !download->error(); }, 60));
        const auto requests = server.requests("/big.mp4");
        ASSERT_GE(requests.size(), 2u);
        // Without a Range header the last request asked for the file from its first byte, so the
        // retry did not continue from the old partial data.
        EXPECT_FALSE(requests.back().header("Range")) << *requests.back().header("Range");
        EXPECT_EQ(testkit::readFile(download->fileURL()->fileSystemPath()), TestServer::pattern(0, kLength));
    }
}
