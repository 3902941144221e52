#include "EngineTestSupport.h"

#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRParsedSource.h"
#include "LumoraCore/ZRUGEExtension.h"

using namespace enginetest;
using Format = ZRParsedSource::Format;

namespace {

class SiteExtension : public ZRUGEExtension {
public:
    explicit SiteExtension(const char* pattern) : _regex(pattern) {}
    const ZRRegex& urlRegex() const override { return _regex; }

private:
    ZRRegex _regex;
};

// A site handler as a custom integration would register one.
struct SiteClasses {
    SiteExtension pageExtension{R"(^https://video\.example/)"};
    SiteExtension extractorExtension{R"(^https://cdn\.example/)"};
    ZRDownloaderClass site{"SiteDownloader",
                           "Video Example",
                           true,
                           nullptr,
                           &HTTPDirectDownloader::make,
                           &pageExtension,
                           [](const URL& url) { return url.host() == "video.example"; }};
    ZRDownloaderClass extractor{"SiteExtractor", "CDN Example", false, nullptr, nullptr, &extractorExtension};

    SiteClasses() {
        ZRDownloader::registerDownloaderClass(site);
        ZRDownloader::registerDownloaderClass(site);
        ZRDownloader::registerExtractor(extractor);
    }
    ~SiteClasses() {
        ZRDownloader::unregisterClass(site);
        ZRDownloader::unregisterClass(extractor);
    }
};

TEST(ZRDownloaderRegistryTest, OnlyTheDirectClassesUntilSiteHandlersAreRegistered) {
    const std::vector<const ZRDownloaderClass*> builtIn = {&HTTPDirectDownloader::classDescriptor(),
                                                           &HLSDirectDownloader::classDescriptor(),
                                                           &DASHDirectDownloader::classDescriptor()};
    EXPECT_EQ(ZRDownloader::availableDownloaders(), builtIn);
    EXPECT_TRUE(ZRDownloader::availableExtractors().empty());
    EXPECT_TRUE(ZRUGEExtension::allExtensions().empty());
    EXPECT_EQ(ZRDownloader::downloaderClass(url("https://video.example/watch?v=1")), nullptr);
    {
        SiteClasses classes;
        auto withSite = builtIn;
        withSite.push_back(&classes.site);
        EXPECT_EQ(ZRDownloader::availableDownloaders(), withSite) << "registered once";
        EXPECT_EQ(ZRDownloader::availableExtractors(),
                  std::vector<const ZRDownloaderClass*>{&classes.extractor});
        EXPECT_EQ(ZRDownloader::downloaderClass(url("https://video.example/watch?v=1")), &classes.site);
        EXPECT_EQ(ZRDownloader::downloaderClass(url("https://video.example/a.mp4")), &classes.site)
            << "site handlers come before the link's kind";
        EXPECT_EQ(ZRDownloader::downloaderClass(std::string_view("SiteDownloader")), &classes.site);
        EXPECT_TRUE(classes.site.ignoredInUserGuidedExtraction);
        EXPECT_EQ(ZRUGEExtension::allExtensions(),
                  (std::vector<const ZRUGEExtension*>{&classes.pageExtension, &classes.extractorExtension}));
        EXPECT_TRUE(classes.pageExtension.matches(url("https://video.example/x")));
        EXPECT_FALSE(classes.pageExtension.matches(url("https://cdn.example/x")));
    }
    EXPECT_EQ(ZRDownloader::availableDownloaders(), builtIn);
    EXPECT_TRUE(ZRDownloader::availableExtractors().empty());
}

TEST(ZRParsedSourceTest, LinksAreFoundInEachKindOfSource) {
    const URL page = url("https://site.example/watch/page.html");
    const std::string html =
        R"(<a href="/media/a.mp4">a</a><img src='thumb.jpg'><a href="#top">top</a>)"
        R"(<script>var p = "https:\/\/cdn.example\/b.m3u8";</script> see https://x.example/c.mpd.)";
    std::vector<std::string> links;
    for (const auto& link : ZRParsedSource(html, Format::html, page).links()) {
        links.push_back(link.absoluteString());
    }
    EXPECT_EQ(links, (std::vector<std::string>{"https://site.example/media/a.mp4",
                                               "https://site.example/watch/thumb.jpg",
                                               "https://cdn.example/b.m3u8", "https://x.example/c.mpd"}));

    const ZRParsedSource json(
        R"({"items":[{"src":"https://cdn.example/v.mp4"},{"n":1}],"t":"x https://a.example/w"})",
        Format::json);
    ASSERT_NE(json.json(), nullptr);
    EXPECT_EQ(json.links().size(), 2u);
    const ZRParsedSource xml(
        R"(<feed><item url="https://cdn.example/v.mp4"/><link>/rel/path.mp4</link></feed>)", Format::xml,
        page);
    EXPECT_EQ(xml.links().size(), 2u);
    EXPECT_EQ(ZRParsedSource(R"(load("http:\/\/cdn.example\/s.mp4"))", Format::javaScript).links().size(),
              1u);

    EXPECT_THROW(ZRParsedSource("{not json", Format::json), ZRParsedSource::Error);
    EXPECT_THROW(ZRParsedSource("<a><b></a>", Format::xml), ZRParsedSource::Error);
    EXPECT_EQ(ZRParsedSource::fromRawValue(3), Format::javaScript);
    EXPECT_EQ(ZRParsedSource::fromRawValue(2), Format::xml);
    EXPECT_FALSE(ZRParsedSource::fromRawValue(4));
}

TEST(ZRParsedSourceTest, ATestRunReportsTheLinksTheClassHandles) {
    const auto& direct = HTTPDirectDownloader::classDescriptor();
    const URL page = url("https://site.example/page");
    const auto report = direct.performTest(
        page,
        R"(<video src="/v.mp4"></video><a href="/about">about</a><source src="https://cdn.example/v.m3u8">)",
        Format::html);
    EXPECT_TRUE(report.parsed);
    EXPECT_EQ(report.links.size(), 3u);
    ASSERT_EQ(report.handledLinks.size(), 1u);
    EXPECT_EQ(report.handledLinks.front().absoluteString(), "https://site.example/v.mp4");

    const auto failed = direct.performTest(page, "{", Format::json);
    EXPECT_FALSE(failed.parsed);
    EXPECT_FALSE(failed.error.empty());
}

}  // namespace
