/*
 * Shows a WKWebViewProvider's page in a real GTK window, feeds it pages from a loopback server and
 * checks what comes out: extracted items, referers, titles, pop-ups, dialogs, log-ins, cookies and
 * PDF exports. The provider hands resources to a Processor, and both report to one FakeWindow,
 * whose recorded lists the tests read. A test registers its routes first, starts a load, then runs
 * the main loop until a condition holds or a time limit passes. Helpers that answer dialogs have
 * to exist before the load that raises the dialog. Preferences, cookies and the proxy are shared
 * by the whole process, so they are put back around the tests.
 */
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "WKCompatibility/WKWebView.h"
#include "ZRCore/URLRequest.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/WKWebViewProvider.h"
#include "ui/guided_extraction/ZRAuxiliaryWebViewWindowController.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "utils/ZRProxyKeyring.h"

using apptest::url;
using namespace uge_tests;

namespace {

// A time limit for one wait, not a pause: waits given this value also carry a condition that ends
// them.
constexpr auto kPageWait = std::chrono::seconds(30);

// The extraction window as the provider sees it.
class FakeWindow : public FakeDelegate, public WebViewProviderDelegate {
public:
    std::vector<std::string> commits;  // "url <- previous"
    std::vector<std::string> visits;   // "url title"
    // A counter rather than a flag, so that loadAndWait can compare before and after; a flag left
    // set by an earlier page would end the next wait at once.
    int finishes = 0;
    std::vector<double> progress;

    // A missing URL is written as "-", so a first load with nothing before it reads "<url> <- -".
    void webViewDidCommitMainFrameLoad(const std::optional<URL>& url,
                                       const std::optional<URL>& previous) override {
        commits.push_back((url ? url->absoluteString() : "-") + " <- " +
                          (previous ? previous->absoluteString() : "-"));
    }
    void webViewDidFinishMainFrameLoad() override { ++finishes; }
    // URL and title are joined by one space, as in "<server>/hello Hello", which is the form the
    // pop-up test compares against.
    void webViewDidVisit(const URL& url, const std::string& title) override {
        visits.push_back(url.absoluteString() + " " + title);
    }
    void webViewDidUpdateProgress(double value) override { progress.push_back(value); }

    // Host and port are dropped, and two items with the same path show up as one, so a test that
    // cares about duplicates has to count items itself. The set's sorted order is also what
    // waitForItems needs for std::includes.
    std::set<std::string> itemPaths() const {
        std::set<std::string> paths;
        for (const auto& item : items) {
            paths.insert(item->url().path());
        }
        return paths;
    }
};

// Both arguments go in unescaped, which is what lets callers pass script and markup as the body.
std::string html(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
           body + "</body></html>";
}

// Loads pages of the loopback server in a provider shown in a window.
class WKWebViewProviderUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // Preferences are reset before the provider is built, so an option switched on by an
        // earlier test cannot influence this one.
        ZRPreferences::resetSharedForTesting();
        // The importer is shared between tests; a cookie left in it could satisfy the cookie test
        // before its own page had loaded.
        CookieImporter::shared().removeAllCookies();
        // Skipping here leaves processor and provider null, and GoogleTest still calls TearDown
        // afterwards, which is why TearDown tests provider first.
        if (!WKWebView::isResourceLoadDelegateAvailable()) {
            GTEST_SKIP() << "WebKitGTK cannot be loaded here";
        }
        // The provider takes the processor by reference, so the processor is created before it and
        // released after it.
        processor = std::make_unique<Processor>();
        processor->setDelegate(&window);
        provider = std::make_unique<WKWebViewProvider>(*processor);
        // The same object serves as delegate twice: items come in through its FakeDelegate side,
        // page events through its WebViewProviderDelegate side.
        provider->setDelegate(&window);
        ASSERT_NE(provider->webView(), nullptr);
        toplevel.set_default_size(800, 600);
        toplevel.set_child(*provider->webView());
        toplevel.present();

