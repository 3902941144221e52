#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "testkit/TestServer.h"

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using testkit::TestServer;

namespace {

// The loopback server stands in for an HTTP proxy: it gets every request with
// the absolute address, for a host that no resolver knows.
class EngineProxyNet : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ZRDownloadCenter::ProxyConfiguration proxy;
        proxy.host = "127.0.0.1";
        proxy.port = server.port();
        proxy.type = ZRDownloadCenter::ProxyConfiguration::ProxyType::http;
        ZRPreferences::shared().set(ZRCorePreferences::proxy, std::optional(proxy));
        controller = std::make_unique<ZRDownloadsController>();
        controller->restorePreviousSessionOrResetQueue();
    }
    void TearDown() override {
        controller.reset();
        EngineTest::TearDown();
    }

    TestServer server;
    std::unique_ptr<ZRDownloadsController> controller;
};

}  // namespace

TEST_F(EngineProxyNet, EveryRequestOfADownloadGoesThroughTheProxy) {
    Media media;
    serveFolder(server, media.vod(), "/vod");
    // Without an extension the link is probed before it is downloaded.
    server.route("/watch", {.patternLength = 40000, .contentType = "video/mp4"});
    struct Case {
        std::string name;
        std::string link;
        std::vector<std::string> paths;  // that the proxy must have been asked for
    };
    const Case cases[] = {
        {"a probed file", "http://media.invalid/watch", {"/watch"}},
        {"a stream", "http://media.invalid/vod/v1/index.m3u8", {"/vod/v1/index.m3u8", "/vod/v1/seg0.ts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        controller->processLinks({url(c.link)});
        ASSERT_TRUE(waitFor(
            [&] { return controller->numberOfDownloaders() == 1 && !controller->isProcessingLinks(); }));
        auto download = controller->downloaders().front();
        ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
        ASSERT_FALSE(download->error()) << download->error()->description();
        for (const auto& path : c.paths) {
            const auto requests = server.requests(path);
            ASSERT_FALSE(requests.empty()) << path;
            for (const auto& request : requests) {
                EXPECT_EQ(request.header("Host"), "media.invalid") << path;
            }
        }
        controller->removeDownloaders(controller->downloaders());
    }
}
