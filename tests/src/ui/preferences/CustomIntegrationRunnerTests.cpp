/*
 * Runs short integration scripts in a real web view, on a page from a local test server, and
 * checks the addresses, errors and log lines that come back. Two tests use runOnPage, which turns
 * the asynchronous run into a blocking call. Another hands raw answers to parseAnswer without
 * loading a page, and the last one sends a link through the downloads controller to a saved
 * integration. The log handler and the installed downloader are shared by the whole process, so
 * TearDown resets both after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "WKCompatibility/WKWebView.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/preferences/custom_integrations/CustomIntegrationRunner.h"

namespace {

// A page that names its media only seconds after it loaded, as pages that
// fetch their player's data do.
constexpr const char* kPage =
    "<!doctype html><html><body><script>"
    "window.addEventListener('load', () => setTimeout(() => { window.mediaPath = '/media/late.mp4'; }, "
    "5000));"
    "</script><a id='direct' href='/media/direct.mp4'>direct</a></body></html>";

class CustomIntegrationRunnerUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body but still call TearDown, so
        // the cleanup there has to work when nothing was installed or served.
        if (!WKWebsiteDataStore::isAvailable()) {
            GTEST_FAIL() << "WebKitGTK cannot be loaded";
        }
        server.serve("/watch/1", kPage, "text/html");
        server.serve("/media/late.mp4", std::string(1024, 'l'), "video/mp4");
        server.serve("/media/direct.mp4", std::string(1024, 'd'), "video/mp4");
    }
    void TearDown() override {
        CustomIntegrationDownloader::uninstall();
        // A test may have set a handler that captures its own local variables by reference. Those
        // are gone by now, so the handler is replaced before the base class tears down, in case
        // anything still logs.
        CustomIntegration::Log::shared().handler = [](const std::string&) {};
        UITestBase::TearDown();
    }

    // Blocks until the runner answers or 60 seconds pass. The delay is in seconds and has to fit
    // within that limit together with the page load. The answer is written to a local through a
    // reference, so the wait must come before the return.
    CustomIntegrationDownloader::RunResult runOnPage(const std::string& code, std::int64_t delay) {
        CustomIntegration integration;
        integration.name = "Site";
        integration.code = code;
        integration.postLoadDelay = delay;
        std::optional<CustomIntegrationDownloader::RunResult> result;
        CustomIntegrationRunner::run(integration, apptest::url(server.url("/watch/1")),
                                     [&](CustomIntegrationDownloader::RunResult answer) { result = answer; });
        EXPECT_TRUE(apptest::waitFor([&] { return result.has_value(); }, 60));
        // After a timeout the caller gets no addresses and the error "no answer", which fails the
        // callers' checks instead of reading an empty optional.
        return result.value_or(CustomIntegrationDownloader::RunResult{{}, "no answer"});
    }

    // GoogleTest builds a new fixture for each test, so the request counts start at zero.
    testkit::TestServer server;
};

}  // namespace

TEST_F(CustomIntegrationRunnerUI, TheScriptRunsOnTheLoadedPageAfterTheDelay) {
    std::vector<std::string> logged;
    CustomIntegration::Log::shared().handler = [&](const std::string& line) { logged.push_back(line); };
    // The script ends in a line comment without a newline. Anything the runner appends on that
    // same line would be commented out, so this also checks how the code is wrapped.
    const std::string code =
        "log('looking');\n"
        "const found = [document.getElementById('direct').getAttribute('href')];\n"
        "if (window.mediaPath) { found.push(window.mediaPath); }\n"
        "return found; // relative addresses are resolved against the page";

    // Without a delay the late address is not there yet; with one it is.
    const auto early = runOnPage(code, 0);
    EXPECT_EQ(early.error, "");
    ASSERT_EQ(early.urls.size(), 1u);
    EXPECT_EQ(early.urls[0].absoluteString(), server.url("/media/direct.mp4"));

    // The page sets mediaPath 5000 ms after its load event, so a delay of 8 seconds leaves about 3
    // to spare. A shorter timer on the page or a longer one here must keep that order.
    const auto late = runOnPage(code, 8);
    EXPECT_EQ(late.error, "");
    ASSERT_EQ(late.urls.size(), 2u);
    EXPECT_EQ(late.urls[1].absoluteString(), server.url("/media/late.mp4"));

    // The script logs only "looking"; the prefix is the integration's name, set to "Site" in
    // runOnPage.
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Site: looking"), logged.end())
        << "the script's log reaches the console";
    EXPECT_EQ(server.requests("/watch/1").size(), 2u) << "each run loads the page";
    EXPECT_TRUE(server.requests("/media/late.mp4").empty()) << "running fetches no media";
}

TEST_F(CustomIntegrationRunnerUI, AScriptThatThrowsOrAnswersNoAddressesSaysSo) {
    struct Case {
        const char* name;
        const char* code;
        const char* error;  // part of it; empty for none
        std::size_t urls;
    };
    // A script that returns null, or only addresses with refused schemes, counts as a success with
    // zero addresses. Errors are kept for scripts that throw or do not parse. A single string is
    // accepted as a list of one.
    const Case cases[] = {
        {"a thrown error", "throw new Error('no player');", "no player", 0},
        {"a syntax error", "return [;", "SyntaxError", 0},
        {"one text", "return '/media/direct.mp4';", "", 1},
        {"nothing", "return null;", "", 0},
        {"other schemes are dropped", "return ['javascript:alert(1)', 'file:///etc/passwd'];", "", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto result = runOnPage(test.code, 0);
        // Tests the first character: an empty expected text starts with the terminator, so that
        // case must have no error at all.
        if (*test.error) {
            EXPECT_NE(result.error.find(test.error), std::string::npos) << result.error;
        } else {
            EXPECT_EQ(result.error, "");
        }
        EXPECT_EQ(result.urls.size(), test.urls);
    }
}

TEST_F(CustomIntegrationRunnerUI, AnswersThatAreNotTheWrappersAreRefused) {
    const URL page = apptest::url("https://site.example/watch/1");
    // These fail at different depths: no text, valid JSON that is no object, an object whose urls
    // is no list, and text that is not JSON.
    for (const char* answer : {"", "[]", "{\"urls\": 5}", "not json"}) {
        EXPECT_FALSE(CustomIntegrationRunner::parseAnswer(answer, page, "Site").error.empty()) << answer;
    }
    // One unusable element does not spoil the answer: the number 7 is skipped, so three elements
    // give two addresses. "/a.mp4" takes its scheme and host from the page.
    const auto parsed = CustomIntegrationRunner::parseAnswer(
        "{\"urls\": [\"/a.mp4\", 7, \"https://cdn.example/b.mp4\"]}", page, "Site");
    ASSERT_EQ(parsed.urls.size(), 2u);
    EXPECT_EQ(parsed.urls[0].absoluteString(), "https://site.example/a.mp4");
}

// What a user does: saves an integration, starts Lumora again, and hands it a
// link of the site.
TEST_F(CustomIntegrationRunnerUI, ASavedIntegrationServesALinkAfterARestart) {
    {
        auto integration = CustomIntegrationRegistry::shared().addIntegration();
        integration->name = "Site";
        // The test server's port is matched by \d+, so the pattern does not depend on which port
        // it got.
        integration->setUrlRegex("^http://127\\.0\\.0\\.1:\\d+/watch/");
        integration->code = "return [document.getElementById('direct').href];";
        CustomIntegrationRegistry::shared().save();
    }
    // Drops the registry held in memory, so the integration can only be found again through what
    // save() stored. Saving must therefore come first.
    CustomIntegrationRegistry::resetSharedForTesting();
    CustomIntegrationRunner::install();
    ZRDownloadsController::shared().processLinks({apptest::url(server.url("/watch/1"))});
    auto queued = [] {
        std::vector<std::string> links;
        for (const auto& download : ZRDownloadsController::shared().downloaders()) {
            links.push_back(download->url().absoluteString());
        }
        return links;
    };
    // Compares the whole queue, so a page link left beside the media, or the media queued twice,
    // would keep the wait from succeeding.
    ASSERT_TRUE(apptest::waitFor(
        [&] { return queued() == std::vector<std::string>{server.url("/media/direct.mp4")}; }, 60))
        << "the page's media takes the page's place in the queue";
}
