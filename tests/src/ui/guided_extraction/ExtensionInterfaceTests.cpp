/*
 * Tests how site extensions plug into the extraction window. A test wraps a callback in an
 * extension and registers it on a downloader or extractor class; when a response's request address
 * matches its pattern, the callback gets the window's interface and can add links or run a script.
 * The first test calls the window directly with a made-up response, the next two add links from
 * another thread, and the last lets a real page trigger the extension. The registry and the window
 * are shared by the process, so both are cleaned up after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WKCompatibility/WKWebView.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRRegex.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "testkit/engine/FakeDownloader.h"
#include "ui/guided_extraction/ZRBadgedButton.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

using apptest::url;
using namespace uge_tests;
using Window = ZRGuidedExtractionWindowController;

namespace {

// A site extension whose response entry does what the test gives it.
class ScriptedExtension : public ZRUGEExtension {
public:
    using Run = std::function<void(ZRUserGuidedExtractionInterface&, const Request&, const Response&)>;
    ScriptedExtension(std::string pattern, Run run) : _regex(std::move(pattern)), _run(std::move(run)) {}
    const ZRRegex& urlRegex() const override { return _regex; }
    // The callback gets the interface by reference and may write to variables of the test it
    // captured, so those have to outlive the registration.
    void runOnResponse(ZRUserGuidedExtractionInterface& interface, const Request& request,
                       const Response& response) const override {
        _run(interface, request, response);
    }

private:
    ZRRegex _regex;
    Run _run;
};

// Registers a downloader or extractor class carrying the extension while it lives.
class Registered {
public:
    // The class record keeps a pointer to the extension, not a copy. Declare the extension before
    // this object, so that it is destroyed after the class has been unregistered.
    Registered(const char* name, const ZRUGEExtension& extension, bool extractor)
        : _class{.name = name, .downloaderName = "Test", .ugeExtension = &extension} {
        if (extractor) {
            ZRDownloader::registerExtractor(_class);
        } else {
            ZRDownloader::registerDownloaderClass(_class);
        }
    }
    ~Registered() { ZRDownloader::unregisterClass(_class); }
    // A copy would unregister a class in its destructor that it had not registered.
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    ZRDownloaderClass _class;
};

// Paths in list order, so that comparisons also check where a new link was inserted.
std::vector<std::string> listedPaths() {
    std::vector<std::string> paths;
    for (const auto& link : Window::shared().foundItems().allLinkItems()) {
        paths.push_back(link->url().path());
    }
    return paths;
}

}  // namespace

class ExtensionInterfaceUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(Window::kFirstRunKey, PropertyList(true));
        // Shown, so that closing it releases it.
        Window::shared().showWindow();
    }
    void TearDown() override {
        if (auto* window = Window::existingShared()) {
            window->close();
            // Closing completes in the main loop. Without the wait, the next test could pick up
            // this window together with its links.
            testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                      std::chrono::seconds(10));
        }
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    static Window& window() { return Window::shared(); }
    static long linksBadge() { return window().extractedLinksToolbarButton().badge(); }
};

TEST_F(ExtensionInterfaceUI, MatchingExtensionsRunInOrderAndTheirLinksPassTheDuplicateCheck) {
    std::vector<std::string> runs;
    ScriptedExtension downloaderSide(
        "site\\.example/watch", [&](auto& interface, const auto& request, const auto& response) {
            runs.push_back("downloader " + request.url.path() + " " + std::to_string(response.statusCode) +
                           " " + response.mimeType.value_or("-"));
            // Three cases in one call: a resource that is listed already, a new one without a
            // title, and a running one with a title.
            interface.addDownloaders(
                {testkit::FakeDownloader::make("https://cdn.example/listed.mp4?b=2&a=1"),
                 testkit::FakeDownloader::make("https://cdn.example/new.mp4"),
                 testkit::FakeDownloader::running("https://cdn.example/named.mp4", "Named")});
        });
    ScriptedExtension extractorSide("site\\.example/", [&](auto&, const auto& request, const auto&) {
        runs.push_back("extractor " + request.url.path());
    });
    // Its pattern does not match the address, so an "other" in the list of runs would mean that
    // the pattern was ignored.
    ScriptedExtension unrelated("elsewhere\\.org",
                                [&](auto&, const auto&, const auto&) { runs.push_back("other"); });
    // The extractor is registered first: downloader classes still run first.
    Registered extractor("UGEExtTestExtractor", extractorSide, true);
    Registered downloader("UGEExtTestDownloader", downloaderSide, false);
    Registered other("UGEExtTestOther", unrelated, false);

    // The same resource, its query parameters in another order, is listed already.
    window().addDownloaders({testkit::FakeDownloader::make("https://cdn.example/listed.mp4?a=1&b=2")});
    ASSERT_EQ(listedPaths(), std::vector<std::string>{"/listed.mp4"});

    auto response = httpResponse(url("https://site.example/watch?v=1"), "text/html");
    // Called directly on the main thread, so the runs, the list and the badge can be checked
    // straight afterwards without running the main loop.
    window().runExtensions(Processor::Request{url("https://site.example/watch?v=1")}, *response);
    EXPECT_EQ(runs, (std::vector<std::string>{"downloader /watch 200 text/html", "extractor /watch"}));
    // The entry listed first stays, and the same address with its parameters swapped adds nothing.
    // Three links offered to a list of one therefore give three, not four.
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{"/listed.mp4", "/new.mp4", "/named.mp4"}));
    EXPECT_EQ(linksBadge(), 3) << "counted at once";

    // The indexes below rely on the order just checked: 1 is the untitled link and 2 is the titled
    // one.
    const auto links = window().foundItems().allLinkItems();
    // No page open: each link is its own referer; a downloader without a title has an empty one.
    EXPECT_EQ(links[1]->browserContext().refererURL, url("https://cdn.example/new.mp4"));
    EXPECT_EQ(links[1]->browserContext().title, "");
    EXPECT_EQ(links[2]->browserContext().title, "Named");
    EXPECT_EQ(links[2]->downloader()->refererURL(), url("https://cdn.example/named.mp4"));

    runs.clear();
    // The response is still the one for the matching site; just the request has changed. That
    // nothing runs shows that the request's address decides.
    window().runExtensions(Processor::Request{url("https://unknown.example/")}, *response);
    EXPECT_TRUE(runs.empty());
}

TEST_F(ExtensionInterfaceUI, LinksFromAnotherThreadArriveOnTheMainThreadAfterTheCallReturned) {
    std::thread([] {
        // The join guarantees that the call has returned before the list is examined.
        window().addDownloaders({testkit::FakeDownloader::make("https://cdn.example/late.mp4")});
    }).join();
    // The main loop has not run since the call, so the link must still be waiting. Finding it here
    // would mean that the list had been changed from the other thread.
    EXPECT_TRUE(listedPaths().empty());
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return !listedPaths().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(listedPaths(), std::vector<std::string>{"/late.mp4"});
    EXPECT_EQ(linksBadge(), 1);
}

TEST_F(ExtensionInterfaceUI, ALinkFromAThreadAfterTheWindowClosedIsDropped) {
    std::thread([] {
        window().addDownloaders({testkit::FakeDownloader::make("https://cdn.example/late.mp4")});
    }).join();
    // Closed while the link is still queued, so that its delivery meets a window that is going
    // away.
    window().close();
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                          std::chrono::seconds(10)));
    // Gives a late delivery the chance to run before the check.
    testkit::runMainLoopUntilIdle();
    // From here on avoid window() and listedPaths(): both go through shared(), which would create
    // the very window whose absence is checked.
    EXPECT_EQ(Window::existingShared(), nullptr) << "nothing made a new window";
}

// A page in the real browser whose script's response an extension answers.
TEST_F(ExtensionInterfaceUI, AnExtensionAddsALinkAndRunsAScriptInThePage) {
    if (!WKWebView::isResourceLoadDelegateAvailable()) {
        GTEST_SKIP() << "WebKitGTK cannot be loaded here";
    }
    testkit::TestServer server;
    server.serve("/watch",
                 "<!DOCTYPE html><html><head><title>Watch Page</title></head><body>"
                 "<script>window.addEventListener('load', () => fetch('/api/info.json'));</script>"
                 "</body></html>",
                 "text/html");
    server.serve("/api/info.json", "{\"video\": \"/media/found.mp4\"}", "application/json");

    std::optional<std::string> evaluated;
    // The pattern fits the script's fetch and not the page itself, so the callback runs once the
    // page has loaded and requested its data.
    ScriptedExtension site("/api/info\\.json", [&](auto& interface, const auto& request, const auto&) {
        // A path starting with a slash is resolved against the server of the request, so
        // /api/info.json leads to /media/found.mp4 on the same host and port.
        auto found = URL::fromString("/media/found.mp4", request.url);
        interface.addDownloaders({testkit::FakeDownloader::make(found->absoluteString())});
        // The script first leaves a mark in the page, and the value of its last expression, the
        // title, is what the callback receives.
        interface.evaluateJavaScript(
            "document.body.dataset.seen = 'yes'; document.title",
            [&](std::optional<std::string> result) { evaluated = result.value_or("-"); });
    });
    Registered registered("UGEExtTestSite", site, false);

    Window::openURLInUserGuidedExtraction(url(server.url("/watch")));
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return evaluated.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(evaluated, "Watch Page");
    const auto paths = listedPaths();
    // Counts this one path instead of comparing the whole list, so other links found on the page
    // do not disturb the test.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/media/found.mp4"), 1);
    const auto link = window().foundItems().allLinkItems();
    const auto found = std::find_if(
        link.begin(), link.end(), [](const auto& item) { return item->url().path() == "/media/found.mp4"; });
    ASSERT_NE(found, link.end());
    // The link was found through the response to info.json, yet its referer is the page that made
    // the request.
    EXPECT_EQ((*found)->browserContext().refererURL.path(), "/watch") << "the page on screen is the referer";

    std::optional<std::string> seen;
    // A second, separate evaluation finds the mark, which shows that the first script ran in the
    // page on screen and that its change lasted.
    window().evaluateJavaScript("document.body.dataset.seen",
                                [&](auto result) { seen = result.value_or("-"); });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return seen.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(seen, "yes");
}
