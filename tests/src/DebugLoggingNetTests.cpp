#include <gtest/gtest.h>

#include <string>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRDebugMenu.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestServer.h"

namespace {

// The debug logging the failure alert switches on, with downloads that carry
// a password, a token and cookies failing in the ways the log describes.
TEST(DebugLoggingNet, TheDebugLogCarriesNoCookiesAuthorisationOrPasswords) {
    ZRPreferences::resetSharedForTesting();
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    testkit::TestServer server;
    server.respond("/broken.mp4", 500, "no");
    server.route("/cut.mp4", {.patternLength = 100000, .ranges = false, .cutAfter = 1000});

    utils_tests::LogCapture log;
    ZRDebugMenu::setLoggingEnabled(true);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::vector<std::string> addresses = {
        "http://alice:Pa55word@" + host + "/broken.mp4?token=T0ken",
        "http://alice:Pa55word@" + host + "/cut.mp4?token=T0ken",
        "http://alice:Pa55word@127.0.0.1:1/refused.mp4?token=T0ken",
    };
    std::vector<std::shared_ptr<ZRDownloader>> downloads;
    for (const auto& address : addresses) {
        auto download = HTTPDirectDownloader::make(apptest::url(address), ZRDownloadQualities::empty());
        download->setCookies("session=C00kieValue");
        downloads.push_back(download);
    }
    auto& queue = ZRDownloadsController::shared();
    queue.addDownloaders(downloads);
    queue.startDownloads();
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            return std::all_of(downloads.begin(), downloads.end(),
                               [](const auto& d) { return d->state() == ZRDownloader::State::finished; });
        },
        30));
    ASSERT_FALSE(server.requests("/broken.mp4").empty());
    EXPECT_NE(server.requests("/broken.mp4").front().header("Cookie"), std::nullopt)
        << "the secrets were sent";

    EXPECT_TRUE(log.find("Transfer failed")) << "the debug log describes the failures";
    for (const auto& line : log.messages()) {
        for (const char* secret : {"Pa55word", "T0ken", "C00kieValue", "Authorization", "Cookie:"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
        }
    }
    queue.removeDownloaders(queue.downloaders());
    ZRDebugMenu::setLoggingEnabled(false);
    ZRPreferences::resetSharedForTesting();
}

}  // namespace
