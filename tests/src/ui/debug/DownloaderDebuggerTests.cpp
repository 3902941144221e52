/*
 * Checks the downloader debugger in two ways: the mapping from segment to format as a plain
 * function, and the window as the application delegate opens it. The window tests switch debug
 * mode in the shared setup object, ask the delegate for the debugger, and then look at its widgets
 * and at the preferences it leaves behind.
 */
#include <gtest/gtest.h>

#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppDelegateFixture.h"
#include "testkit/TestEnvironment.h"
#include "ui/debug/ZRDownloaderDebuggerWindowController.h"

namespace {

using Debugger = ZRDownloaderDebuggerWindowController;

// The casts compare raw values, so renumbering the formats fails here just as a changed mapping
// does.
TEST(DownloaderDebugger, TheSegmentsHandTheirFormatsTheThirdAndFourthCrossed) {
    EXPECT_EQ(static_cast<int>(Debugger::format(0)), 0);
    EXPECT_EQ(static_cast<int>(Debugger::format(1)), 1);
    EXPECT_EQ(static_cast<int>(Debugger::format(2)), 3);
    EXPECT_EQ(static_cast<int>(Debugger::format(3)), 2);
}

class DownloaderDebuggerUI : public apptest::AppDelegateUITest {
protected:
    void TearDown() override {
        // The flag lives in a shared object and would otherwise carry over into the next test.
        ZRApplicationSetup::shared().setRunningInDebugMode(false);
        AppDelegateUITest::TearDown();
    }
};

TEST_F(DownloaderDebuggerUI, ANormalRunHasNoDebuggerAndStoresNothingOfIt) {
    ZRApplicationSetup::shared().setRunningInDebugMode(false);
    delegate->debugDownloader();
    EXPECT_EQ(delegate->debugController(), nullptr);
    EXPECT_FALSE(ZRPreferences::shared().value(Debugger::kLastSourceKey.key).has_value());
    EXPECT_FALSE(ZRPreferences::shared().value(Debugger::kLastURLKey.key).has_value());
}

TEST_F(DownloaderDebuggerUI, ATestKeepsTheSourceAndURLAndAURLNoExtractorTakesOnlyShakes) {
    ZRApplicationSetup::shared().setRunningInDebugMode(true);
    delegate->debugDownloader();
    auto* debugger = delegate->debugController();
    ASSERT_NE(debugger, nullptr);
    EXPECT_TRUE(debugger->window().get_visible());
    debugger->sourceTextView().get_buffer()->set_text("<a href=\"https://example.com/clip.mp4\">clip</a>");
    debugger->urlTextField().set_text("not a url");
    debugger->debug();
    // A rejected URL is marked in the field and still stored, so storing does not depend on the
    // URL being valid.
    EXPECT_TRUE(debugger->urlTextField().has_css_class("error"));
    EXPECT_EQ(ZRPreferences::shared().get(Debugger::kLastURLKey), "not a url");

    debugger->urlTextField().set_text("https://example.com/clip.mp4");
    debugger->setSelectedSegment(0);
    debugger->debug();
    EXPECT_NE(debugger->resultText().find("1 links"), std::string::npos) << debugger->resultText();

    // A new window shows the last source and URL again.
    delegate->debugDownloader();
    // The controller is fetched again after the second call, because the earlier pointer belongs
    // to the window opened before.
    ASSERT_NE(delegate->debugController(), nullptr);
    EXPECT_EQ(delegate->debugController()->urlTextField().get_text(), "https://example.com/clip.mp4");
    EXPECT_EQ(delegate->debugController()->sourceTextView().get_buffer()->get_text(),
              "<a href=\"https://example.com/clip.mp4\">clip</a>");
    delegate->debugController()->close();
}

}  // namespace
