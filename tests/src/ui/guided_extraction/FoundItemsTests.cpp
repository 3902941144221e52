/*
 * Checks the lists behind the found items: what filing an item does, which addresses count as
 * listed already, how a search text narrows the links and what a removal leaves behind. Items are
 * built by hand and go in through file(); isListed(), the shown links and the full lists are then
 * read back. The playlist test needs a local server, since its item is made from a master playlist
 * served there. The last tests take items on their own and check the texts made for their row and
 * popover, and the downloader that is handed on.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGEFoundItems.h"
#include "ui/guided_extraction/ZRUGELinkCells.h"

using apptest::url;
using namespace uge_tests;

namespace {

// The default page of the test items. Its title and address come back as expected values further
// down, so changing either breaks the filter, popover and hand-off tests.
const Processor::BrowserContext kPage{url("https://www.example.com/watch?v=1"), "The Page"};

// Builds a link for a plain file. An item without a title falls back on other names, so tests that
// care about naming pass one or leave it out on purpose.
std::shared_ptr<DirectDownloadItem> direct(const std::string& address, std::optional<std::string> title = {},
                                           const Processor::BrowserContext& page = kPage,
                                           std::int64_t size = -1) {
    return std::make_shared<DirectDownloadItem>(url(address), page, size, std::move(title),
                                                HTTPDirectDownloader::classDescriptor(),
                                                ZRDownloadQualities::empty());
}

// Keeps the order of the list and the spelling of each query, so comparing the result checks order
// as well as content.
std::vector<std::string> addresses(const std::vector<std::shared_ptr<DownloaderItem>>& items) {
    std::vector<std::string> list;
    for (const auto& item : items) {
        list.push_back(item->url().absoluteString());
    }
    return list;
}

}  // namespace

// The lists of found items, without a window.
class FoundItemsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the lists start out empty every
    // time.
    ZRUGEFoundItems found;
};

// One item of each kind is filed, because isListed() has to consult links, subtitles and images
// alike. Swapping x and y in the query still matches; a changed value, a dropped query or another
// host does not.
TEST_F(FoundItemsTest, AListedURLIsRefusedWhateverTheOrderOfItsQuery) {
    found.file(direct("https://cdn.example.com/a.mp4?x=1&y=2"));
    found.file(std::make_shared<SubtitleItem>(url("https://cdn.example.com/en.vtt"), ZRSubtitleFormat::webVTT,
                                              kPage, std::nullopt));
    found.file(std::make_shared<ImageItem>(url("https://cdn.example.com/p.png"), kPage, "p.png"));
    struct Case {
        const char* address;
        bool listed;
    };
    const Case cases[] = {
        {"https://cdn.example.com/a.mp4?x=1&y=2", true},
        {"https://cdn.example.com/a.mp4?y=2&x=1", true},
        {"https://cdn.example.com/a.mp4?x=1&y=3", false},
        {"https://cdn.example.com/a.mp4", false},
        {"https://other.example.com/a.mp4?x=1&y=2", false},
        {"https://cdn.example.com/en.vtt", true},
        {"https://cdn.example.com/p.png", true},
        {"https://cdn.example.com/b.mp4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found.isListed(url(c.address)), c.listed) << c.address;
    }
}

TEST_F(FoundItemsTest, ALinkHiddenByTheFilterIsStillListedOnce) {
    found.file(direct("https://cdn.example.com/clip.mp4", "holiday"));
    found.file(direct("https://cdn.example.com/other.mp4", "work"));
    // The first link is hidden because "work" is neither in its title "holiday" nor in its
    // address.
    found.setSearchText("work");
    ASSERT_EQ(addresses(found.shownLinkItems()),
              std::vector<std::string>{"https://cdn.example.com/other.mp4"});

    // Neither the veto nor the filing looks only at the rows shown.
    EXPECT_TRUE(found.isListed(url("https://cdn.example.com/clip.mp4")));
    // This second item has no title while the listed one is called "holiday", so the refusal rests
    // on the URL alone. The count below covers hidden rows too, hence 2 and not 1.
    EXPECT_EQ(found.file(direct("https://cdn.example.com/clip.mp4")), ZRUGEFoundItems::Filed::none);
    EXPECT_EQ(found.links()->get_n_items(), 2u);

    // A search text of blanks filters nothing, and the links come back in the order they were
    // filed.
    found.setSearchText("  ");
    EXPECT_EQ(
        addresses(found.shownLinkItems()),
        (std::vector<std::string>{"https://cdn.example.com/clip.mp4", "https://cdn.example.com/other.mp4"}));
}

// The value file() returns tells which list took the item, or none when that list already has the
// URL. Query order is ignored here as well: b=2&a=1 and a=1&b=2 are one link.
TEST_F(FoundItemsTest, EachListKeepsItsOwnURLsOnce) {
    using Filed = ZRUGEFoundItems::Filed;
    EXPECT_EQ(found.file(direct("https://cdn.example.com/a.mp4?b=2&a=1")), Filed::link);
    EXPECT_EQ(found.file(direct("https://cdn.example.com/a.mp4?a=1&b=2")), Filed::none);
    const auto subtitle = [](const char* address) {
        return std::make_shared<SubtitleItem>(url(address), ZRSubtitleFormat::srt, kPage, std::nullopt);
    };
    EXPECT_EQ(found.file(subtitle("https://cdn.example.com/a.srt")), Filed::subtitle);
    EXPECT_EQ(found.file(subtitle("https://cdn.example.com/a.srt")), Filed::none);
    const auto image = [](const char* address) {
        return std::make_shared<ImageItem>(url(address), kPage, std::nullopt);
    };
    EXPECT_EQ(found.file(image("https://cdn.example.com/a.png")), Filed::image);
    EXPECT_EQ(found.file(image("https://cdn.example.com/a.png")), Filed::none);
    // The same URL in another list is another thing.
    EXPECT_EQ(found.file(image("https://cdn.example.com/a.mp4?a=1&b=2")), Filed::image);
    // A null item is accepted and files nothing, so the counts below stay at one link, one
    // subtitle and two images.
    EXPECT_EQ(found.file(nullptr), Filed::none);
    EXPECT_EQ(found.links()->get_n_items(), 1u);
    EXPECT_EQ(found.subtitleItems().size(), 1u);
    EXPECT_EQ(found.imageItems().size(), 2u);
}

TEST_F(FoundItemsTest, TheFilterLooksAtNamesSiteAndAddressInAnyCase) {
    auto renamed = direct("https://cdn.example.com/one.mp4", "Beach Holiday");
    // Without a title of its own the item is found by its page's title. The accented letters check
    // that case is ignored beyond ASCII.
    auto untitled = direct("https://cdn.example.com/two.mp4", std::nullopt,
                           Processor::BrowserContext{url("https://example.com/p"), "Évènement Page"});
    auto metadataTitled = direct("https://cdn.example.com/three.mp4");
    // This is a copy, so the new title reaches the downloader only through setMetadata().
    auto metadata = metadataTitled->downloader()->metadata();
    metadata.title = "Concert recording";
    metadataTitled->downloader()->setMetadata(metadata);
    struct Case {
        std::shared_ptr<DirectDownloadItem> item;
        const char* query;
        bool matches;
    };
    // The downloader's name is taken from its descriptor, so the row holds whatever that name is.
    // It is passed as a plain character pointer and therefore has to end in a null character.
    const Case cases[] = {
        {renamed, "holiday", true},
        {renamed, "BEACH", true},
        {renamed, "The Page", false},  // its own name stands in for the page's
        {untitled, "évènement", true},
        {untitled, "ÉVÈNEMENT", true},
        {metadataTitled, "concert", true},
        {metadataTitled, HTTPDirectDownloader::classDescriptor().downloaderName.data(), true},
        {metadataTitled, "three.MP4", true},
        {metadataTitled, "cdn.example", true},
        {metadataTitled, "missing", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRUGEFoundItems::matches(*c.item, c.query), c.matches) << c.query;
    }
}

// Removal comes in two forms: removeLinks() takes item pointers and reaches hidden links, while
// removeShownLinkAt() counts among the rows the filter lets through.
TEST_F(FoundItemsTest, RemovingTakesShownAndHiddenLinksAndLeavesTheRest) {
    auto a = direct("https://cdn.example.com/a.mp4", "keep a");
    auto b = direct("https://cdn.example.com/b.mp4", "drop b");
    auto c = direct("https://cdn.example.com/c.mp4", "keep c");
    auto d = direct("https://cdn.example.com/d.mp4", "drop d");
    for (const auto& item : {a, b, c, d}) {
        found.file(item);
    }
    found.setSearchText("keep");
    // With "keep" as the filter the rows are a and c, so c is at 1 although it was filed third. A
    // hidden link has no position at all.
    EXPECT_EQ(found.shownPosition(*c), 1u);
    EXPECT_EQ(found.shownPosition(*b), std::nullopt);
    // One shown and one hidden link go together. The local shared pointers still hold both items,
    // so the raw pointers stay valid during the call.
    found.removeLinks({a.get(), b.get()});
    EXPECT_EQ(addresses(found.allLinkItems()),
              (std::vector<std::string>{"https://cdn.example.com/c.mp4", "https://cdn.example.com/d.mp4"}));
    // With a gone, row 0 is now c. Only d is left, and the filter hides it, so the shown list ends
    // up empty.
    found.removeShownLinkAt(0);
    EXPECT_EQ(addresses(found.allLinkItems()), std::vector<std::string>{"https://cdn.example.com/d.mp4"});
    EXPECT_TRUE(found.shownLinkItems().empty());
}

// A listed playlist also vetoes what it carries, under the looser rule.
class FoundItemsNet : public ::testing::Test {
protected:
    // The preferences are shared by the whole process. Resetting them before and after keeps this
    // test independent of earlier ones and leaves nothing for later ones.
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }
    testkit::TestServer server;
};

TEST_F(FoundItemsNet, APlaylistVetoesItsVariantsAndTheirTracks) {
    // The variant and track addresses are relative, so they resolve against the master's folder:
    // v1.m3u8 becomes /hls/v1.m3u8. The cases below depend on that folder.
    server.serve(
        "/hls/master.m3u8",
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,URI=\"audio.m3u8?a=1&b=2\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",URI=\"subs.m3u8?a=1&b=2\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"aud\",SUBTITLES=\"subs\"\n"
        "v1.m3u8?a=1&b=2\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1600000,RESOLUTION=1280x720,AUDIO=\"aud\",SUBTITLES=\"subs\"\n"
        "v2.m3u8?a=1&b=2\n",
        kPlaylistType);
    for (const char* name : {"/hls/v1.m3u8", "/hls/v2.m3u8", "/hls/audio.m3u8", "/hls/subs.m3u8"}) {
        server.serve(name, mediaPlaylist(), kPlaylistType);
    }
    const URL master = url(server.url("/hls/master.m3u8"));
    // The item is constructed on another thread, and get() waits for it and rethrows what it
    // throws. Waiting also keeps the captured references alive for as long as the task runs.
    auto playlist = std::async(std::launch::async, [&] {
                        return std::make_shared<HLSDownloadItem>(master, kPage, "master.m3u8");
                    }).get();
    // If the master had not yielded its two variants, the cases below would fail for a misleading
    // reason, so the test stops here.
    ASSERT_GE(playlist->qualities().videoQualities.size(), 2u);
    ZRUGEFoundItems found;
    found.file(playlist);
    struct Case {
        std::string path;
        bool listed;
    };
    // An added c=3 and a new order are tolerated, but changed values for a and b are not. v3 is
    // not in the master, and /other/v1.m3u8 shows that the folder counts as well as the file name.
    const Case cases[] = {
        {"/hls/master.m3u8", true},         {"/hls/v1.m3u8?a=1&b=2", true},
        {"/hls/v2.m3u8?b=2&a=1&c=3", true},  // a minor difference of its query
        {"/hls/v2.m3u8?a=9&b=9", false},     // a major one
        {"/hls/audio.m3u8?a=1&b=2", true},  {"/hls/v3.m3u8?a=1&b=2", false},
        {"/other/v1.m3u8?a=1&b=2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found.isListed(url(server.url(c.path))), c.listed) << c.path;
    }
}

// What the rows and the details popover say of a link.
TEST(LinkTextsTest, NamesHostsAndDetails) {
    FakeSiteHandlers handlers;
    struct Case {
        std::shared_ptr<DownloaderItem> item;
        std::string name, host, details;
        bool bold;
    };
    // The class found for the address is used without a check, so a downloader class has to exist
    // for the /site/ addresses used here.
    const auto site = [](const char* address, const char* page) {
        auto downloader = ZRDownloader::downloaderClass(url(address))->make(url(address));
        return std::make_shared<DownloaderItem>(downloader, Processor::BrowserContext{url(page), "Site Page"},
                                                std::nullopt);
    };
    const std::string siteName =
        ZRDownloader::downloaderClass(url("http://127.0.0.1:9/site/w?v=1"))->downloaderName.data();
    // A row's name is the item's title, else the file name for a direct link and the page title
    // for a site link; an untitled page leaves the last part of the path, "x". Sizes are decimal,
    // 2'000'000 bytes reading 2.0 MB with a no-break space, while 10 bytes are left out of the
    // row. Entries 0 and 3 are used again by index below, so keep their places.
    const Case cases[] = {
        {direct("https://cdn.example.com/clip.mp4", std::nullopt, kPage, 10), "clip.mp4", "cdn.example.com",
         "Direct Downloader \u2022 MP4", true},
        {direct("https://cdn.example.com/clip.webm?x=1", "Named", kPage, 2'000'000), "Named",
         "cdn.example.com", "Direct Downloader \u2022 2.0\u00a0MB \u2022 WebM", true},
        {direct("https://cdn.example.com/clip", std::nullopt, kPage, 0), "clip", "cdn.example.com",
         "Direct Downloader", true},
        {site("http://127.0.0.1:9/site/w?v=1", "http://127.0.0.1:9/page"), "Site Page", "127.0.0.1", siteName,
         false},
        {std::make_shared<DownloaderItem>(ZRDownloader::downloaderClass(url("http://127.0.0.1:9/site/x?v=2"))
                                              ->make(url("http://127.0.0.1:9/site/x?v=2")),
                                          Processor::BrowserContext{url("http://127.0.0.1:9/untitled"), ""},
                                          std::nullopt),
         "x", "127.0.0.1", siteName, false},  // a page without a title yet
    };
    for (const auto& c : cases) {
        const auto texts = ZRUGELinkTexts::forItem(*c.item);
        EXPECT_EQ(texts.name, c.name);
        EXPECT_EQ(texts.host, c.host);
        EXPECT_EQ(texts.details, c.details) << c.name;
        EXPECT_EQ(texts.bold, c.bold) << c.name;
    }

    // The same item whose row reads "clip.mp4" without a size: the popover names the page and does
    // give the 10 bytes.
    const auto details = ZRUGELinkTexts::detailsForItem(*cases[0].item);
    EXPECT_EQ(details.name, "The Page") << "the popover names the page, not the file";
    EXPECT_EQ(details.size, "10 bytes");
    EXPECT_EQ(details.format, "MP4");
    EXPECT_EQ(details.referer, "https://www.example.com/watch?v=1");
    const auto unknown =
        ZRUGELinkTexts::detailsForItem(*direct("https://cdn.example.com/a.xyz", {}, kPage, 5));
    EXPECT_EQ(unknown.format, "Unknown Format");
    // A site link has no size to show and takes its format from the downloader's name instead of a
    // file extension.
    const auto siteDetails = ZRUGELinkTexts::detailsForItem(*cases[3].item);
    EXPECT_EQ(siteDetails.size, "n/a");
    EXPECT_EQ(siteDetails.format, siteName + " Download");
}

TEST(LinkTextsTest, ALinkStandsOutWhenItsSiteIsNotThePages) {
    struct Case {
        std::optional<std::string> link, page;
        bool same;
    };
    // Subdomain and public suffix are both dropped before comparing, which is why
    // cdn.example.co.uk matches example.co.uk and that in turn matches example.com. Two missing
    // hosts count as the same site.
    const Case cases[] = {
        {"video.example.com", "www.example.com", true}, {"cdn.example.co.uk", "example.co.uk", true},
        {"example.co.uk", "example.com", true},  // the site's name is what counts
        {"videos.host.net", "www.example.com", false},  {std::nullopt, std::nullopt, true},
        {"localhost", "www.example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRUGELinkTexts::registrableName(c.link) == ZRUGELinkTexts::registrableName(c.page), c.same)
            << c.link.value_or("-") << " / " << c.page.value_or("-");
    }
}

// The downloader a link hands to the queue.
TEST(LinkHandOffTest, ADirectFileGoesUnderItsNameOrThePageTitle) {
    struct Case {
        std::optional<std::string> customTitle;
        std::string expected;
    };
    const Case cases[] = {
        {"My Clip", "My Clip"},
        {"clip.mp4", "The Page"},  // only the file name: the page says more
        {std::nullopt, "The Page"},
    };
    for (const auto& c : cases) {
        auto item = direct("https://cdn.example.com/clip.mp4", c.customTitle);
        // The format is set on the item, and the quality below is given just a URL. The webm
        // expected at the end shows that _downloader() carries the item's format over to the
        // selected quality.
        item->setFormat(ZRVideoQuality::Format::webm);
        auto quality = ZRVideoQuality();
        quality.url = item->url();
        item->downloader()->setSelectedQuality(quality);
        const auto downloader = ZRGuidedExtractionWindowController::_downloader(*item);
        // The item's own downloader comes back, not a copy, so the title and format are changed on
        // the object the item holds.
        EXPECT_EQ(downloader, item->downloader());
        EXPECT_EQ(downloader->metadata().title, c.expected);
        ASSERT_TRUE(downloader->selectedQuality());
        EXPECT_EQ(downloader->selectedQuality()->format, ZRVideoQuality::Format::webm);
    }
}
