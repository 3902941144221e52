/*
 * Checks the items that guided extraction makes for found media: their titles, identity, log text
 * and the downloader they carry. The plain tests build items directly from a URL and a page
 * context. The fixture tests make an HLS item on a worker thread against a loopback server, let
 * its constructor read the playlist, and then compare the item's qualities with the requests the
 * server recorded. Preferences are shared by the process, so the fixture resets them on both sides
 * of a test.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "testkit/TestServer.h"

using apptest::url;
using namespace uge_tests;

namespace {

// The title is worked out when asked for, not fixed at construction: after a rename and a return
// to nullopt the same item shows the page's title again.
TEST(ExtractedItemTest, TitlesFallBackToThePageAndFollowRenames) {
    const Processor::BrowserContext page{url("https://page.test/watch"), "The Page"};
    const Processor::BrowserContext untitled{url("https://page.test/watch"), ""};
    struct Case {
        std::string name;
        Processor::BrowserContext context;
        std::optional<std::string> customTitle;
        std::string expected;
    };
    // What decides is whether a custom title is present, not whether it has text. With the page
    // titled "The Page", nullopt gives "The Page" but an empty string gives an empty title.
    const std::vector<Case> cases = {
        {"its own name", page, "clip.mp4", "clip.mp4"},
        {"the page's title", page, std::nullopt, "The Page"},
        {"an untitled page", untitled, std::nullopt, ""},
        {"an empty own name still counts", page, "", ""},
    };
    for (const auto& c : cases) {
        ImageItem item(url("https://cdn.test/a.png"), c.context, c.customTitle);
        EXPECT_EQ(item.effectiveTitle(), c.expected) << c.name;
    }

    ImageItem item(url("https://cdn.test/a.png"), page, std::nullopt);
    item.setCustomTitle("Renamed");
    EXPECT_EQ(item.effectiveTitle(), "Renamed");
    EXPECT_EQ(item.url(), url("https://cdn.test/a.png"));
    item.setCustomTitle(std::nullopt);
    EXPECT_EQ(item.effectiveTitle(), "The Page");
    EXPECT_FALSE(item.didCacheImage());
    EXPECT_FALSE(item.cachedImage());
}

// Equality and hash follow the object's identity. Two items made from identical arguments differ,
// while a second shared_ptr to the first, even one typed as the base Item, still matches it.
TEST(ExtractedItemTest, ItemsAreEqualOnlyToThemselves) {
    const Processor::BrowserContext page{url("https://page.test/"), "Page"};
    auto first = std::make_shared<SubtitleItem>(url("https://cdn.test/en.vtt"), ZRSubtitleFormat::webVTT,
                                                page, std::nullopt);
    auto second = std::make_shared<SubtitleItem>(url("https://cdn.test/en.vtt"), ZRSubtitleFormat::webVTT,
                                                 page, std::nullopt);
    std::shared_ptr<Item> same = first;
    EXPECT_FALSE(*first == *second) << "two items for one URL";
    EXPECT_NE(first->hashValue(), second->hashValue());
    EXPECT_TRUE(*first == *same);
    EXPECT_EQ(first->hashValue(), same->hashValue());
}

TEST(ExtractedItemTest, DebugDescriptionsNameTheKindAndALoggableURL) {
    const Processor::BrowserContext page{url("https://page.test/"), "Page"};
    // The URL carries both a login and a query so that one string proves two rules: the login
    // turns into a redaction mark and the query is dropped from the description.
    const ImageItem image(url("https://user:pw@cdn.test/a.png?token=secret"), page, std::nullopt);
    EXPECT_EQ(image.debugDescription(), "ImageItem - https://<redacted>@cdn.test/a.png");
    const DirectDownloadItem direct(url("https://cdn.test/clip.mp4"), page, 10, std::nullopt,
                                    HTTPDirectDownloader::classDescriptor(), ZRDownloadQualities::empty());
    EXPECT_EQ(direct.debugDescription(), "DirectDownloadItem - https://cdn.test/clip.mp4");
}

TEST(ExtractedItemTest, DownloaderItemsTakeTheDownloadersURLAndGiveItThePage) {
    const Processor::BrowserContext page{url("https://page.test/watch"), "Page"};
    auto downloader = HTTPDirectDownloader::make(url("https://cdn.test/a.mp4"), ZRDownloadQualities::empty());
    // A referer is set beforehand so the test can tell replacing from filling in: the item's
    // constructor must overwrite it with the page's URL, on the very downloader it was given.
    downloader->setRefererURL(url("https://engine.test/"));
    const DownloaderItem item(downloader, page, std::nullopt);
    EXPECT_EQ(item.url(), url("https://cdn.test/a.mp4"));
    EXPECT_EQ(item.downloader(), downloader);
    EXPECT_EQ(downloader->refererURL(), url("https://page.test/watch")) << "the page replaces the engine's";

    // The second way to get a downloader: the item receives a class descriptor and qualities, and
    // makes the downloader itself. The page must become its referer here too.
    ZRDownloadQualities qualities;
    ZRVideoQuality quality;
    quality.format = ZRVideoQuality::Format::mp4;
    quality.url = url("https://cdn.test/b.mp4");
    qualities.videoQualities.push_back(quality);
    const DirectDownloadItem direct(url("https://cdn.test/b.mp4"), page, 1234, "b.mp4",
                                    HTTPDirectDownloader::classDescriptor(), qualities);
    EXPECT_EQ(direct.downloader()->downloaderClassOfInstance(), HTTPDirectDownloader::classDescriptor());
    EXPECT_EQ(direct.downloader()->qualities(), qualities);
    EXPECT_EQ(direct.downloader()->refererURL(), url("https://page.test/watch"));
    EXPECT_EQ(direct.estimatedSize(), 1234);
    // The item's format stays unknown although the quality handed in is mp4; it isn't taken over
    // from the qualities.
    EXPECT_EQ(direct.format(), ZRVideoQuality::Format::unknown);
    EXPECT_EQ(direct.customTitle(), "b.mp4");
}

// The quality probe of HLS items against a loopback server; the page is on
// another host, which the server recognises in the Origin header.
class HLSProbeNet : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

    // Made on a worker, as the classifier makes them.
    std::shared_ptr<HLSDownloadItem> probe(const std::string& path) {
        // The lambda captures by reference, which holds because get() blocks until the worker has
        // finished. The item is therefore complete, its playlist requests included, when this
        // returns.
        const URL playlist = url(server.url(path));
        return std::async(std::launch::async,
                          [&] { return std::make_shared<HLSDownloadItem>(playlist, page, "name.m3u8"); })
            .get();
    }

    // Media playlists for the names the master playlists may refer to. The folder needs its
    // closing slash, as the name is simply appended: "/p/" and "v1.m3u8" give "/p/v1.m3u8".
    void serveVariants(const std::string& folder) {
        for (const char* name : {"v1.m3u8", "v2.m3u8", "v3.m3u8", "a1.m3u8", "a2.m3u8"}) {
            server.serve(folder + name, mediaPlaylist(), kPlaylistType);
        }
    }

    // The Origin header of the requests recorded for a path, in the order of the recorded list;
    // nullopt stands for a request that had none. The length of the result is thus also the number
    // of reads.
    std::vector<std::optional<std::string>> origins(const std::string& path) const {
        std::vector<std::optional<std::string>> found;
        for (const auto& request : server.requests(path)) {
            found.push_back(request.header("Origin"));
        }
        return found;
    }

    testkit::TestServer server;
    const Processor::BrowserContext page{url("https://page.test/watch?v=1"), "Page"};
};

TEST_F(HLSProbeNet, AskingAsThePageGivesTheFullList) {
    serveVariants("/p/");
    // The server offers three variants to a request from the page's origin and one to others, so a
    // count of three shows that the second answer was the one kept.
    server.handle("/p/master.m3u8", [](const testkit::TestServer::Request& request) {
        testkit::TestServer::Response response;
        response.contentType = kPlaylistType;
        response.body = masterPlaylist(request.header("Origin") == "https://page.test" ? 3 : 1);
        return response;
    });
    const auto item = probe("/p/master.m3u8");

    ASSERT_EQ(item->qualities().videoQualities.size(), 3u);
    // The qualities must remember the headers that unlocked them, since a later download has to
    // ask in the same way. Origin is scheme and host only, whereas Referer keeps the path and
    // query.
    for (const auto& quality : item->qualities().videoQualities) {
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"Origin", "https://page.test"}, {"Referer", "https://page.test/watch?v=1"}};
        EXPECT_EQ(quality.additionalHeaderFields, expected);
    }
    EXPECT_EQ(origins("/p/master.m3u8"),
              (std::vector<std::optional<std::string>>{std::nullopt, "https://page.test"}))
        << "the playlist's own host is not tried once the page's gave more";
    const auto requests = server.requests("/p/master.m3u8");
    EXPECT_EQ(requests.back().header("Referer"), "https://page.test/watch?v=1");
    EXPECT_EQ(item->downloader()->qualities(), item->qualities());
    EXPECT_EQ(item->downloader()->downloaderClassOfInstance(), HLSDirectDownloader::classDescriptor());
    EXPECT_EQ(item->estimatedSize(), 0);
    EXPECT_EQ(item->format(), ZRVideoQuality::Format::unknown);
    EXPECT_EQ(item->customTitle(), "name.m3u8");
    EXPECT_EQ(item->downloader()->refererURL(), page.refererURL);
}

// One read is enough once it yields two qualities. As no page headers were needed for it, the
// qualities carry none.
TEST_F(HLSProbeNet, TwoQualitiesAtOnceNeedNoSecondRead) {
    serveVariants("/p/");
    server.serve("/p/two.m3u8", masterPlaylist(2), kPlaylistType);
    const auto item = probe("/p/two.m3u8");
    EXPECT_EQ(item->qualities().videoQualities.size(), 2u);
    EXPECT_EQ(server.requests("/p/two.m3u8").size(), 1u);
    for (const auto& quality : item->qualities().videoQualities) {
        EXPECT_TRUE(quality.additionalHeaderFields.empty());
    }
}

// Failing to parse isn't fatal: the constructor tries its three ways of asking and still ends with
// an item, whose qualities are empty.
TEST_F(HLSProbeNet, APlaylistThatNeverReadsStillMakesAnItem) {
    server.serve("/p/none.m3u8", "<html>not a playlist</html>", "text/html");
    const auto item = probe("/p/none.m3u8");
    EXPECT_TRUE(item->qualities().isEmpty());
    EXPECT_TRUE(item->downloader()->qualities().isEmpty());
    // The last origin expected is https with the bare host, so the loopback server's port is not
    // part of it.
    EXPECT_EQ(origins("/p/none.m3u8"), (std::vector<std::optional<std::string>>{
                                           std::nullopt, "https://page.test", "https://127.0.0.1"}))
        << "first as it is, then as the page, then as the playlist's host";
}

// With only sound tracks to choose from, the item lists both, but its downloader is given none.
// The two sets of qualities differ here, unlike in the case with three videos.
TEST_F(HLSProbeNet, AChoiceOfSoundTracksIsLeftToTheEngine) {
    serveVariants("/p/");
    server.serve("/p/audio.m3u8", audioOnlyMasterPlaylist(), kPlaylistType);
    const auto item = probe("/p/audio.m3u8");
    EXPECT_EQ(item->qualities().audioOnlyQualities.size(), 2u);
    EXPECT_TRUE(item->qualities().videoQualities.empty());
    EXPECT_TRUE(item->downloader()->qualities().isEmpty()) << "the downloader starts without qualities";
}

}  // namespace
