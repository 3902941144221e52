/*
 * Checks how the resource processor treats responses over time: what it drops at once, what it
 * queues, which delegate calls it makes and on which thread. The basic fixture points at a
 * loopback port where nothing listens, and the derived one adds a live server for HEAD probes,
 * playlists and slow replies. Tests hand in input, run the main loop and then read the recording
 * delegate and the captured log. Checks placed before the loop runs prove that nothing came early,
 * so their position matters.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRUGEInlineData.h"

using apptest::url;
using namespace uge_tests;

namespace {

// "data:application/x-mpegURL;base64," and the playlist.
std::string inlinePlaylistURL(const std::string& playlist) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(playlist.data()), playlist.size());
    // The text is copied into a std::string before GLib's buffer is freed.
    std::string text = std::string("data:application/x-mpegURL;base64,") + encoded;
    g_free(encoded);
    return text;
}

std::vector<std::filesystem::path> temporaryFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code overload turns a missing folder into an empty range instead of an exception,
    // so "no folder" and "no files" both give an empty list.
    for (const auto& entry :
         std::filesystem::directory_iterator(ZRPathUtilities::temporaryDirectory(), error)) {
        files.push_back(entry.path());
    }
    return files;
}

class ResourceProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared preferences outlive a single test, so they are reset before the processor is
        // built and again at the end.
        ZRPreferences::resetSharedForTesting();
        processor = std::make_unique<Processor>();
        processor->setDelegate(&delegate);
    }
    void TearDown() override {
        // The processor goes first, then the loop runs dry, so callbacks it left in the main queue
        // run while the delegate and the log still exist.
        processor.reset();
        testkit::runMainLoopUntilIdle();
        ZRPreferences::resetSharedForTesting();
    }

    // Leaving out the request means that the extensions are not run, which most callers here rely
    // on to keep extensionRuns empty.
    void process(const std::shared_ptr<const URLResponse>& response,
                 const std::optional<Processor::Request>& request = std::nullopt) {
        processor->processResponse(response, mainFrame, request, context);
    }

    // Nothing listens on port 9 of the loopback host: no URL here is fetched.
    const URL mainFrame = url("http://127.0.0.1:9/watch");
    const Processor::BrowserContext context{mainFrame, "Watching"};
    utils_tests::LogCapture log;
    FakeDelegate delegate;
    std::unique_ptr<Processor> processor;
};

TEST_F(ResourceProcessorTest, ThePagesOwnDocumentIsNoResource) {
    // The main frame's own URL with an HTML type marks the page itself, and the charset parameter
    // must not hide that. The second half of the test keeps the URL and changes only the type, so
    // the URL alone cannot be the reason for dropping it.
    process(httpResponse(mainFrame, "text/html; charset=utf-8", 5000));
    ASSERT_TRUE(settle(*processor));
    EXPECT_TRUE(delegate.asked.empty());
    EXPECT_TRUE(delegate.items.empty());
    EXPECT_TRUE(log.messages().empty()) << "not even a log line";

    process(httpResponse(mainFrame, "video/mp4", 5000));
    ASSERT_TRUE(settle(*processor));
    ASSERT_EQ(delegate.items.size(), 1u) << "the same URL as a video is a resource";
    EXPECT_TRUE(std::dynamic_pointer_cast<DirectDownloadItem>(delegate.items[0]));
    EXPECT_EQ(delegate.items[0]->browserContext().title, "Watching");
}

TEST_F(ResourceProcessorTest, LinksThatAreNoNetworkLinksAreDropped) {
    // "httpx" shows that a scheme must match as a whole and not by its first letters. The two data
    // links show that inline data is not accepted wholesale: this JPEG is dropped, while the PNG
    // link in the inline image test becomes an item.
    const std::vector<std::string> links = {
        "blob:https://page.test/0f1e2d3c",
        "about:blank",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "httpx://page.test/a.mp4",
        "data:text/plain;base64,aGk=",
        "data:image/jpeg;base64,/9j/",
    };
    for (const auto& link : links) {
        // Each link goes in twice, as an HTTP response and as a plain one, with a media type and
        // size that would otherwise be welcome. That is why each log line is expected exactly two
        // times below.
        process(httpResponse(url(link), "video/mp4", 5'000'000));
        process(std::make_shared<URLResponse>(url(link)));
    }
    ASSERT_TRUE(settle(*processor));
    EXPECT_TRUE(delegate.asked.empty());
    EXPECT_TRUE(delegate.items.empty());
    EXPECT_TRUE(delegate.extensionRuns.empty());
    for (const auto& link : links) {
        const std::string expected = "Ignoring non-HTTP link: " + URLLogDescription(url(link));
        const auto messages = log.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), expected), 2) << link;
    }
}

TEST_F(ResourceProcessorTest, ExtensionsSeeHTTPResponsesWithARequestBeforeTheyAreQueued) {
    const URL video = url("http://127.0.0.1:9/media/clip");
    // The request URL differs from the response URL by "?x=1", so the recorded text shows which of
    // the two was passed as which.
    process(httpResponse(video, "video/mp4", 5000),
            Processor::Request{url("http://127.0.0.1:9/media/clip?x=1")});
    // The main loop has not run since the call, so an entry here can only come from a direct call
    // inside processResponse.
    EXPECT_EQ(delegate.extensionRuns,
              std::vector<std::string>{"http://127.0.0.1:9/media/clip?x=1 <- http://127.0.0.1:9/media/clip"})
        << "at once, inside the call";
    EXPECT_TRUE(delegate.asked.empty()) << "the veto comes later, from the queue";

    process(httpResponse(url("http://127.0.0.1:9/media/other"), "video/mp4", 5000));
    ASSERT_TRUE(settle(*processor));
    EXPECT_EQ(delegate.extensionRuns.size(), 1u) << "no request, no extensions";
    EXPECT_EQ(delegate.items.size(), 2u);
    EXPECT_EQ(delegate.callsOffMainThread, 0);
}

TEST_F(ResourceProcessorTest, InlineImagesArriveWithoutTheVetoEveryTime) {
    const URL png = url("data:image/png;base64,iVBORw0KGgo=");
    // If the veto were consulted, this refusal would keep both items away, so their arrival shows
    // that inline images bypass it.
    delegate.refused.insert(png.absoluteString());
    process(std::make_shared<URLResponse>(png));
    process(std::make_shared<URLResponse>(png));
    EXPECT_TRUE(delegate.items.empty()) << "delivered later, on the main queue";
    testkit::runMainLoopUntilIdle();

    ASSERT_EQ(delegate.items.size(), 2u);
    EXPECT_TRUE(delegate.asked.empty());
    // The same link given twice makes two items that compare unequal, so equality does not follow
    // from the URL.
    EXPECT_FALSE(*delegate.items[0] == *delegate.items[1]);
    for (const auto& item : delegate.items) {
        ASSERT_TRUE(std::dynamic_pointer_cast<ImageItem>(item));
        EXPECT_EQ(item->url(), png);
        EXPECT_EQ(item->customTitle(), std::nullopt);
        EXPECT_EQ(item->browserContext().refererURL, mainFrame);
    }
    // The log keeps the head of the data link and replaces the payload with an ellipsis.
    EXPECT_TRUE(log.find("Inserting item: ImageItem - data:image/png;base64,…"));
}

TEST_F(ResourceProcessorTest, InlinePlaylistsBecomeFilesOfTheirOwnInTheEnginesFolder) {
    const URL first = url(inlinePlaylistURL(mediaPlaylist()));
    const URL second = url(inlinePlaylistURL("not a playlist at all"));
    process(std::make_shared<URLResponse>(first));
    process(std::make_shared<URLResponse>(second));
    testkit::runMainLoopUntilIdle();
    ASSERT_EQ(delegate.items.size(), 2u);
    EXPECT_TRUE(delegate.asked.empty());

    // Matches an upper-case UUID with the playlist extension. A name made afresh for each link
    // keeps two inline playlists from overwriting each other.
    const std::regex fileName("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m3u8");
    std::vector<std::string> contents;
    for (const auto& item : delegate.items) {
        auto hls = std::dynamic_pointer_cast<HLSDownloadItem>(item);
        ASSERT_TRUE(hls);
        const auto path = item->url().fileSystemPath();
        EXPECT_EQ(path.parent_path(), ZRPathUtilities::temporaryDirectory());
        EXPECT_TRUE(std::regex_match(path.filename().string(), fileName)) << path;
        EXPECT_EQ(item->customTitle(), std::nullopt);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The mask strips the file type bits from st_mode, leaving the permissions: read and write
        // for the owner, nothing for group and others.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        contents.push_back(testkit::readFile(path));
        EXPECT_EQ(hls->downloader()->downloaderClassOfInstance(), HLSDirectDownloader::classDescriptor());
    }
    // The comparison includes the order, so items must arrive in the order in which their links
    // were handed in.
    EXPECT_EQ(contents, (std::vector<std::string>{mediaPlaylist(), "not a playlist at all"}));
    // A media playlist has no variants to choose from, so the probe reports the stream itself as
    // one quality.
    EXPECT_EQ(
        std::dynamic_pointer_cast<HLSDownloadItem>(delegate.items[0])->qualities().videoQualities.size(), 1u)
        << "the probe read the file";
    EXPECT_TRUE(std::dynamic_pointer_cast<HLSDownloadItem>(delegate.items[1])->qualities().isEmpty())
        << "what is no playlist still makes an item";
}

TEST_F(ResourceProcessorTest, BadInlinePlaylistsLeaveOnlyALogLine) {
    // The first payload has ten characters, which is no multiple of four, and the second link
    // lacks the base64 marker. The third is just too long: with a limit of 10 bytes, 10 / 3 * 4 +
    // 4 gives 16 characters, which decode to 12 bytes. The integer division makes this exceed the
    // limit whatever its remainder by three.
    const std::vector<std::string> links = {
        "data:application/x-mpegURL;base64,I0VYVE0zVQ",
        "data:application/x-mpegURL,#EXTM3U",
        "data:application/x-mpegURL;base64," +
            std::string(ZRUGEInlineData::kMaximumDecodedSize / 3 * 4 + 4, 'A'),
    };
    for (const auto& link : links) {
        process(std::make_shared<URLResponse>(url(link)));
    }
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(delegate.items.empty());
    // The folder must be entirely empty, so a rejected link may not leave even a partly written
    // file. This also relies on no other test's files being there.
    EXPECT_TRUE(temporaryFiles().empty());
    const auto messages = log.messages();
    // The first and third links shorten to the same log text, hence two matches. The second has no
    // base64 marker and so gets a line of its own.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         std::string("Invalid data link: data:application/x-mpegURL;base64,…")),
              2);
    EXPECT_TRUE(log.find("Invalid data link: data:application/x-mpegURL,…"));
}

TEST_F(ResourceProcessorTest, TheVetoIsAskedOnTheMainThreadAndItemsArriveThereLater) {
    const URL listed = url("http://127.0.0.1:9/media/listed");
    const URL fresh = url("http://127.0.0.1:9/media/fresh");
    delegate.refused.insert(listed.absoluteString());
    process(httpResponse(listed, "video/mp4", 5000));
    process(httpResponse(fresh, "video/mp4", 5000));
    EXPECT_TRUE(delegate.asked.empty()) << "processResponse does not wait for the answer";
    ASSERT_TRUE(settle(*processor));

    std::vector<std::string> asked = delegate.asked;
    // Classifications run side by side, so the order of the questions is not fixed. Sorting puts
    // "fresh" before "listed" and makes the comparison stable.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{fresh.absoluteString(), listed.absoluteString()}));
    ASSERT_EQ(delegate.items.size(), 1u);
    EXPECT_EQ(delegate.items[0]->url(), fresh);
    EXPECT_EQ(delegate.callsOffMainThread, 0);
    EXPECT_FALSE(log.find("Ignoring link " + listed.absoluteString())) << "a refusal is silent";
}

TEST_F(ResourceProcessorTest, ABlockedMainLoopHoldsTheClassificationsNeverTheMainThread) {
    // A source left over from earlier would make waitForMainQueueWork return at once, before any
    // classification had reached its veto.
    testkit::runMainLoopUntilIdle();
    std::vector<URL> links;
    for (int i = 0; i < 6; ++i) {
        links.push_back(url("http://127.0.0.1:9/media/clip" + std::to_string(i)));
        process(httpResponse(links.back(), "video/mp4", 5000));
    }
    // The loop does not run: the classifications wait for their veto.
    waitForMainQueueWork();
    // Whatever could start has asked by now.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Waiting and running classifications both count as operations, so all six are still there
    // although only some could start.
    EXPECT_EQ(processor->operationCount(), 6u);
    EXPECT_TRUE(delegate.asked.empty());
    // One non-blocking iteration runs what is ready now. The check that follows is an upper bound
    // because fewer than three questions may be answered in a single pass.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_LE(delegate.asked.size(), 3u) << "at most three classifications at once";

    ASSERT_TRUE(settle(*processor));
    EXPECT_EQ(delegate.asked.size(), 6u);
    ASSERT_EQ(delegate.items.size(), 6u);
    for (const auto& link : links) {
        EXPECT_EQ(delegate.itemsFor(link).size(), 1u) << link;
    }
}

TEST_F(ResourceProcessorTest, AProcessorReleasedWhileItsVetoesWaitIsNeverTouched) {
    // As in the test before, the loop must be empty first, or the wait below could end before a
    // veto is pending.
    testkit::runMainLoopUntilIdle();
    for (int i = 0; i < 6; ++i) {
        process(httpResponse(url("http://127.0.0.1:9/media/clip" + std::to_string(i)), "video/mp4", 5000));
    }
    waitForMainQueueWork();
    // Neither call may wait for the classifications that wait for this thread.
    processor->clearProcessingQueue();
    processor.reset();

    // Gives the vetoes that were already posted a chance to run after the processor is gone.
    // settle() is no use here, as it needs a living processor to read the count from.
    testkit::runMainLoopFor(std::chrono::milliseconds(500));
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(delegate.asked.empty()) << "the veto of a released processor asks nobody";
    EXPECT_TRUE(delegate.items.empty());
}

TEST_F(ResourceProcessorTest, WithoutADelegateEverythingIsClassifiedAndDropped) {
    processor->setDelegate(nullptr);
    process(httpResponse(url("http://127.0.0.1:9/media/clip"), "video/mp4", 5000));
    ASSERT_TRUE(settle(*processor));
    // The insertion is logged even though nobody receives the item, which shows that
    // classification ran to its end without a delegate.
    EXPECT_TRUE(log.find("Inserting item: DirectDownloadItem - http://127.0.0.1:9/media/clip"));
    EXPECT_TRUE(delegate.items.empty());

    {
        // Destroyed at the end of this block while the processor still points to it. Nothing calls
        // setDelegate(nullptr), so the processor has to notice by itself, and delegate() must then
        // return null.
        FakeDelegate shortLived;
        processor->setDelegate(&shortLived);
    }
    process(httpResponse(url("http://127.0.0.1:9/media/other"), "video/mp4", 5000));
    ASSERT_TRUE(settle(*processor)) << "a delegate that went away is no delegate";
    EXPECT_EQ(processor->delegate(), nullptr);
}

// ---- With the loopback server ----

class ResourceProcessorNet : public ResourceProcessorTest {
protected:
    // Destroyed before the base fixture's members, but TearDown has already released the processor
    // by then, so no processor outlives the server it talks to.
    testkit::TestServer server;
};

TEST_F(ResourceProcessorNet, AResponseThatIsNotHTTPIsAskedAgainWithHEAD) {
    server.route("/probe/clip", {.body = std::string(2000, 'x'), .contentType = "video/mp4"});
    // The query is there for the log check at the end: the item must keep the full URL, while no
    // log message may contain the query's value.
    const URL clip = url(server.url("/probe/clip?session=secret"));
    process(std::make_shared<URLResponse>(clip), Processor::Request{clip});

    // Waits for the item before settling, because the reply is queued only once it has arrived.
    // settle() alone could find the count at zero while the HEAD request is still under way.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !delegate.items.empty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(settle(*processor));
    const auto requests = server.requests("/probe/clip");
    // Exactly one request also means that no GET follows the probe: size and format come from the
    // HEAD reply's headers.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    auto item = std::dynamic_pointer_cast<DirectDownloadItem>(delegate.items.at(0));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->url(), clip);
    EXPECT_EQ(item->estimatedSize(), 2000);
    EXPECT_EQ(item->format(), ZRVideoQuality::Format::mp4);
    EXPECT_TRUE(delegate.extensionRuns.empty()) << "the reply is queued as it is";
    EXPECT_TRUE(log.find("Will be heading " + server.url("/probe/clip") + " as the response is not HTTP."));
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

TEST_F(ResourceProcessorNet, NavigationProbesTellPagesFromFiles) {
    server.route("/nav/page", {.body = "<html></html>", .contentType = "text/html"});
    server.route("/nav/movie", {.body = std::string(3000, 'x'), .contentType = "video/mp4"});
    // Started only to obtain an address that is known to be free, then stopped so that a
    // connection to it fails.
    testkit::TestServer stopped;
    const std::string unreachable = stopped.url("/nav/movie");
    stopped.stop();

    struct Case {
        std::string name;
        std::string link;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"an ordinary page", server.url("/nav/page"), false},
        {"a media file", server.url("/nav/movie"), true},
        {"no server", unreachable, false},
        {"no network link", "file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        // The callback writes to this variable by reference, so each round has to wait for its
        // answer before the variable goes out of scope.
        std::optional<bool> handled;
        processor->processDirectNavigationAttempt(Processor::Request{url(c.link)}, context,
                                                  [&](bool result) { handled = result; });
        // An answer given inside the call would already be visible here, since the loop has not
        // run in between.
        EXPECT_FALSE(handled) << c.name << ": answered later";
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return handled.has_value(); }, std::chrono::seconds(60)))
            << c.name;
        EXPECT_EQ(*handled, c.expected) << c.name;
    }
    ASSERT_TRUE(settle(*processor));
    // Of the four attempts only the media file may reach the delegate. The page is reachable too,
    // but its type makes it an ordinary navigation.
    ASSERT_EQ(delegate.items.size(), 1u) << "only the file is classified";
    EXPECT_EQ(delegate.items[0]->url(), url(server.url("/nav/movie")));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "HEAD") << request.path;
    }
    EXPECT_TRUE(log.find("Will be heading navigation attempt to " + server.url("/nav/movie") + "."));
}

TEST_F(ResourceProcessorNet, ClearingTheQueueDropsWhatHasNotStarted) {
    // Three playlists hold the three slots while their server waits.
    for (const char* name : {"a", "b", "c"}) {
        // The delay keeps the three replies open long enough for two more responses to be queued
        // behind them. The paths have no extension, so the content type alone marks them as
        // playlists.
        server.route(
            std::string("/slow/") + name,
            {.body = masterPlaylist(2), .contentType = kPlaylistType, .delay = std::chrono::seconds(4)});
    }
    // The master playlist names its variants relatively, so below /slow/ they resolve to these two
    // paths.
    server.serve("/slow/v1.m3u8", mediaPlaylist(), kPlaylistType);
    server.serve("/slow/v2.m3u8", mediaPlaylist(), kPlaylistType);
    for (const char* name : {"a", "b", "c"}) {
        process(httpResponse(url(server.url(std::string("/slow/") + name)), kPlaylistType));
    }
    // Once the server has seen a request for each playlist, all three slots are known to be taken.
    // Clearing the queue earlier could drop a playlist that had not started.
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            return server.requests("/slow/a").size() + server.requests("/slow/b").size() +
                       server.requests("/slow/c").size() ==
                   3;
        },
        std::chrono::seconds(60)));
    const URL later = url("http://127.0.0.1:9/media/later");
    const URL laterStill = url("http://127.0.0.1:9/media/later-still");
    // With the slots taken these two can only wait, and so they are what clearProcessingQueue
    // removes.
    process(httpResponse(later, "video/mp4", 5000));
    process(httpResponse(laterStill, "video/mp4", 5000));
    processor->clearProcessingQueue();

    ASSERT_TRUE(settle(*processor));
    EXPECT_TRUE(log.find("Clearing processing queue."));
    // Clearing does not cancel what runs: the three playlists finish after their delay, and only
    // the two waiting videos are lost.
    EXPECT_EQ(delegate.items.size(), 3u) << "the running classifications still deliver";
    for (const auto& item : delegate.items) {
        EXPECT_TRUE(std::dynamic_pointer_cast<HLSDownloadItem>(item)) << item->debugDescription();
    }
    EXPECT_TRUE(delegate.itemsFor(later).empty());
    EXPECT_TRUE(delegate.itemsFor(laterStill).empty());
}

}  // namespace
