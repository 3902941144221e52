/*
 * Exercises what WebViewProvider does by itself, with no real web view behind it: choosing a
 * referer, handing downloaders to a window and running site extensions on the current page.
 * BareProvider gives fixed or empty answers to the page queries, so the effects seen here come
 * from the base class. The fixture connects a fake window as the delegate, and downloaders given
 * to the provider appear in its items. Delivery goes through the main loop when the call comes
 * from another thread. The extension test registers classes that point at its own locals, so it
 * must unregister them before it ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRRegex.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/engine/FakeDownloader.h"
#include "ui/guided_extraction/WebViewProvider.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

using apptest::url;
using namespace uge_tests;

namespace {

// A provider with nothing behind it but its page address: the shared behaviour alone.
class BareProvider : public WebViewProvider {
public:
    explicit BareProvider(Processor& processor) : _processor(processor) {}
    // Empty stands for no page loaded; tests set it directly instead of navigating.
    std::optional<URL> page;

    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    bool includeCompatibilityLayer() const override { return false; }
    void setIncludeCompatibilityLayer(bool) override {}
    std::optional<std::string> mainFrameTitle() const override { return std::nullopt; }
    std::optional<URL> mainFrameURL() const override { return page; }
    void setMainFrameURL(const std::optional<URL>& url) override { page = url; }
    // A const method can return a mutable reference here because the member is itself a reference.
    ZRUGEResourceProcessor& resourceProcessor() const override { return _processor; }
    std::string userAgent() const override { return {}; }
    void setUserAgent(const std::string&) override {}
    Gtk::Widget* webView() override { return nullptr; }
    void exportToPDF(const std::filesystem::path&, std::function<void(std::optional<std::string>)>) override {
    }
    void goBack() override {}
    void goForward() override {}
    void prepareForDestruction() override {}
    void reload() override {}
    void search(Gtk::Widget*) override {}
    void setMuted(bool) override {}
    // The callback is dropped without being called, so a test that waited for a script result
    // would not get one.
    void evaluateJavaScript(const std::string&, std::function<void(std::optional<std::string>)>) override {}

private:
    Processor& _processor;
};

// The items and the thread counter that the tests read are inherited; the overrides here only
// ignore page events.
class FakeWindow : public FakeDelegate, public WebViewProviderDelegate {
public:
    void webViewDidCommitMainFrameLoad(const std::optional<URL>&, const std::optional<URL>&) override {}
    void webViewDidFinishMainFrameLoad() override {}
    void webViewDidVisit(const URL&, const std::string&) override {}
    void webViewDidUpdateProgress(double) override {}
};

// A site extension that notes the pages it ran on.
class RecordingExtension : public ZRUGEExtension {
public:
    RecordingExtension(std::string pattern, std::vector<std::string>& runs, std::string name)
        : _regex(std::move(pattern)), _runs(runs), _name(std::move(name)) {}
    const ZRRegex& urlRegex() const override { return _regex; }
    void runOnPage(ZRUserGuidedExtractionInterface&, const URL& url) const override {
        // The order of the entries is the order of the runs, and the name tells which extension
        // made each one.
        _runs.push_back(_name + " " + url.absoluteString());
    }

private:
    ZRRegex _regex;
    // Belongs to the test and is shared by several extensions, so it has to outlive them.
    std::vector<std::string>& _runs;
    std::string _name;
};

class WebViewProviderTest : public ::testing::Test {
protected:
    void SetUp() override { provider.setDelegate(&window); }
    // Runs what is still queued while the provider and the window exist, because members are
    // destroyed only after this.
    void TearDown() override { testkit::runMainLoopUntilIdle(); }

    // The order of these members matters: the provider refers to the other two, so it is declared
    // last and destroyed first.
    Processor processor;
    FakeWindow window;
    BareProvider provider{processor};
};

// One row of the referer rule; an absent header or data source means that source is unknown.
struct RefererCase {
    const char* name;
    const char* resource;
    std::optional<const char*> refererHeader;
    std::optional<const char*> dataSource;
    const char* expected;
};

class RefererRuleTest : public ::testing::TestWithParam<RefererCase> {};

TEST_P(RefererRuleTest, FrameThenHeaderThenMainFrame) {
    const RefererCase& c = GetParam();
    std::optional<Processor::Request> request;
    // Without a header the whole request stays absent, so those rows also cover a call with no
    // request.
    if (c.refererHeader) {
        request = Processor::Request{url(c.resource)};
        request->headers.add("Referer", *c.refererHeader);
    }
    std::optional<URL> dataSource;
    if (c.dataSource) {
        dataSource = url(*c.dataSource);
    }
    // The main frame is the same in each row, so a result of main.example means that the frame and
    // the header were both passed over.
    EXPECT_EQ(
        WebViewProvider::refererURL(url(c.resource), request, dataSource, url("https://main.example/page")),
        url(c.expected));
}

// A frame address that differs from the resource wins, and one equal to it gives way to the
// header. In the third row a=1&b=2 over https and b=2&a=1 over http count as the same address, so
// the main frame is used. The names become parts of test names, where gtest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefererRuleTest,
    ::testing::Values(RefererCase{"frameOfItsOwn", "https://cdn.example/v.mp4", "https://ref.example/",
                                  "https://frame.example/f", "https://frame.example/f"},
                      RefererCase{"frameIsTheResource", "https://cdn.example/v.mp4", "https://ref.example/r",
                                  "https://cdn.example/v.mp4", "https://ref.example/r"},
                      RefererCase{"sameParametersAnyOrderAnyScheme", "https://cdn.example/v?a=1&b=2",
                                  std::nullopt, "http://cdn.example/v?b=2&a=1", "https://main.example/page"},
                      RefererCase{"headerNotAURL", "https://cdn.example/v.mp4", "no url here", std::nullopt,
                                  "https://main.example/page"},
                      RefererCase{"nothingKnown", "https://cdn.example/v.mp4", std::nullopt, std::nullopt,
                                  "https://main.example/page"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebViewProviderTest, DownloadersBecomeItemsOfTheWindow) {
    auto untitled = testkit::FakeDownloader::make("https://site.example/one");
    auto titled = testkit::FakeDownloader::running("https://site.example/two", "Two");
    provider.addDownloaders({untitled, titled});
    ASSERT_EQ(window.items.size(), 2u);
    // No extraction window: each is its own referer.
    EXPECT_EQ(window.items[0]->url(), url("https://site.example/one"));
    EXPECT_EQ(window.items[0]->browserContext().refererURL, url("https://site.example/one"));
    EXPECT_EQ(window.items[0]->effectiveTitle(), "");
    EXPECT_EQ(window.items[1]->browserContext().title, "Two");
    // The referer can be read from the downloader too, not just from the item's browser context.
    EXPECT_EQ(titled->refererURL(), url("https://site.example/two"));
}

TEST_F(WebViewProviderTest, DownloadersFromAnotherThreadArriveOnTheMainThread) {
    auto downloader = testkit::FakeDownloader::make("https://site.example/one");
    // Joining first means the call has returned before the next check, so an empty list shows that
    // the work was only queued.
    std::thread([&] { provider.addDownloaders({downloader}); }).join();
    EXPECT_TRUE(window.items.empty()) << "not before the main loop ran";
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !window.items.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(window.callsOffMainThread, 0);
}

TEST_F(WebViewProviderTest, WithoutAWindowTheDownloadersAreDropped) {
    // Takes back the delegate that SetUp connected, leaving the provider with nobody to hand the
    // items to.
    provider.clearDelegate();
    provider.addDownloaders({testkit::FakeDownloader::make("https://site.example/one")});
    EXPECT_TRUE(window.items.empty());
}

TEST_F(WebViewProviderTest, EveryMatchingSiteExtensionRunsOnThePage) {
    std::vector<std::string> runs;
    // The first pattern needs the watch path and the second only the host, so the address used
    // below matches both.
    RecordingExtension first("example\\.com/watch", runs, "downloader");
    RecordingExtension second("example\\.com/", runs, "extractor");
    RecordingExtension other("elsewhere\\.org", runs, "other");
    ZRDownloaderClass downloader{
        .name = "UGETestDownloader", .downloaderName = "Test", .ugeExtension = &first};
    ZRDownloaderClass unrelated{
        .name = "UGETestUnrelated", .downloaderName = "Other", .ugeExtension = &other};
    ZRDownloaderClass extractor{
        .name = "UGETestExtractor", .downloaderName = "Test", .ugeExtension = &second};
    ZRDownloader::registerDownloaderClass(downloader);
    ZRDownloader::registerDownloaderClass(unrelated);
    ZRDownloader::registerExtractor(extractor);

    provider.runExtensions();
    // The page is still empty at this point, so no pattern has an address to match.
    EXPECT_TRUE(runs.empty()) << "no page, nothing runs";
    provider.page = url("https://example.com/watch?v=1");
    provider.runExtensions();
    // The records hold pointers to extensions on this stack frame, so they leave the registry
    // before the frame ends.
    ZRDownloader::unregisterClass(downloader);
    ZRDownloader::unregisterClass(unrelated);
    ZRDownloader::unregisterClass(extractor);
    EXPECT_EQ(runs, (std::vector<std::string>{"downloader https://example.com/watch?v=1",
                                              "extractor https://example.com/watch?v=1"}));
}

TEST_F(WebViewProviderTest, ClosingAViewNoWindowShowsChangesNothing) {
    // A null view and an empty window list must both be accepted.
    provider.closeAllAuxilliaryWebViewWindow(nullptr);
    provider.closeAllAuxilliaryWebViewWindows();
    EXPECT_TRUE(provider.auxiliaryWebViewWindowControllers().empty());
}

}  // namespace
