#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQDropZoneView.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRMessageCenter.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/main_window/ZRDragOperationProcessor.h"

using namespace std::chrono_literals;

namespace {

// The reminder to update before links are taken, from the release feed on
// the loopback server to the alert in front of the links.
class UpdateReminderUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        ZRPreferences::shared().set(PLUpdateProvider::kFeedAddressKey, server.url("/feed.json"));
        ZRPreferences::shared().synchronize();
        ZRDownloadsController::shared().setDelegate(&engine);
    }
    void TearDown() override {
        testkit::runMainLoopUntil(
            [] { return !PLUpdateProvider::shared().isCurrentlyDownloadingOrInstallingUpdate(); });
        ZRMessageCenter::shared().setRequiresUpdate(false);
        auto& queue = ZRDownloadsController::shared();
        apptest::waitFor([&] { return !queue.isProcessingLinks(); });
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        queue.setDelegate(nullptr);
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    // The provider reads the feed as any check of it does.
    void checkTheFeed(const std::string& body) {
        server.serve("/feed.json", body, "application/json");
        bool told = false;
        ASSERT_TRUE(
            PLUpdateProvider::shared().checkForUpdatesInBackground([&](const auto&) { told = true; }));
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return told; }, 20s));
    }

    std::size_t queued() const { return ZRDownloadsController::shared().downloaders().size(); }

    testkit::TestServer server;
    apptest::RecordingEngineDelegate engine;
    const URL link = apptest::url("http://127.0.0.1:9/held-back.mp4");
};

TEST_F(UpdateReminderUI, AFeedThatNoLongerSupportsThisVersionHoldsLinksBackUntilItDoesAgain) {
    checkTheFeed(
        R"({"version": "999.0", "minimumVersion": "999.0", "url": "https://example.com/lumora/download"})");
    ASSERT_TRUE(ZRMessageCenter::shared().requiresUpdate());

    // The reminder comes before anything else; its "Update" is the check the user sees.
    apptest::AlertAnswerer answers({{"Update"}, {"Later"}});
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs({link}));
    ASSERT_GE(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "You are several updates behind - please, update Lumora first.");
    EXPECT_EQ(answers.seen()[0].buttons, (std::vector<std::string>{"Cancel", "Update"}));
    ASSERT_TRUE(apptest::waitFor([&] { return answers.seen().size() == 2; }, 20));
    EXPECT_EQ(answers.seen()[1].message, "A new version of Lumora is available!");
    EXPECT_NE(answers.seen()[1].informative.find("no longer works"), std::string::npos)
        << answers.seen()[1].informative;
    EXPECT_EQ(server.requests("/feed.json").size(), 2u);
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(queued(), 0u) << "the links were dropped";
    EXPECT_FALSE(ZRPreferences::shared().get(VQDropZoneView::dropZoneDidProcessAnyContentKey));

    // A later run of the same version reminds again, before its first check.
    ZRPreferences::resetSharedForTesting();
    apptest::AlertAnswerer again({{"Cancel"}});
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs({link}));
    ASSERT_EQ(again.seen().size(), 1u);
    EXPECT_EQ(again.seen()[0].message, "You are several updates behind - please, update Lumora first.");

    // A feed that could not be read changes nothing.
    server.respond("/feed.json", 500);
    bool told = false;
    ASSERT_TRUE(PLUpdateProvider::shared().checkForUpdatesInBackground([&](const auto&) { told = true; }));
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return told; }, 20s));
    EXPECT_TRUE(ZRMessageCenter::shared().requiresUpdate());

    // Once the feed says this version works with the sites again, links go through.
    checkTheFeed(R"({"version": "999.0", "minimumVersion": "0.0.1"})");
    EXPECT_FALSE(ZRMessageCenter::shared().requiresUpdate());
    apptest::AlertAnswerer none({{"Cancel"}});
    EXPECT_TRUE(ZRDragOperationProcessor().processURLs({link}));
    EXPECT_TRUE(none.seen().empty());
}

}  // namespace