        // A trial load that turns an environment without a working web process into a skip instead
        // of a failure in each test. It also means a test body starts with one finish, one request
        // for /hello and one visit already recorded.
        server.serve("/hello", html("Hello", "hello"), "text/html");
        if (!loadAndWait("/hello")) {
            GTEST_SKIP() << "the web process does not start here";
        }
    }

    void TearDown() override {
        if (provider) {
            // The delegate goes first, so that page events raised while the provider is being
            // taken down do not reach the window's records.
            provider->clearDelegate();
            provider->prepareForDestruction();
            // The view is taken out of the window before the provider is released, so the window
            // does not go on showing a view whose provider is gone.
            toplevel.unset_child();
            provider->closeAllAuxilliaryWebViewWindows();
            provider.reset();
        }
        // Released after the provider, which was built with a reference to it.
        processor.reset();
        // Lets callbacks that are already queued run now, before the shared cookies and
        // preferences are cleared for the next test.
        testkit::runMainLoopUntilIdle();
        CookieImporter::shared().removeAllCookies();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // Loads the page and waits until the window heard it finish.
    bool loadAndWait(const std::string& path) {
        // Read before the navigation starts, so that a finish reported straight away still counts
        // as new.
        const int before = window.finishes;
        provider->setMainFrameURL(url(server.url(path)));
        // The finish is not tied to a path: whichever main-frame load finishes next ends the wait.
        // Call this when no other main-frame load is under way.
        return testkit::runMainLoopUntil([&] { return window.finishes > before; }, kPageWait);
    }

    // Runs the main loop until the paths listed all arrived, then until
    // nothing more is on its way; false when they did not come.
    bool waitForItems(const std::set<std::string>& paths) {
        // A subset test: found {"/a", "/b", "/c"} satisfies a wait for {"/a", "/c"}. Extra items
        // do not fail it, so tests that forbid extras compare the full set afterwards.
        // std::includes needs both ranges sorted, which std::set guarantees.
        const bool arrived = testkit::runMainLoopUntil(
            [&] {
                const auto found = window.itemPaths();
                return std::includes(found.begin(), found.end(), paths.begin(), paths.end());
            },
            kPageWait);
        // Runs after a timeout too, so the caller's failure message lists late arrivals as well,
        // and unwanted items get their chance to appear before the caller checks for them.
        quiesce();
        return arrived;
    }

    // Whatever is still loading or being classified comes in.
    void quiesce() {
        // The condition is constantly false, so the loop runs for the full two seconds. That fixed
        // wait is what gives meaning to a later check that something did not arrive.
        testkit::runMainLoopUntil([] { return false; }, std::chrono::seconds(2));
        // Comes after the wait because loads finishing during it can still give the processor new
        // work.
        settle(*processor);
    }

    // Returns the first match, or null if there is none. Tests that dereference the result
    // directly do so after waitForItems has confirmed the path.
    std::shared_ptr<Item> itemAt(const std::string& path) const {
        for (const auto& item : window.items) {
            if (item->url().path() == path) {
                return item;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the provider goes before the processor, and both
    // go before the window they point to as their delegate and before the server that feeds them.
    testkit::TestServer server;
    FakeWindow window;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<WKWebViewProvider> provider;
    Gtk::Window toplevel;
    utils_tests::LogCapture log;
};

// One page requests resources through markup, a style sheet and fetch. Five should become items;
// the SVG, the style sheet, the font, the transport stream segment, the 100-byte binary and the
// 404 should not.
TEST_F(WKWebViewProviderUI, APageYieldsExactlyTheKindsTheClassifierKeeps) {
    server.route("/pic.png", {.body = std::string(2000, 'p'), .contentType = "image/png"});
    server.route("/icon.svg",
                 {.body = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", .contentType = "image/svg+xml"});
    server.route("/clip.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    server.serve("/list.m3u8", mediaPlaylist(), kPlaylistType);
    server.serve("/manifest.mpd", "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"/>", "application/dash+xml");
    server.serve("/subs.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHi\n", "text/vtt");
    server.serve("/style.css", "body { font-family: lumora; }", "text/css");
    // The font and the segment are 600000 bytes each, far larger than the 4000-byte clip that is
    // kept, so their absence from the items cannot be put down to a small size.
    server.route("/font.woff2", {.body = std::string(600000, 'f'), .contentType = "font/woff2"});
    server.route("/segment1.ts", {.body = std::string(600000, 's'), .contentType = "video/mp2t"});
    server.route("/small.bin", {.body = std::string(100, 'b'), .contentType = "application/octet-stream"});
    // The name looks like a video, so this shows that the error status outweighs the extension.
    server.respond("/gone.mp4", 404, "missing");
    // Browsers fetch a web font once some text uses it, so the paragraph styled with the family is
    // what makes /font.woff2 get requested. The fetch calls request the media files without
    // needing a player for them.
    server.serve("/media",
                 html("Media",
                      "<link rel=\"stylesheet\" href=\"/style.css\">"
                      "<style>@font-face { font-family: lumora; src: url(/font.woff2); }</style>"
                      "<p style=\"font-family: lumora\">text</p>"
                      "<img src=\"/pic.png\"><img src=\"/icon.svg\">"
                      "<script>for (const p of ['/clip.mp4', '/list.m3u8', '/manifest.mpd', '/subs.vtt',"
                      " '/segment1.ts', '/small.bin', '/gone.mp4']) fetch(p);</script>"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/media"));
    ASSERT_TRUE(waitForItems({"/pic.png", "/clip.mp4", "/list.m3u8", "/manifest.mpd", "/subs.vtt"}))
        << "found: " << ::testing::PrintToString(window.itemPaths());
    // The wait above tolerates extra items; this equality is the check that nothing else was let
    // in.
    EXPECT_EQ(window.itemPaths(),
              (std::set<std::string>{"/pic.png", "/clip.mp4", "/list.m3u8", "/manifest.mpd", "/subs.vtt"}));
    // A dynamic cast gives null for another class, so each of these checks which kind of item was
    // made, not just that one exists.
    EXPECT_NE(std::dynamic_pointer_cast<ImageItem>(itemAt("/pic.png")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<HLSDownloadItem>(itemAt("/list.m3u8")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SubtitleItem>(itemAt("/subs.vtt")), nullptr);
    // The engine's direct-file handler claims a file URL before its type is looked at.
    auto clip = std::dynamic_pointer_cast<DownloaderItem>(itemAt("/clip.mp4"));
    ASSERT_NE(clip, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<HTTPDirectDownloader>(clip->downloader()), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<HLSDownloadItem>(clip), nullptr);
    // The item carries the page that requested it and that page's title, not the file's own
    // address.
    EXPECT_EQ(clip->browserContext().refererURL, url(server.url("/media")));
    EXPECT_EQ(clip->browserContext().title, "Media");
    auto dash = std::dynamic_pointer_cast<DownloaderItem>(itemAt("/manifest.mpd"));
    ASSERT_NE(dash, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DASHDirectDownloader>(dash->downloader()), nullptr);

    // The log lines separate "seen and turned down" from "not requested at all", which the item
    // list alone cannot tell apart.
    EXPECT_TRUE(log.find("Ignoring a beacon/ping/stylesheet/font at " + server.url("/style.css")));
    EXPECT_TRUE(log.find("Ignoring a beacon/ping/stylesheet/font at " + server.url("/font.woff2")));
    EXPECT_TRUE(log.find("Ignoring >=400 response - " + server.url("/gone.mp4")));
    EXPECT_FALSE(window.progress.empty());
    EXPECT_GE(window.progress.back(), 0.0);
    EXPECT_LE(window.progress.back(), 1.0);
    EXPECT_EQ(window.callsOffMainThread, 0);
}

// The awaits fix the order of requests: a harmless script, a video, the challenge script, a second
// video. The first video must become an item and the second must not, since the challenge lies
// between them. The title "done" is set after the last fetch.
TEST_F(WKWebViewProviderUI, ACloudflareCheckSilencesThePageUntilTheNextNavigation) {
    server.route("/before.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    server.route("/after.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    // This path also sits under /cdn-cgi/ and names cloudflare, yet it is no challenge. If it were
    // taken for one, /before.mp4 would be silenced and the wait for it would fail.
    server.serve("/cdn-cgi/scripts/cloudflare-static/email-decode.min.js", "0;", "text/javascript");
    server.serve("/cdn-cgi/challenge-platform/CloudFlare/check.js", "0;", "text/javascript");
    server.serve("/check",
                 html("Check",
                      "<script>(async () => {"
                      " await fetch('/cdn-cgi/scripts/cloudflare-static/email-decode.min.js');"
                      " await fetch('/before.mp4');"
                      " await fetch('/cdn-cgi/challenge-platform/CloudFlare/check.js');"
                      " await fetch('/after.mp4'); document.title = 'done'; })();</script>"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/check"));
    ASSERT_TRUE(waitForItems({"/before.mp4"}));
    // Until the title changes, /after.mp4 may not have been requested yet, and its absence from
    // the items would prove nothing.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return provider->mainFrameTitle() == "done"; }, kPageWait));
    quiesce();
    EXPECT_EQ(window.itemPaths(), std::set<std::string>{"/before.mp4"});
    EXPECT_TRUE(provider->currentLinkShowsCloudflare());
    EXPECT_TRUE(log.find("Ignoring Cloudflare challenge - " +
                         server.url("/cdn-cgi/challenge-platform/CloudFlare/check.js")));
    // Shows that the second video was noticed and dropped because of the challenge state, not
    // overlooked.
    EXPECT_TRUE(log.find("Ignoring " + server.url("/after.mp4") + " as we're showing Cloudflare check."));
    EXPECT_FALSE(log.find("Ignoring Cloudflare challenge - " +
                          server.url("/cdn-cgi/scripts/cloudflare-static/email-decode.min.js")));

    // The state belongs to the current page: the next main-frame load must bring the provider out
    // of it.
    ASSERT_TRUE(loadAndWait("/hello"));
    EXPECT_FALSE(provider->currentLinkShowsCloudflare()) << "a new page clears it";
}

TEST_F(WKWebViewProviderUI, ChallengeHostsAreNeverExamined) {
    // The list normally used is replaced with one suffix that the test can serve itself, so no
    // outside host is needed.
    ZRPreferences::shared().encode(std::vector<std::string>{"localhost"},
                                   WKWebViewProvider::kChallengeHostSuffixesKey);
    // The two images are identical in size and type, leaving the host name as the difference that
    // decides.
    server.route("/widget.png", {.body = std::string(2000, 'p'), .contentType = "image/png"});
    server.route("/own.png", {.body = std::string(2000, 'p'), .contentType = "image/png"});
    // The same server reached under a second name. The page and /own.png use the address from
    // server.url(), which the suffix must not match, or /own.png would be ignored too.
    const std::string widget = "http://localhost:" + std::to_string(server.port()) + "/widget.png";
    server.serve("/captcha", html("Captcha", "<img src=\"" + widget + "\"><img src=\"/own.png\">"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/captcha"));
    ASSERT_TRUE(waitForItems({"/own.png"}));
    EXPECT_EQ(window.items.size(), 1u);
    // Skipping concerns the extraction side alone: the request still reached the server, so the
    // page keeps working.
    EXPECT_EQ(server.requests("/widget.png").size(), 1u) << "the page did load it";
    EXPECT_TRUE(log.find("Ignoring captcha stuff - " + widget));
}

// The outer page and its iframe each fetch one video. The referer follows the document that made
// the request, so /top.mp4 gets /framed and /inner.mp4 gets /inner, while the title comes from the
// main page in both cases.
TEST_F(WKWebViewProviderUI, AResourceOfAFrameHasTheFrameAsReferer) {
    server.route("/top.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    server.route("/inner.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    server.serve("/inner", html("Inner", "<script>fetch('/inner.mp4');</script>"), "text/html");
    server.serve("/framed",
                 html("Framed", "<iframe src=\"/inner\"></iframe><script>fetch('/top.mp4');</script>"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/framed"));
    ASSERT_TRUE(waitForItems({"/top.mp4", "/inner.mp4"}));
    EXPECT_EQ(itemAt("/top.mp4")->browserContext().refererURL, url(server.url("/framed")));
    EXPECT_EQ(itemAt("/inner.mp4")->browserContext().refererURL, url(server.url("/inner")));
    EXPECT_EQ(itemAt("/inner.mp4")->browserContext().title, "Framed") << "the title is the main web view's";
}

// A click on a file link would normally replace the page. Here the navigation is cancelled and the
// address goes to the processor, which probes it with a HEAD request and makes an item, so the
// user's page stays in place.
TEST_F(WKWebViewProviderUI, ADirectFileLinkInTheMainFrameGoesToTheProcessorInstead) {
    server.route("/movie.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    // The click waits 200 ms so that the page is loaded and titled first; the item's referer and
    // title are checked against it.
    server.serve("/links",
                 html("Links",
                      "<a id=\"movie\" href=\"/movie.mp4\">movie</a>"
                      "<script>setTimeout(() => document.getElementById('movie').click(), 200);</script>"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/links"));
    ASSERT_TRUE(waitForItems({"/movie.mp4"}));
    auto movie = std::dynamic_pointer_cast<DownloaderItem>(itemAt("/movie.mp4"));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->browserContext().refererURL, url(server.url("/links")));
    EXPECT_EQ(movie->browserContext().title, "Links");
    EXPECT_EQ(provider->mainFrameURL(), url(server.url("/links"))) << "the page stays";
    // Exactly one request, and a HEAD: a GET here would mean that the web view had started loading
    // the file as well.
    const auto requests = server.requests("/movie.mp4");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD") << "the browser never loaded it";
    EXPECT_TRUE(log.find(": cancel"));
}

// The counterpart of the main-frame case: the same kind of link clicked inside an iframe is left
// to the web view, with no cancelled navigation and no HEAD.
TEST_F(WKWebViewProviderUI, ADirectFileLinkInASubFrameLoadsWithoutAProbe) {
    server.route("/sub.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    server.serve("/inner-links",
                 html("Inner",
                      "<a id=\"movie\" href=\"/sub.mp4\">movie</a>"
                      "<script>setTimeout(() => document.getElementById('movie').click(), 200);</script>"),
                 "text/html");
    server.serve("/outer", html("Outer", "<iframe src=\"/inner-links\"></iframe>"), "text/html");
    ASSERT_TRUE(loadAndWait("/outer"));
    // The sign to go on is the request reaching the server, since this test makes no claim about
    // items.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !server.requests("/sub.mp4").empty(); }, kPageWait));
    quiesce();
    // The number of requests is left open, because a media load may take more than one; what
    // matters is that none of them is a HEAD.
    for (const auto& request : server.requests("/sub.mp4")) {
        EXPECT_EQ(request.method, "GET") << "the frame loads it itself";
    }
    EXPECT_FALSE(log.find("Will be heading navigation attempt"));
}

// The extension promises a video, but the probe is answered with text/html. The provider must then
// let the navigation go ahead: the title changes, no item is made, and the commit names /links as
// the page before.
TEST_F(WKWebViewProviderUI, ADirectFileLinkAnsweredAsAPageLoads) {
    server.serve("/page.mp4", html("Not a movie", "text"), "text/html");
    server.serve("/links",
                 html("Links",
                      "<a id=\"page\" href=\"/page.mp4\">page</a>"
                      "<script>setTimeout(() => document.getElementById('page').click(), 200);"
                      "</script>"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/links"));
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return provider->mainFrameTitle() == "Not a movie"; }, kPageWait));
    // The first request is the probe; the load that follows it is what brings the new title.
    EXPECT_EQ(server.requests("/page.mp4").at(0).method, "HEAD");
    EXPECT_TRUE(window.items.empty());
    EXPECT_EQ(window.commits.back(), server.url("/page.mp4") + " <- " + server.url("/links"));
}

// A pop-up is a web view of its own: its fetch yields an item with the pop-up's address and title,
// unlike an iframe, whose items bear the main page's title.
TEST_F(WKWebViewProviderUI, APopUpsResponsesAreReportedAndMutingReachesIt) {
    // Has to be set before the page loads, because its script calls window.open straight away.
    // With the option left alone the window is refused, as the next test shows.
    ZRPreferences::shared().set(ZRGuidedExtractionWindowController::kPopupWindowsEnabledKey, true);
    server.route("/popup.mp4", {.body = std::string(4000, 'v'), .contentType = "video/mp4"});
    server.serve("/popup", html("Pop-up", "<script>setTimeout(() => fetch('/popup.mp4'), 500);</script>"),
                 "text/html");
    server.serve("/opener",
                 html("Opener", "<script>window.open('/popup', 'lumora', 'width=400,height=300');</script>"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/opener"));
    ASSERT_TRUE(waitForItems({"/popup.mp4"}));
    ASSERT_EQ(provider->auxiliaryWebViewWindowControllers().size(), 1u);
    auto popup = itemAt("/popup.mp4");
    EXPECT_EQ(popup->browserContext().refererURL, url(server.url("/popup")));
    EXPECT_EQ(popup->browserContext().title, "Pop-up");
    // An exact list: SetUp's /hello, then /opener. An entry for /popup would mean that pop-up
    // pages are reported as visits.
    EXPECT_EQ(window.visits,
              std::vector<std::string>({server.url("/hello") + " Hello", server.url("/opener") + " Opener"}))
        << "only the main web view's pages are visits";

    // A borrowed pointer, used while the pop-up is still open and not after
    // closeAllAuxilliaryWebViewWindows below.
    WKWebView* popupView = provider->auxiliaryWebViewWindowControllers().front()->wkWebView();
    // Muting must reach a pop-up that is already open, and so must unmuting, so both directions
    // are checked on both views.
    provider->setMuted(true);
    EXPECT_TRUE(provider->wkWebView()->isMuted());
    EXPECT_TRUE(popupView->isMuted());
    provider->setMuted(false);
    EXPECT_FALSE(provider->wkWebView()->isMuted());
    EXPECT_FALSE(popupView->isMuted());

    provider->closeAllAuxilliaryWebViewWindows();
    EXPECT_TRUE(provider->auxiliaryWebViewWindowControllers().empty());
}

TEST_F(WKWebViewProviderUI, APopUpIsRefusedWithABannerWhileTheOptionIsOff) {
    // The notification history is shared, so banners from earlier tests would spoil the count of
    // one below; it is cleared again at the end for the same reason.
    ZRSystemNotificationCenter::shared().clearHistory();
    server.serve("/popup", html("Pop-up", "pop-up"), "text/html");
    server.serve("/opener",
                 html("Opener", "<script>window.open('/popup', 'lumora', 'width=400,height=300');</script>"),
                 "text/html");
    ASSERT_TRUE(loadAndWait("/opener"));
    // A refusal gives no event to wait for, so the test lets a fixed time pass before checking
    // that nothing opened.
    quiesce();
    EXPECT_TRUE(provider->auxiliaryWebViewWindowControllers().empty());
    EXPECT_TRUE(server.requests("/popup").empty()) << "the refused window loads nothing";
    const auto& banners = ZRSystemNotificationCenter::shared().history();
    ASSERT_EQ(banners.size(), 1u) << "one banner for the one request";
    EXPECT_EQ(banners.front().message, "Blocked Popup");
    EXPECT_EQ(banners.front().subtitle, std::optional<std::string>("Enable in Options"));
    ZRSystemNotificationCenter::shared().clearHistory();
}

// Runs one life of a pop-up twice: it becomes visible, is closed by its own script or by the user,
// leaves the provider's list, loses its window and view, and moves its page to about:blank.
TEST_F(WKWebViewProviderUI, APopUpShowsWhenReadyAndGoesWhenClosed) {
    ZRPreferences::shared().set(ZRGuidedExtractionWindowController::kPopupWindowsEnabledKey, true);
    // The page closes itself after three seconds, which leaves time for the wait below to catch
    // the window while it is visible.
    server.serve("/closing", html("Pop-up", "<script>setTimeout(() => window.close(), 3000);</script>"),
                 "text/html");
    server.serve("/staying", html("Pop-up", "stays"), "text/html");
    struct Case {
        const char* name;
        const char* path;
        bool userCloses;  // else the page closes its window
    };
    for (const Case& test :
         {Case{"the page closes it", "/closing", false}, Case{"the user closes it", "/staying", true}}) {
        SCOPED_TRACE(test.name);
        // Gives each case an opener of its own, for example "/opener/closing", so the second case
        // does not replace the first one's route.
        const std::string opener = std::string("/opener") + test.path;
        server.serve(opener,
                     html("Opener", std::string("<script>window.open('") + test.path +
                                        "', 'lumora', 'width=400,height=300');</script>"),
                     "text/html");
        ASSERT_TRUE(loadAndWait(opener));
        // Holding a share keeps the controller alive after the provider drops it, which is what
        // allows its window, view and page to be inspected once it is closed.
        std::shared_ptr<ZRAuxiliaryWebViewWindowController> popup;
        ASSERT_TRUE(testkit::runMainLoopUntil(
            [&] {
                // A listed controller need not have a window on screen yet, so the pop-up is
                // accepted once its window exists and is visible.
                const auto& controllers = provider->auxiliaryWebViewWindowControllers();
                if (!controllers.empty() && controllers.front()->window() &&
                    controllers.front()->window()->get_visible()) {
                    popup = controllers.front();
                }
                return popup != nullptr;
            },
            kPageWait));
        // Waits for the page to be in place before closing. Otherwise the later check for
        // about:blank could not tell a page that was left from one that had not been reached.
        if (test.userCloses) {
            ASSERT_TRUE(testkit::runMainLoopUntil(
                [&] { return popup->wkWebView()->url() == url(server.url(test.path)); }, kPageWait));
            popup->window()->close();
        }
        ASSERT_TRUE(testkit::runMainLoopUntil(
            [&] { return provider->auxiliaryWebViewWindowControllers().empty(); }, kPageWait));
        EXPECT_EQ(popup->window(), nullptr) << "its window closed";
        EXPECT_EQ(popup->webView(), nullptr);
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return popup->wkWebView()->url() == url("about:blank"); },
                                              kPageWait))
            << "the pop-up's page was left";
        // Gives up the last share held here and lets pending work run, so the first case's pop-up
        // is gone before the second opens one.
        popup.reset();
        testkit::runMainLoopUntilIdle();
    }
}

// A page whose title becomes what its dialog answered.
struct ScriptPanelCase {
    const char* name;
    const char* script;
    // The button to press, optionally followed by text to type first: {"OK", "Bea"} types Bea and
    // presses OK.
    apptest::AlertAnswerer::Answer answer;
    const char* message;
    std::vector<std::string> buttons;  // as they stand, left to right
    const char* title;
};

TEST_F(WKWebViewProviderUI, ScriptPanelsAnswerThePage) {
    // Each script writes the dialog's return value into the title, turned into text so that every
    // outcome is visible. OK on a prompt with nothing typed keeps the default "Ann"; without a
    // default it returns an empty string, which the brackets show as "[]". Cancel returns null
    // even though "Bea" was typed, so the title reads "null", not "Bea".
    const std::vector<ScriptPanelCase> cases = {
        {"alert",
         "alert('Mind the gap'); document.title = 'went on';",
         {"OK"},
         "Mind the gap",
         {"OK"},
         "went on"},
        {"confirm OK",
         "document.title = String(confirm('Go on?'));",
         {"OK"},
         "Go on?",
         {"Cancel", "OK"},
         "true"},
        {"confirm Cancel",
         "document.title = String(confirm('Go on?'));",
         {"Cancel"},
         "Go on?",
         {"Cancel", "OK"},
         "false"},
        {"prompt typed",
         "document.title = String(prompt('Name?', 'Ann'));",
         {"OK", "Bea"},
         "Name?",
         {"Cancel", "OK"},
         "Bea"},
        {"prompt default kept",
         "document.title = String(prompt('Name?', 'Ann'));",
         {"OK"},
         "Name?",
         {"Cancel", "OK"},
         "Ann"},
        {"prompt without default",
         "document.title = '[' + prompt('Name?') + ']';",
         {"OK"},
         "Name?",
         {"Cancel", "OK"},
         "[]"},
        {"prompt Cancel",
         "document.title = String(prompt('Name?', 'Ann'));",
         {"Cancel", "Bea"},
         "Name?",
         {"Cancel", "OK"},
         "null"},
    };
    int page = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new path per case, /dialog1, /dialog2 and so on, so a title is not read from an
        // earlier case's page.
        const std::string path = "/dialog" + std::to_string(++page);
        // The timer lets the page finish loading first; a dialog opened during parsing would hold
        // up the load that loadAndWait is waiting for.
        server.serve(
            path,
            html("Asking", std::string("<script>setTimeout(() => { ") + test.script + " }, 200);</script>"),
            "text/html");
        // Must exist before the load: the dialog stops the page's script until somebody answers
        // it. It ends with the loop pass, so the next case gets a fresh record.
        apptest::AlertAnswerer answerer({test.answer});
        ASSERT_TRUE(loadAndWait(path));
        ASSERT_TRUE(testkit::runMainLoopUntil(
            [&] { return provider->mainFrameTitle() == std::string(test.title); }, kPageWait))
            << "title: " << provider->mainFrameTitle().value_or("-");
        // One dialog per script; a second would mean that the page was asked twice.
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen().front().message, test.message);
        EXPECT_EQ(answerer.seen().front().buttons, test.buttons);
    }
}

// Answers the log-in alert: fills its fields and presses the button.
class LoginAnswerer {
public:
    LoginAnswerer(std::string user, std::string password, bool remember, std::string button)
        : user_(std::move(user)),
          password_(std::move(password)),
          remember_(remember),
          button_(std::move(button)) {
        // Polls every 20 ms on the main loop, so it acts while a test is waiting there. The
        // callback captures this, which is why the destructor has to disconnect it.
        timer_ = Glib::signal_timeout().connect([this] { return poll(); }, 20);
    }
    ~LoginAnswerer() { timer_.disconnect(); }
    // One entry per alert answered, so an empty list means that none came up; the proxy test
    // relies on that.
    std::vector<std::string> messages;
    std::vector<std::string> labels;

private:
    // Walks the tree depth first and adds a widget before its descendants; the starting widget
    // itself is left out.
    static void collect(Gtk::Widget& widget, std::vector<Gtk::Widget*>& found) {
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
            found.push_back(child);
            collect(*child, found);
        }
    }
    // Answers at most one alert per tick. Returning true keeps the timer running for later alerts,
    // returning false ends it.
    bool poll() {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            // Passes over other windows, alerts not yet on screen and alerts already marked. An
            // answered alert can still be listed at the next tick and would otherwise be filled in
            // a second time.
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            if (!dialog || !dialog->get_visible() ||
                g_object_get_data(G_OBJECT(dialog->gobj()), "login-answered")) {
                continue;
            }
            std::vector<Gtk::Widget*> widgets;
            collect(*dialog, widgets);
            Gtk::Entry* user = nullptr;
            Gtk::PasswordEntry* password = nullptr;
            Gtk::CheckButton* remember = nullptr;
            Gtk::Button* button = nullptr;
            for (auto* widget : widgets) {
                // In GTK 4 a password entry is not a Gtk::Entry and a check button is not a
                // Gtk::Button, so each needs a cast of its own. Text inside buttons is a label
                // widget too, so it also ends up in labels.
                if (auto* entry = dynamic_cast<Gtk::Entry*>(widget)) {
                    user = entry;
                } else if (auto* secret = dynamic_cast<Gtk::PasswordEntry*>(widget)) {
                    password = secret;
                } else if (auto* check = dynamic_cast<Gtk::CheckButton*>(widget)) {
                    remember = check;
                    labels.push_back(check->get_label());
                } else if (auto* label = dynamic_cast<Gtk::Label*>(widget)) {
                    labels.push_back(label->get_text());
                } else if (auto* pressed = dynamic_cast<Gtk::Button*>(widget);
                           pressed && std::string(pressed->get_label()) == button_) {
                    button = pressed;
                }
            }
            // An unexpected alert is reported once and polling stops; carrying on would repeat the
            // same failure every 20 ms.
            if (!user || !password || !remember || !button) {
                ADD_FAILURE() << "not the log-in alert: " << dialog->property_text().get_value();
                return false;
            }
            // The mark and the message are recorded before the click, because emitting the signal
            // runs the button's handlers at once and they may dismiss the alert.
            g_object_set_data(G_OBJECT(dialog->gobj()), "login-answered", GINT_TO_POINTER(1));
            messages.push_back(dialog->property_text().get_value());
            user->set_text(user_);
            password->set_text(password_);
            remember->set_active(remember_);
            g_signal_emit_by_name(button->gobj(), "clicked");
            return true;
        }
        return true;
    }

    std::string user_, password_;
    bool remember_;
    std::string button_;
    sigc::connection timer_;
};

TEST_F(WKWebViewProviderUI, APageBehindBasicAuthenticationAsksForTheLogIn) {
    // The reply depends on the Authorization header alone: the expected value gives "Welcome", and
    // anything else, a missing header included, gives a 401 whose body is titled "Denied". The
    // title therefore tells the test which way the log-in went.
    server.handle("/private", [&](const testkit::TestServer::Request& request) {
        testkit::TestServer::Response response;
        response.contentType = "text/html";
        // "ann:open sesame"
        if (request.header("Authorization") == std::optional<std::string>("Basic YW5uOm9wZW4gc2VzYW1l")) {
            response.body = html("Welcome", "in");
        } else {
            response.status = 401;
            response.headers = {{"WWW-Authenticate", "Basic realm=\"Lumora test\""}};
            response.body = html("Denied", "out");
        }
        return response;
    });
    const std::string message = "The site " + server.url("/private") + " wants you to authenticate:";
    {
        SCOPED_TRACE("cancelled");
        LoginAnswerer answerer("ann", "wrong", false, "Cancel");
        provider->setMainFrameURL(url(server.url("/private")));
        // Cancelling does not end in an empty page: the body of the 401 itself is shown, and its
        // title ends the wait.
        ASSERT_TRUE(
            testkit::runMainLoopUntil([&] { return provider->mainFrameTitle() == "Denied"; }, kPageWait));
        ASSERT_EQ(answerer.messages.size(), 1u);
        EXPECT_EQ(answerer.messages.front(), message);
        for (const char* label : {"User:", "Password:", "Remember me"}) {
            EXPECT_NE(std::find(answerer.labels.begin(), answerer.labels.end(), label), answerer.labels.end())
                << label;
        }
    }
    {
        SCOPED_TRACE("logged in");
        // The cancelling answerer ended with its block, so a single one is at work here. Its count
        // of one shows that the reload asked again, so the earlier Cancel was not remembered as an
        // answer.
        LoginAnswerer answerer("ann", "open sesame", false, "Log In");
        provider->reload();
        ASSERT_TRUE(
            testkit::runMainLoopUntil([&] { return provider->mainFrameTitle() == "Welcome"; }, kPageWait));
        EXPECT_EQ(answerer.messages.size(), 1u);
    }
    EXPECT_FALSE(log.find("open sesame")) << "the password is never logged";
    std::ifstream preferences(ZRPreferences::shared().filePath());
    const std::string stored((std::istreambuf_iterator<char>(preferences)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("open sesame"), std::string::npos) << "credentials stay out of the preferences";
}

// The proxy set in the preferences, its password as the keyring gave it;
// direct connections again once the test is done.
class StoredProxy {
public:
    // The preferences receive the user name with an empty password, and the password is handed
    // over separately, which keeps it out of the preferences file. applyProxy comes after both,
    // once the configuration is complete.
    StoredProxy(std::uint16_t port, const std::string& user, const std::string& password) {
        using Proxy = ZRDownloadCenter::ProxyConfiguration;
        ZRPreferences::shared().set(
            ZRCorePreferences::proxy,
            std::optional(Proxy{"127.0.0.1", port, Proxy::ProxyType::http, Proxy::Credentials{user, {}}}));
        ZRCorePreferences::setProxyPassword(password);
        ZRProxyKeyring::applyProxy();
    }
    ~StoredProxy() {
        ZRPreferences::shared().set(ZRCorePreferences::proxy, std::nullopt);
        ZRCorePreferences::setProxyPassword({});
        ZRProxyKeyring::applyProxy();
    }
    // A copy's destructor would switch the proxy off while the original was still meant to be in
    // force.
    StoredProxy(const StoredProxy&) = delete;
    StoredProxy& operator=(const StoredProxy&) = delete;
};

TEST_F(WKWebViewProviderUI, AProxyAskingForALogInGetsTheStoredOneOnce) {
    // In order, as one run lives them: the session keeps a log-in that
    // worked and offers it to the next proxy unasked, and keeps a refusal
    // for the rest of the run, so the refusal comes last.
    struct Case {
        std::string name;
        std::string stored;  // the password the keyring gave
        std::string wanted;  // the proxy's
        std::string title;
    };
    // The first password contains a colon: Basic credentials split at the first one, so
    // "ann:pr0xy:pass" still means user ann. In the second case the session may first offer the
    // old password, get a 407 and then send "changed". In the third, "not-it" is sent once,
    // refused and not tried again, so the 407 page stays.
    const Case cases[] = {
        {"the right password", "pr0xy:pass", "pr0xy:pass", "Through"},
        {"the password changed since a log-in worked", "changed", "changed", "Through"},
        {"a wrong password", "not-it", "something else", "Refused"},
    };
    // Builds the header value the way the browser does: user, colon and password in Base64. GLib
    // allocates the encoded text, so it is copied into the string before being freed.
    const auto basic = [](const std::string& password) {
        const std::string pair = "ann:" + password;
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
        std::string header = "Basic " + std::string(encoded);
        g_free(encoded);
        return header;
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TestServer proxy;
        proxy.handle("/page", [&](const testkit::TestServer::Request& request) {
            testkit::TestServer::Response response;
            response.contentType = "text/html";
            if (request.header("Proxy-Authorization") == std::optional(basic(c.wanted))) {
                response.body = html("Through", "through the proxy");
            } else {
                response.status = 407;
                response.headers = {{"Proxy-Authenticate", "Basic realm=\"Lumora proxy\""}};
                response.body = html("Refused", "proxy log-in needed");
            }
            return response;
        });
        // Needs the proxy's port, so it comes after the server. Being declared later it is also
        // destroyed first, and direct connections are back before the proxy disappears.
        StoredProxy stored(proxy.port(), "ann", c.stored);
        // Here to detect an alert, not to log in: messages should stay empty. Should an alert
        // appear, Cancel dismisses it and the test fails on the check below instead of hanging.
        LoginAnswerer answerer("ann", "typed", false, "Cancel");
        // Nothing resolves the host, so only the proxy can answer; a host
        // of each case's own, so that no cache does.
        const std::string host = "site" + std::to_string(++index) + ".invalid";
        provider->setMainFrameURL(url("http://" + host + "/page"));
        ASSERT_TRUE(
            testkit::runMainLoopUntil([&] { return provider->mainFrameTitle() == c.title; }, kPageWait))
            << provider->mainFrameTitle().value_or("no title");
        // Long enough for a loop of answers to show.
        testkit::runMainLoopUntil([] { return false; }, std::chrono::seconds(3));
        EXPECT_EQ(provider->mainFrameTitle(), c.title);
        EXPECT_TRUE(answerer.messages.empty()) << "the site's log-in alert is not the proxy's";
        const auto received = proxy.requests("/page");
        // An assertion rather than an expectation, because front() and back() below need at least
        // one request.
        ASSERT_FALSE(received.empty());
        // The Host header still names the site, which shows that the request came here as a
        // proxied one.
        EXPECT_EQ(received.front().header("Host"), host);
        // The stored log-in went once, and was the last word.
        EXPECT_EQ(std::count_if(received.begin(), received.end(),
                                [&](const auto& request) {
                                    return request.header("Proxy-Authorization") ==
                                           std::optional(basic(c.stored));
                                }),
                  1);
        EXPECT_EQ(received.back().header("Proxy-Authorization"), basic(c.stored));
        EXPECT_FALSE(log.find(c.stored)) << "the password is never logged";
        EXPECT_EQ(WKWebsiteDataStore::proxy(), "http://127.0.0.1:" + std::to_string(proxy.port()))
            << "the address holds no credentials";
        // Forces the preferences out to disk, so the file read next reflects the proxy set for
        // this case.
        ASSERT_TRUE(ZRPreferences::shared().synchronize());
        std::ifstream preferences(ZRPreferences::shared().filePath());
        const std::string file((std::istreambuf_iterator<char>(preferences)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(file.find(c.stored), std::string::npos) << "nor does the preferences file";
    }
}

TEST_F(WKWebViewProviderUI, CookiesReachTheEngineAfterALoadAndNotWithoutOne) {
    server.route("/cookie", {.body = html("Cookie", "set"),
                             .contentType = "text/html",
                             .headers = {{"Set-Cookie", "lumora_uge=s3cret-value; Path=/; Max-Age=3600"}}});
    const URL page = url(server.url("/cookie"));
    ASSERT_TRUE(loadAndWait("/cookie"));
    // Cookies are handed to the importer some time after the page has finished, not as part of the
    // load, so this polls for them.
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] { return CookieImporter::shared().cookieHeader(page).has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(CookieImporter::shared().cookieHeader(page), "lumora_uge=s3cret-value");

    // Empties the importer while the web view still has its cookie. From here on a further
    // hand-over would bring it back and show up in the count.
    CookieImporter::shared().removeAllCookies();
    // Wait out the load's last stragglers, then three ticks with nothing loading.
    testkit::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(2500));
    // Cleared again because a late part of the load may have caused one more import during the
    // wait.
    CookieImporter::shared().removeAllCookies();
    EXPECT_FALSE(provider->didLoadAnythingSinceLastCookieImport());
    testkit::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(3500));
    EXPECT_EQ(CookieImporter::shared().count(), 0u) << "nothing loaded, nothing handed over";
    EXPECT_FALSE(log.find("s3cret-value")) << "cookies are never logged";
}

TEST_F(WKWebViewProviderUI, ServicesOfTheInterface) {
    // The user agent, the compatibility script switch and script evaluation.
    EXPECT_EQ(provider->userAgent(), URLRequest::UserAgent::defaultAgent().text);
    provider->setUserAgent("LumoraTest/1.0");
    ASSERT_TRUE(loadAndWait("/hello"));
    // The last request is the one to look at: SetUp had already fetched /hello with the default
    // user agent.
    EXPECT_EQ(server.requests("/hello").back().header("User-Agent"), "LumoraTest/1.0");

    // Switched off first, so that the count going from 0 to 1 shows the script really being
    // removed and added again.
    provider->setIncludeCompatibilityLayer(false);
    EXPECT_EQ(provider->wkWebView()->userScriptCount(), 0u);
    provider->setIncludeCompatibilityLayer(true);
    EXPECT_EQ(provider->wkWebView()->userScriptCount(), 1u);

    // The outer optional tells whether the callback has run, the inner one is its result. A
    // callback that delivers nullopt still fills the outer one, so the wait ends in that case too.
    std::optional<std::optional<std::string>> answer;
    provider->evaluateJavaScript("document.title",
                                 [&](std::optional<std::string> result) { answer = result; });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answer.has_value(); }, kPageWait));
    EXPECT_EQ(*answer, "Hello");
    // Without this the next wait would end immediately on the previous answer.
    answer.reset();
    provider->evaluateJavaScript("1 + 1", [&](std::optional<std::string> result) { answer = result; });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answer.has_value(); }, kPageWait));
    // The script yields the number 2, and a result that is not a string is delivered as no value.
    EXPECT_EQ(*answer, std::nullopt) << "not text";
}

TEST_F(WKWebViewProviderUI, ThePageExportsAsAPDFFile) {
    const auto folder = std::filesystem::path(std::getenv("HOME"));
    const auto file = folder / "page.pdf";
    // Outer: the export has ended. Inner: the error text, where nullopt means success.
    std::optional<std::optional<std::string>> result;
    provider->exportToPDF(file, [&](std::optional<std::string> error) { result = error; });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return result.has_value(); }, kPageWait));
    EXPECT_EQ(*result, std::nullopt);
    // A PDF file starts with the four bytes "%PDF", so reading those is enough to tell it from an
    // empty file or one of another kind.
    std::ifstream in(file, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
    std::size_t files = 0;
    // Counts names beginning with ".page.pdf", the form a temporary file beside the target would
    // take. The finished page.pdf has no leading dot and is not counted.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        files += entry.path().filename().string().starts_with(".page.pdf") ? 1 : 0;
    }
    EXPECT_EQ(files, 0u) << "no temporary file is left";
}

TEST_F(WKWebViewProviderUI, ExportingWhereNoFileCanBeWrittenReportsTheError) {
    // A file where the folder should be: nobody, root included, writes below it.
    const auto notAFolder = std::filesystem::path(std::getenv("HOME")) / "not-a-folder";
    std::ofstream(notAFolder) << "x";
    std::optional<std::optional<std::string>> result;
    provider->exportToPDF(notAFolder / "page.pdf", [&](std::optional<std::string> error) { result = error; });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return result.has_value(); }, kPageWait));
    // Checked with an assertion because the next line dereferences the error text.
    ASSERT_TRUE(result->has_value());
    EXPECT_NE((*result)->find("could not be written"), std::string::npos) << **result;
}

}  // namespace
