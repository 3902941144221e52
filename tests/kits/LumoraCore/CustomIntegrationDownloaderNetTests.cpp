/*
 * Follows a page link through a custom integration to the downloads that replace it, and checks
 * what the user is told when the run yields no media. The fixture installs a runner that records
 * each run and hands back whatever the test put in its answer, so a test sets the answer before it
 * processes a link. The controller and the registry are shared by the process, so they are reset
 * on the way in and on the way out. The media come from a local server and are downloaded over
 * HTTP.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/CustomIntegrationDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "testkit/TestServer.h"

#include <algorithm>

using namespace enginetest;
using State = ZRDownloader::State;

namespace {

// The shared queue and registry as a launch finds them, with a runner that
// answers as the test says instead of running a web view.
class CustomIntegrationDownloaderNet : public EngineTest {
protected:
    // Both shared objects are reset before the runner is installed and the integration imported,
    // so each test starts with an empty queue and this one record.
    void SetUp() override {
        EngineTest::SetUp();
        CustomIntegrationRegistry::resetSharedForTesting();
        ZRDownloadsController::resetSharedForTesting();
        CustomIntegrationDownloader::install(
            [this](const CustomIntegration& integration, const URL& page,
                   std::function<void(CustomIntegrationDownloader::RunResult)> done) {
                runs.push_back(integration.name + " on " + page.absoluteString());
                // Answers within the call itself, with the value the answer has at that moment.
                done(answer);
            });
        CustomIntegration integration;
        integration.name = "Site";
        // The port is left open because the server's address is only known at run time; the
        // /watch/ part keeps the pattern off the media links, which share the host.
        integration.setUrlRegex("^http://127\\.0\\.0\\.1:\\d+/watch/");
        CustomIntegrationRegistry::shared().importIntegration(integration);
        server.serve("/media/a.mp4", std::string(4096, 'a'), "video/mp4");
        server.serve("/media/b.mp4", std::string(2048, 'b'), "video/mp4");
    }
    // The queue goes before the runner, which captures this fixture. The folder is deleted as
    // well, since a registry made later would read the record back from it.
    void TearDown() override {
        ZRDownloadsController::resetSharedForTesting();
        CustomIntegrationDownloader::uninstall();
        std::filesystem::remove_all(CustomIntegrationRegistry::defaultFolder());
        CustomIntegrationRegistry::resetSharedForTesting();
        EngineTest::TearDown();
    }

    // Keeps the order of the queue, so comparing with an expected list checks the order as well.
    std::vector<std::string> queuedLinks() const {
        std::vector<std::string> links;
        for (const auto& download : ZRDownloadsController::shared().downloaders()) {
            links.push_back(download->url().absoluteString());
        }
        return links;
    }

    testkit::TestServer server;
    CustomIntegrationDownloader::RunResult answer;
    std::vector<std::string> runs;
};

}  // namespace

TEST_F(CustomIntegrationDownloaderNet, ThePagesMediaBecomeDownloadsOfTheirOwn) {
    const URL page = url(server.url("/watch/1"));
    // A downloader class is identified by the address of its descriptor, hence the comparison of
    // pointers.
    ASSERT_EQ(ZRDownloader::downloaderClass(page), &CustomIntegrationDownloader::classDescriptor());
    EXPECT_NE(ZRDownloader::downloaderClass(url(server.url("/other/1"))),
              &CustomIntegrationDownloader::classDescriptor())
        << "only pages the pattern matches";

    answer.urls = {url(server.url("/media/a.mp4")), url(server.url("/media/b.mp4"))};
    ZRDownloadsController::shared().processLinks({page});
    const std::vector<std::string> expected = {server.url("/media/a.mp4"), server.url("/media/b.mp4")};
    // Waits for exactly the two media links in order; while the page's own entry is still in the
    // queue the lists differ.
    ASSERT_TRUE(waitFor([&] { return queuedLinks() == expected; }))
        << "the page's entry gives way to its media";
    EXPECT_EQ(runs, std::vector<std::string>{"Site on " + page.absoluteString()});
    for (const auto& download : ZRDownloadsController::shared().downloaders()) {
        EXPECT_EQ(&download->downloaderClassOfInstance(), &HTTPDirectDownloader::classDescriptor());
        download->start();
    }
    // all_of is also true for an empty list, but the wait above has already seen both entries.
    ASSERT_TRUE(waitFor([&] {
        const auto all = ZRDownloadsController::shared().downloaders();
        return std::all_of(all.begin(), all.end(),
                           [](const auto& d) { return d->state() == State::finished; });
    }));
    for (const auto& download : ZRDownloadsController::shared().downloaders()) {
        EXPECT_EQ(download->error(), std::nullopt) << download->url().absoluteString();
    }
}

TEST_F(CustomIntegrationDownloaderNet, ARunWithoutMediaFailsTheLinkAndSaysWhy) {
    struct Case {
        const char* name;
        CustomIntegrationDownloader::RunResult answer;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"nothing found", {}, "found no media"},
        {"the script failed", {{}, "the script failed: ReferenceError"}, "ReferenceError"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Gives each case an empty queue, so the entry found below cannot be the one the case
        // before left finished.
        ZRDownloadsController::resetSharedForTesting();
        answer = test.answer;
        ZRDownloadsController::shared().processLinks({url(server.url("/watch/2"))});
        ASSERT_TRUE(waitFor([&] {
            const auto all = ZRDownloadsController::shared().downloaders();
            return all.size() == 1 && all.front()->state() == State::finished;
        }));
        const auto error = ZRDownloadsController::shared().downloaders().front()->error();
        ASSERT_TRUE(error);
        // Looks for a part of the text only, so the wording around it may change; a script's own
        // message has to come through to the user.
        EXPECT_NE(error->text().find(test.said), std::string::npos) << error->text();
    }
}
